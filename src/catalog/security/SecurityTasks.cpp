/*
 * Defines the Security category's five tasks, each built once in a function-local static on its
 * first call and handed out by reference. Four are reports made through TB::report, whose producer
 * calls the matching report function when the task runs. The SSH task is filled in field by field
 * because it pairs analyzeSshPermissions with fixSshPermissions instead of a producer. all()
 * gathers them in display order.
 */
#include "catalog/security/SecurityTasks.h"

#include "core/builders/TB.h"

using namespace Qt::StringLiterals;

namespace quillar::SecurityTasks {

// The producer calls the overload of overviewReport that takes no runner, so each run goes through
// the shell runner with its time-out; the overload taking a CommandRunner stays free for tests.
const MaintenanceTask& overview()
{
    static const MaintenanceTask task = TB::report({
        .id = u"sec.overview"_s,
        .name = u"Security Overview"_s,
        .category = TaskCategory::Security,
        .icon = u"checkmark.shield"_s,
        .summary = u"FileVault, System Integrity Protection, Gatekeeper, firewall, automatic login and updates at a "
                   u"glance"_s,
        .explanation = u"Reads the state of the protections that matter most and tells you which ones are off. "
                       u"Nothing is changed; each line says where to fix it."_s,
        .whenUseful = u"On a new Mac, after a macOS upgrade, or as a monthly check."_s,
        .admin = false,
        .producer = [] { return overviewReport(); },
    });
    return task;
}

const MaintenanceTask& sshPermissions()
{
    // An immediately invoked lambda fills the fields one by one, since this task has an analysis
    // and an execution rather than a producer.
    static const MaintenanceTask task = [] {
        MaintenanceTask t;
        t.id = u"sec.sshPermissions"_s;
        t.name = u"SSH Key Permissions"_s;
        t.category = TaskCategory::Security;
        t.icon = u"key"_s;
        t.summary = u"Find SSH keys and config files with unsafe permissions and fix them"_s;
        t.explanation = u"OpenSSH refuses private keys readable by other users, and loose permissions on ~/.ssh "
                        u"expose your keys. This lists files whose mode is wider than it should be (~/.ssh 700, "
                        u"private keys and config 600, public keys 644) and sets the correct mode for the ones you "
                        u"select."_s;
        t.whenUseful = u"After copying keys from another machine or a backup."_s;
        t.riskLevel = RiskLevel::Safe;
        t.requiresAdmin = false;
        t.reversible = true;
        t.kind = TaskKind::Cleanup;
        t.deletion = DeletionMode::None;
        // The execution acts only on the items the user selected from this analysis, and reads the
        // home folder's owner again before it changes any mode.
        t.analyze = analyzeSshPermissions;
        t.execute = fixSshPermissions;
        return t;
    }();
    return task;
}

const MaintenanceTask& exposedCredentials()
{
    // A report without administrator rights, like the overview; its text comes from
    // exposedCredentialsReport when the task runs.
    static const MaintenanceTask task = TB::report({
        .id = u"sec.exposedCredentials"_s,
        .name = u"Exposed Credentials"_s,
        .category = TaskCategory::Security,
        .icon = u"eye.trianglebadge.exclamationmark"_s,
        .summary = u"Find .env files, cloud credentials and tokens stored in plain text in your home folder"_s,
        .explanation = u"Looks for well-known secret files (~/.aws/credentials, ~/.netrc, ~/.npmrc with tokens, "
                       u"~/.docker/config.json with auths, ~/.pypirc, .env files in your project folders) and reports "
                       u"where they are and whether other users could read them. Nothing is opened beyond the first "
                       u"bytes, nothing is changed."_s,
        .whenUseful = u"Before sharing a Mac or a backup, and periodically."_s,
        .admin = false,
        .producer = [] { return exposedCredentialsReport(); },
    });
    return task;
}

const MaintenanceTask& gpgKeys()
{
    // The report comes from gpgReport when the task runs; the explanation's note that gpg is
    // required is the only word about it given here.
    static const MaintenanceTask task = TB::report({
        .id = u"sec.gpgKeys"_s,
        .name = u"GPG Keys"_s,
        .category = TaskCategory::Security,
        .icon = u"signature"_s,
        .summary = u"List your GPG secret keys with expiry dates"_s,
        .explanation = u"Shows the keys in your GnuPG keyring, their identities and whether they are expired or close "
                       u"to expiring. Requires gpg (Homebrew or GPG Suite)."_s,
        .whenUseful = u"When Git commit signing or email encryption stops working."_s,
        .admin = false,
        .producer = [] { return gpgReport(); },
    });
    return task;
}

const MaintenanceTask& quarantineAudit()
{
    // The report comes from the runner-free quarantineAuditReport, which assesses the application
    // list at most kAuditConcurrency at a time.
    static const MaintenanceTask task = TB::report({
        .id = u"sec.quarantine"_s,
        .name = u"Downloaded Apps Audit"_s,
        .category = TaskCategory::Security,
        .icon = u"arrow.down.app"_s,
        .summary = u"List apps in /Applications that are not notarized or not signed"_s,
        .explanation = u"Checks the code signature of every app in /Applications and ~/Applications with the same "
                       u"assessment Gatekeeper uses. Unsigned or unnotarized apps are not necessarily malicious, but "
                       u"they are the ones worth knowing about."_s,
        .whenUseful = u"Periodically, and after installing software from outside the App Store."_s,
        .admin = false,
        .producer = [] { return quarantineAuditReport(); },
    });
    return task;
}

const QList<MaintenanceTask>& all()
{
    // Each task function is called here, so the first call to all() builds every task; the list
    // holds them in display order, the overview first.
    static const QList<MaintenanceTask> tasks = {
        overview(), sshPermissions(), exposedCredentials(), gpgKeys(), quarantineAudit(),
    };
    return tasks;
}

} // namespace quillar::SecurityTasks
