/*
 * Checks the five security tasks of the catalogue through their public entry points, with each
 * test building the files, links, folders, mounts or fake tools it needs under the home folder and
 * then comparing the text those entry points produce. Where a task would run system tools, a
 * canned command runner or a fake system root stands in, so the exact command lines and every
 * branch of the wording can be checked. Cases that need root, other users, their own mounts or a
 * disk that never answers run through helpers that return their findings as bytes; an answer
 * starting with "skip: " becomes a skipped test. Most SSH cases run an analysis first and then
 * hand it, or a made-up one, to a run, so that what changes between the two steps can be checked.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <random>
#include <thread>
#include <vector>

#include <pwd.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/types.h>
#include <sys/un.h>
#include <unistd.h>

#include <QDateTime>
#include <QTimeZone>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLocale>
#include <QRegularExpression>

#include "core/builders/TB.h"
#include "catalog/TaskDefinitions.h"
#include "catalog/security/SecurityTasks.h"
#include "core/concurrency/Detached.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/Trash.h"
#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/FuseProbe.h"
#include "support/QtPrinters.h"
#include "support/ScopedDataHome.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;
using namespace std::chrono_literals;

namespace {

// ASSERT_EQ inside a void helper returns only from the helper on failure; the calling test goes on
// and fails later at its own checks.
void setMode(const QString& path, int mode)
{
    ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), mode_t(mode)), 0) << path.toStdString();
}

// Masks with 07777, so the set-id and sticky bits are kept along with the permission bits. stat
// follows links, so a link reports its target's mode, and a path that cannot be read gives -1,
// which is never a real mode.
int currentMode(const QString& path)
{
    struct stat status {};
    if (::stat(QFile::encodeName(path).constData(), &status) != 0)
        return -1;
    return int(status.st_mode & 07777);
}

// The mode is applied after the content is written, so even mode 0 leaves a file with its content
// that the test's user can no longer read.
void writeWithMode(const QString& path, const QByteArray& content, int mode)
{
    writeContent(path, content);
    setMode(path, mode);
}

// Each case starts from an empty home folder and English dates.
class SecurityTasksTest : public ::testing::Test {
protected:
    // The home folder is emptied before every case, and the default locale is fixed to US English
    // so that dates in reports read the same on every machine, for example "Jan 1, 2030".
    void SetUp() override
    {
        resetHome(home);
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    }
    // The home folder is emptied again afterwards, so files with odd modes, owners or links do not
    // reach the next test.
    void TearDown() override { resetHome(home); }

    // Read once per fixture from PathUtil::home(); every path a case builds hangs below it.
    const QString home = PathUtil::home();
};

// ---- The catalogue ----

TEST_F(SecurityTasksTest, CatalogueListsTheFiveTasksWithTheirFlags)
{
    // Only the fields that differ between tasks are listed; the loop below checks every other
    // field as the same for all five.
    struct Row {
        QString id;
        QString name;
        QString icon;
        TaskKind kind;
        QString summary;
    };
    // Rows are compared by index, so their order must match the order SecurityTasks::all()
    // returns.
    const Row rows[] = {
        {u"sec.overview"_s, u"Security Overview"_s, u"checkmark.shield"_s, TaskKind::Report,
         u"FileVault, System Integrity Protection, Gatekeeper, firewall, automatic login and updates at a glance"_s},
        {u"sec.sshPermissions"_s, u"SSH Key Permissions"_s, u"key"_s, TaskKind::Cleanup,
         u"Find SSH keys and config files with unsafe permissions and fix them"_s},
        {u"sec.exposedCredentials"_s, u"Exposed Credentials"_s, u"eye.trianglebadge.exclamationmark"_s,
         TaskKind::Report, u"Find .env files, cloud credentials and tokens stored in plain text in your home folder"_s},
        {u"sec.gpgKeys"_s, u"GPG Keys"_s, u"signature"_s, TaskKind::Report,
         u"List your GPG secret keys with expiry dates"_s},
        {u"sec.quarantine"_s, u"Downloaded Apps Audit"_s, u"arrow.down.app"_s, TaskKind::Report,
         u"List apps in /Applications that are not notarized or not signed"_s},
    };
    const QList<MaintenanceTask>& all = SecurityTasks::all();
    // ASSERT rather than EXPECT, so the index loop below never reads past the five rows.
    ASSERT_EQ(all.size(), 5);
    for (qsizetype i = 0; i < all.size(); ++i) {
        const MaintenanceTask& task = all[i];
        const Row& row = rows[i];
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(task.id, row.id);
        EXPECT_EQ(task.name, row.name);
        EXPECT_EQ(task.icon, row.icon);
        EXPECT_EQ(task.category, TaskCategory::Security);
        EXPECT_EQ(task.riskLevel, RiskLevel::Safe);
        EXPECT_FALSE(task.requiresAdmin);
        EXPECT_TRUE(task.reversible);
        EXPECT_EQ(task.kind, row.kind);
        EXPECT_EQ(task.deletion, DeletionMode::None);
        EXPECT_EQ(task.summary, row.summary);
        EXPECT_FALSE(task.explanation.isEmpty());
        EXPECT_FALSE(task.whenUseful.isEmpty());
        // Every task has both analyze and execute but neither readState nor setState, so none of
        // them is an on/off switch.
        EXPECT_TRUE(task.analyze && task.execute);
        EXPECT_FALSE(task.readState || task.setState);
        // With the false argument no task asks for confirmation and each counts as reversible; the
        // kind and DeletionMode::None above agree with that.
        EXPECT_FALSE(task.needsConfirmation(false));
        EXPECT_TRUE(task.effectivelyReversible(false));
    }
    // The accessor and the catalogue lookup give the same task. Lookup matches the exact id, so a
    // longer id that only resembles it finds nothing.
    EXPECT_EQ(SecurityTasks::quarantineAudit().id, u"sec.quarantine"_s);
    const std::optional<MaintenanceTask> audit = TaskDefinitions::task(u"sec.quarantine"_s);
    ASSERT_TRUE(audit);
    EXPECT_EQ(audit->name, u"Downloaded Apps Audit"_s);
    EXPECT_FALSE(TaskDefinitions::task(u"sec.quarantineAudit"_s));
}

// ---- Security overview ----

// Canned answers by command line; a command without one is a tool that is not installed.
class OverviewAnswers {
public:
    // A later answer for the same command line replaces the earlier one. Returns itself so several
    // answers can be chained.
    OverviewAnswers& set(const QString& commandLine, ShellResult result)
    {
        m_answers[commandLine] = std::move(result);
        return *this;
    }

    // The lambda keeps a pointer to this object, so the OverviewAnswers must outlive every call of
    // the runner. The key is the executable and its arguments joined by single spaces, for example
    // "/usr/sbin/spctl --status".
    SecurityTasks::CommandRunner runner()
    {
        return [this](const QString& executable, const QStringList& arguments) {
            const QString line = (QStringList{executable} + arguments).join(u' ');
            // Every call is recorded in order, answered or not, so a test can check the full
            // sequence of commands the report issued.
            m_calls.append(line);
            const auto found = m_answers.find(line);
            if (found != m_answers.end())
                return found->second;
            // An unknown command line gives exit code -1 and a "not installed" message on stderr,
            // which the report turns into "unknown (... is not installed)".
            return ShellResult{.stderr = executable + u" is not installed"_s, .exitCode = -1};
        };
    }

    const QStringList& calls() const { return m_calls; }

private:
    // Ordered by QString's operator<; only lookup by exact line is needed.
    std::map<QString, ShellResult> m_answers;
    QStringList m_calls;
};

// Only stdout and the exit code are set; stderr stays empty and exit code 0 is the default.
ShellResult printed(const QString& out, int code = 0)
{
    return ShellResult{.stdout = out, .exitCode = code};
}

// A tool that is not there says so in place of its state: it is neither "off" nor a place left out.
const QString kAllMissing =
    u"FileVault: unknown (/usr/bin/fdesetup is not installed)\n"
    u"System Integrity Protection: unknown (/usr/bin/csrutil is not installed)\n"
    u"Gatekeeper: unknown (/usr/sbin/spctl is not installed)\n"
    u"Application firewall: unknown (/usr/libexec/ApplicationFirewall/socketfilterfw is not "
    u"installed)\n"
    u"Stealth mode: unknown (/usr/libexec/ApplicationFirewall/socketfilterfw is not installed)\n"
    u"Automatic login: unknown (/usr/bin/defaults is not installed)\n"
    u"Guest account: unknown (/usr/bin/defaults is not installed)\n"
    u"Automatic update checks: unknown (/usr/bin/defaults is not installed)\n"
    u"Install security responses automatically: unknown (/usr/bin/defaults is not installed)\n"
    u"Remote Login (SSH): unknown (/bin/launchctl is not installed)\n"
    u"Screen Sharing: unknown (/bin/launchctl is not installed)\n"
    u"Remote Management: unknown (/bin/launchctl is not installed)\n"
    u"macOS: unknown (/usr/bin/sw_vers is not installed)"_s;

// Thirteen lines come from eleven calls: socketfilterfw is asked twice, defaults four times, and a
// single launchctl call answers the three sharing lines.
TEST(SecurityOverview, EveryToolMissingGivesThirteenLinesInTheirFixedOrder)
{
    OverviewAnswers answers;
    // Compared as std::string so that gtest prints the two texts in full when they differ.
    EXPECT_EQ(SecurityTasks::overviewReport(answers.runner()).toStdString(), kAllMissing.toStdString());
    EXPECT_EQ(
        answers.calls(),
        (QStringList{u"/usr/bin/fdesetup status"_s, u"/usr/bin/csrutil status"_s, u"/usr/sbin/spctl --status"_s,
                     u"/usr/libexec/ApplicationFirewall/socketfilterfw --getglobalstate"_s,
                     u"/usr/libexec/ApplicationFirewall/socketfilterfw --getstealthmode"_s,
                     u"/usr/bin/defaults read /Library/Preferences/com.apple.loginwindow autoLoginUser"_s,
                     u"/usr/bin/defaults read /Library/Preferences/com.apple.loginwindow GuestEnabled"_s,
                     u"/usr/bin/defaults read /Library/Preferences/com.apple.SoftwareUpdate AutomaticCheckEnabled"_s,
                     u"/usr/bin/defaults read /Library/Preferences/com.apple.SoftwareUpdate CriticalUpdateInstall"_s,
                     u"/bin/launchctl print-disabled system"_s, u"/usr/bin/sw_vers -productVersion"_s}));
}

// Each line's state comes from its tool's answer: a run that ended by itself with exit code 0, or the tool's own
// word for the state (defaults' key that is not set, spctl's disabled assessments). Any other run, whatever it
// printed, leaves the state unknown and says why.
TEST(SecurityOverview, EachLineFollowsItsOwnTest)
{
    // Common prefixes; each case appends its key or flag to form the full command line that
    // OverviewAnswers matches.
    const QString fw = u"/usr/libexec/ApplicationFirewall/socketfilterfw"_s;
    const QString login = u"/usr/bin/defaults read /Library/Preferences/com.apple.loginwindow "_s;
    const QString update = u"/usr/bin/defaults read /Library/Preferences/com.apple.SoftwareUpdate "_s;
    const QString launchctl = u"/bin/launchctl print-disabled system"_s;
    // Both runs printed a user name on stdout, yet neither ended by itself, so each must give an
    // unknown line that names the reason and not the output.
    ShellResult timedOutLogin = printed(u"me\n"_s);
    timedOutLogin.timedOut = true;
    ShellResult cancelledLogin = printed(u"me\n"_s);
    cancelledLogin.cancelled = true;
    // The one non-zero exit of defaults that counts as a state: the key is absent, which the
    // report reads as that line's default (off, disabled or on, depending on the line).
    const auto keyNotSet = [](const QString& domain, const QString& key) {
        return ShellResult{.stderr =
                               u"\nThe domain/default pair of ("_s + domain + u", "_s + key + u") does not exist\n"_s,
                           .exitCode = 1};
    };
    const QString loginWindow = u"/Library/Preferences/com.apple.loginwindow"_s;
    // The right words on stderr with exit 1 still leave the state unknown; only the output of a
    // run that ended by itself with exit 0 is read.
    const ShellResult onInStderr{.stderr = u"FileVault is On."_s, .exitCode = 1};
    // A crash after printing "enabled" must not count; all three sharing lines then share the same
    // unknown reason.
    const ShellResult crashed{.stdout = u"\"com.openssh.sshd\" => enabled"_s, .exitCode = -1, .signal = SIGSEGV};
    const QString crashedWhy = u"unknown (launchctl print-disabled system did not answer: The command was ended by "
                               u"SIGSEGV.)"_s;
    // One command can fill several report lines in a row: expected[0] goes on line "line",
    // expected[1] on the next, and so on.
    struct Case {
        const char* name;
        QString command;
        ShellResult result;
        int line;             // 1-based, of the first line expected
        QStringList expected; // that line and those after it
    };
    // The cases pin down the matching rules. FileVault's ON needs its exact sentence, so a stray
    // "ON" or "on" elsewhere does not count. Gatekeeper's "enabled" is case-sensitive, so
    // "Enabled" reads as disabled. The firewall matches either case, and "DISABLED" wins when both
    // words are present. Stealth needs text before "is on". A login name is trimmed and an empty
    // one still reads as ON. Guest counts only "1". An unset update key means on. A sharing
    // service must appear exactly as a quoted label followed by " => enabled".
    const Case cases[] = {
        {"FileVault on", u"/usr/bin/fdesetup status"_s, printed(u"FileVault is On.\n"_s), 1, {u"FileVault: ON"_s}},
        {"FileVault on, but the run failed",
         u"/usr/bin/fdesetup status"_s,
         onInStderr,
         1,
         {u"FileVault: unknown (fdesetup status did not answer: FileVault is On.)"_s}},
        {"FileVault off",
         u"/usr/bin/fdesetup status"_s,
         printed(u"FileVault is Off. ON is not here: on\n"_s),
         1,
         {u"FileVault: OFF — turn it on in System Settings → Privacy & Security"_s}},
        {"SIP enabled",
         u"/usr/bin/csrutil status"_s,
         printed(u"System Integrity Protection status: enabled.\n"_s),
         2,
         {u"System Integrity Protection: enabled"_s}},
        {"SIP disabled",
         u"/usr/bin/csrutil status"_s,
         printed(u"System Integrity Protection status: disabled.\n"_s),
         2,
         {u"System Integrity Protection: DISABLED — re-enable from Recovery (csrutil enable)"_s}},
        {"SIP crashed",
         u"/usr/bin/csrutil status"_s,
         ShellResult{.exitCode = -1, .signal = SIGBUS},
         2,
         {u"System Integrity Protection: unknown (csrutil status did not answer: The command was ended by SIGBUS.)"_s}},
        {"Gatekeeper enabled",
         u"/usr/sbin/spctl --status"_s,
         printed(u"assessments enabled\n"_s),
         3,
         {u"Gatekeeper: enabled"_s}},
        {"Gatekeeper disabled, spctl's exit 1",
         u"/usr/sbin/spctl --status"_s,
         printed(u"assessments disabled\n"_s, 1),
         3,
         {u"Gatekeeper: DISABLED — run: sudo spctl --master-enable"_s}},
        {"Gatekeeper Enabled in capitals",
         u"/usr/sbin/spctl --status"_s,
         printed(u"assessments Enabled\n"_s),
         3,
         {u"Gatekeeper: DISABLED — run: sudo spctl --master-enable"_s}},
        {"Gatekeeper could not be run",
         u"/usr/sbin/spctl --status"_s,
         printed(QString(), 127),
         3,
         {u"Gatekeeper: unknown (spctl --status did not answer: The command could not be run (exit code 127).)"_s}},
        {"firewall enabled in capitals",
         fw + u" --getglobalstate"_s,
         printed(u"Firewall is ENABLED. (State = 1)"_s),
         4,
         {u"Application firewall: on"_s}},
        {"firewall both words",
         fw + u" --getglobalstate"_s,
         printed(u"Enabled? No: DISABLED"_s),
         4,
         {u"Application firewall: OFF — System Settings → Network → Firewall"_s}},
        {"stealth on",
         fw + u" --getstealthmode"_s,
         printed(u"Firewall stealth mode IS ON\n"_s),
         5,
         {u"Stealth mode: on"_s}},
        {"stealth words at the very start",
         fw + u" --getstealthmode"_s,
         printed(u"is on"_s),
         5,
         {u"Stealth mode: off"_s}},
        {"automatic login",
         login + u"autoLoginUser"_s,
         printed(u"  alice \n"_s),
         6,
         {u"Automatic login: ON for alice — disable in Users & Groups"_s}},
        {"automatic login, empty name",
         login + u"autoLoginUser"_s,
         printed(QString()),
         6,
         {u"Automatic login: ON for  — disable in Users & Groups"_s}},
        {"automatic login not set",
         login + u"autoLoginUser"_s,
         keyNotSet(loginWindow, u"autoLoginUser"_s),
         6,
         {u"Automatic login: off"_s}},
        {"automatic login read fails otherwise",
         login + u"autoLoginUser"_s,
         printed(u"alice\n"_s, 1),
         6,
         {u"Automatic login: unknown (defaults read /Library/Preferences/com.apple.loginwindow autoLoginUser did not "
          u"answer: alice.)"_s}},
        {"automatic login timed out",
         login + u"autoLoginUser"_s,
         timedOutLogin,
         6,
         {u"Automatic login: unknown (defaults read /Library/Preferences/com.apple.loginwindow autoLoginUser did not "
          u"answer: The command did not finish in time and was stopped.)"_s}},
        {"automatic login cancelled",
         login + u"autoLoginUser"_s,
         cancelledLogin,
         6,
         {u"Automatic login: unknown (defaults read /Library/Preferences/com.apple.loginwindow autoLoginUser did not "
          u"answer: Cancelled.)"_s}},
        {"guest 1", login + u"GuestEnabled"_s, printed(u"1\n"_s), 7, {u"Guest account: enabled"_s}},
        {"guest true", login + u"GuestEnabled"_s, printed(u"true\n"_s), 7, {u"Guest account: disabled"_s}},
        {"guest not set",
         login + u"GuestEnabled"_s,
         keyNotSet(loginWindow, u"GuestEnabled"_s),
         7,
         {u"Guest account: disabled"_s}},
        {"update checks 0",
         update + u"AutomaticCheckEnabled"_s,
         printed(u"0\n"_s),
         8,
         {u"Automatic update checks: OFF — System Settings → General → Software Update"_s}},
        {"update checks 1",
         update + u"AutomaticCheckEnabled"_s,
         printed(u"1\n"_s),
         8,
         {u"Automatic update checks: on"_s}},
        {"update checks not set",
         update + u"AutomaticCheckEnabled"_s,
         keyNotSet(u"/Library/Preferences/com.apple.SoftwareUpdate"_s, u"AutomaticCheckEnabled"_s),
         8,
         {u"Automatic update checks: on"_s}},
        {"security responses 0 after a failed read",
         update + u"CriticalUpdateInstall"_s,
         printed(u"0"_s, 1),
         9,
         {u"Install security responses automatically: unknown (defaults read "
          u"/Library/Preferences/com.apple.SoftwareUpdate CriticalUpdateInstall did not answer: 0.)"_s}},
        {"ssh enabled",
         launchctl,
         printed(u"{\n\t\"com.openssh.sshd\" => enabled\n}"_s),
         10,
         {u"Remote Login (SSH): ON — System Settings → General → Sharing"_s, u"Screen Sharing: off"_s,
          u"Remote Management: off"_s}},
        {"ssh other spacing",
         launchctl,
         printed(u"\"com.openssh.sshd\"=>enabled"_s),
         10,
         {u"Remote Login (SSH): off"_s, u"Screen Sharing: off"_s, u"Remote Management: off"_s}},
        {"ssh without quotes",
         launchctl,
         printed(u"com.openssh.sshd => enabled"_s),
         10,
         {u"Remote Login (SSH): off"_s, u"Screen Sharing: off"_s, u"Remote Management: off"_s}},
        {"screen sharing enabled",
         launchctl,
         printed(u"\"com.apple.screensharing\" => enabled"_s),
         10,
         {u"Remote Login (SSH): off"_s, u"Screen Sharing: ON — System Settings → General → Sharing"_s,
          u"Remote Management: off"_s}},
        {"remote management enabled",
         launchctl,
         printed(u"\"com.apple.RemoteDesktop.agent\" => enabled"_s),
         10,
         {u"Remote Login (SSH): off"_s, u"Screen Sharing: off"_s, u"Remote Management: ON"_s}},
        {"launchctl crashed after printing",
         launchctl,
         crashed,
         10,
         {u"Remote Login (SSH): "_s + crashedWhy, u"Screen Sharing: "_s + crashedWhy,
          u"Remote Management: "_s + crashedWhy}},
        {"version", u"/usr/bin/sw_vers -productVersion"_s, printed(u"\n 14.4.1 \n"_s), 13, {u"macOS: 14.4.1"_s}},
    };
    // Every line a case does not set must keep its not-installed wording, since only one command
    // is answered per case.
    const QStringList missing = kAllMissing.split(u'\n');
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        OverviewAnswers answers;
        answers.set(c.command, c.result);
        const QStringList lines = SecurityTasks::overviewReport(answers.runner()).split(u'\n');
        // ASSERT so that the index loop below never reads beyond the report's lines.
        ASSERT_EQ(lines.size(), 13);
        for (int i = 0; i < 13; ++i) {
            const int at = i + 1 - c.line;
            EXPECT_EQ(lines[i], at >= 0 && at < c.expected.size() ? c.expected[at] : missing[i]) << "line " << i + 1;
        }
    }
}

TEST_F(SecurityTasksTest, OverviewExecutionLogsAllThirteenLines)
{
    // With no tools in the fake system root, execute goes through the real command runner and
    // finds none.
    FakeSystemRoot mac; // no tools at all
    // Every line is unknown, yet the run still counts as a success: a report that says "unknown"
    // is a finished report.
    const TaskResult result = SecurityTasks::overview().execute(ExecutionContext{});
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.details, u"Report generated."_s);
    EXPECT_EQ(result.log, kAllMissing.split(u'\n'));
}

// ---- SSH key permissions ----

// What a run says of the link "evil" to a file of root's in a home folder root does not own.
const QString kForeignLine = u"evil: Owned by root, not by the owner of the home folder"_s;

// Adds the SSH folder path, the "nobody" account and helpers that give files to another owner, for
// cases that run as root.
class SshPermissionsTest : public SecurityTasksTest {
protected:
    // The home folder goes back to the test's user (root hands it to nobody in some cases).
    void TearDown() override
    {
        // Runs before the base class's TearDown, so resetHome works on a folder owned by the
        // test's user. gid_t(-1) leaves the group as it was.
        EXPECT_EQ(::chown(QFile::encodeName(home).constData(), ::geteuid(), gid_t(-1)), 0);
        SecurityTasksTest::TearDown();
    }

    // Built from the fixture's home, whatever home a helper is given as an argument.
    QString ssh() const { return home + u"/.ssh"_s; }

    // Falls back to the usual numeric id when the password database has no "nobody" entry.
    static uid_t nobody()
    {
        const struct passwd* entry = ::getpwnam("nobody");
        return entry ? entry->pw_uid : 65534;
    }

    // Gives the home folder and everything in it, links themselves, to nobody: root then works on the
    // home of someone else.
    void handHomeToNobody() const
    {
        // Includes hidden and system entries and recurses. EXPECT, not ASSERT, so each entry is
        // still tried after one fails.
        QDirIterator it(home, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext())
            EXPECT_EQ(::lchown(QFile::encodeName(it.next()).constData(), nobody(), gid_t(-1)), 0);
        EXPECT_EQ(::lchown(QFile::encodeName(home).constData(), nobody(), gid_t(-1)), 0);
    }

    // A file of root's, for a link in the SSH folder of someone else. Root makes one of the test's own
    // and gives the home folder and the SSH folder to nobody; any other user takes the system's password
    // file, which only root could change and which the test only looks at.
    QString foreignFile(const QString& home) const
    {
        // ssh() and the fixture's home are changed here, so callers must create ~/.ssh first. A
        // user other than root gets a path outside the home and nothing is changed.
        if (::geteuid() != 0)
            return u"/etc/passwd"_s;
        // Root writes it, so it is root's own file; 0640 keeps it readable to root only among the
        // owners involved.
        writeWithMode(home + u"/root-only"_s, "x", 0640);
        EXPECT_EQ(::chown(QFile::encodeName(ssh()).constData(), nobody(), gid_t(-1)), 0);
        EXPECT_EQ(::chown(QFile::encodeName(home).constData(), nobody(), gid_t(-1)), 0);
        return home + u"/root-only"_s;
    }

    // Keyed by label, so the comparison ignores the order of items; an item without a detail shows
    // as an empty string.
    static std::map<QString, QString> details(const TaskAnalysis& analysis)
    {
        std::map<QString, QString> out;
        for (const CleanupItem& item : analysis.items)
            out[item.label] = item.detail.value_or(QString());
        return out;
    }
};

TEST_F(SshPermissionsTest, WithoutAnSshFolderThereIsNothingToDo)
{
    // Everything else stays default: no items, no warnings and no affected areas, only the report
    // line.
    TaskAnalysis none;
    none.report = u"No ~/.ssh folder."_s;
    EXPECT_EQ(SecurityTasks::analyzeSshPermissions(), none);
    // A regular file named .ssh is treated exactly like no folder at all.
    writeContent(ssh(), "not a folder");
    EXPECT_EQ(SecurityTasks::analyzeSshPermissions(), none);
}

TEST_F(SshPermissionsTest, ProposesEveryModeThatDiffersFromWhatSshExpects)
{
    const std::pair<QString, int> files[] = {
        {u"id_rsa"_s, 0644},  {u"id_rsa.pub"_s, 0600},  {u"config"_s, 0640},          {u"id_ro"_s, 0400},
        {u"id_exec"_s, 0700}, {u"known_hosts"_s, 0644}, {u"known_hosts.old"_s, 0644}, {u"known_hosts.bak"_s, 0644},
        {u"id_ok"_s, 0600},   {u"id_ok.pub"_s, 0644},
    };
    for (const auto& [name, mode] : files)
        writeWithMode(ssh() + u'/' + name, "x", mode);
    writeWithMode(ssh() + u"/sub/inner_key"_s, "x", 0777);
    // Set after the files are written, so the folder ends at 755 whatever writing them left it at.
    setMode(ssh(), 0755);

    const TaskAnalysis analysis = SecurityTasks::analyzeSshPermissions();
    ASSERT_FALSE(analysis.items.isEmpty());
    // The folder comes first; the order of the files after it is not checked.
    const CleanupItem& folder = analysis.items.first();
    EXPECT_EQ(folder.label, u"~/.ssh"_s);
    EXPECT_EQ(folder.detail, u"mode 755 → 700"_s);
    EXPECT_EQ(folder.id, ssh());
    EXPECT_EQ(folder.path, ssh());
    // A mode change frees no space, so size is 0 and each item counts as one entry.
    EXPECT_EQ(folder.size, 0);
    EXPECT_EQ(folder.count, 1);
    EXPECT_FALSE(folder.requiresAdmin || folder.modified);
    // Sub-folders are not entered.
    EXPECT_EQ(details(analysis), (std::map<QString, QString>{{u"~/.ssh"_s, u"mode 755 → 700"_s},
                                                             {u"id_rsa"_s, u"mode 644 → 600"_s},
                                                             {u"id_rsa.pub"_s, u"mode 600 → 644"_s},
                                                             {u"config"_s, u"mode 640 → 600"_s},
                                                             {u"id_ro"_s, u"mode 400 → 600"_s},
                                                             {u"id_exec"_s, u"mode 700 → 600"_s},
                                                             {u"known_hosts.bak"_s, u"mode 644 → 600"_s}}));
    // The folder is counted as one of the seven.
    EXPECT_EQ(analysis.estimatedFiles, 7);
    EXPECT_EQ(analysis.estimatedSize, 0);
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"~/.ssh"_s});
    // With items to offer there is no report text; the report appears only when nothing needs
    // changing.
    EXPECT_FALSE(analysis.report);
    EXPECT_TRUE(analysis.warnings.isEmpty() && analysis.blockers.isEmpty());

    // Fixing everything sets the very modes the details named, so the next analysis finds nothing.
    ExecutionContext context;
    context.analysis = analysis;
    const TaskResult result = SecurityTasks::fixSshPermissions(context);
    EXPECT_TRUE(result.success);
    EXPECT_EQ(result.filesProcessed, 7);
    EXPECT_EQ(result.failures, 0);
    EXPECT_EQ(result.details, u"Fixed permissions on 7 item(s)."_s);
    // The log names the folder by its file name, ".ssh", not by the "~/.ssh" label, and lists it
    // first.
    EXPECT_EQ(result.log.first(), u".ssh → 700"_s);
    EXPECT_TRUE(result.log.contains(u"id_rsa → 600"_s));
    EXPECT_TRUE(result.log.contains(u"id_rsa.pub → 644"_s));
    EXPECT_TRUE(result.log.contains(u"known_hosts.bak → 600"_s));
    EXPECT_EQ(currentMode(ssh()), 0700);
    EXPECT_EQ(currentMode(ssh() + u"/id_ro"_s), 0600);
    EXPECT_EQ(currentMode(ssh() + u"/known_hosts.bak"_s), 0600);
    // The file in the sub-folder keeps its 0777, as the analysis never proposed it.
    EXPECT_EQ(currentMode(ssh() + u"/sub/inner_key"_s), 0777);
    const TaskAnalysis after = SecurityTasks::analyzeSshPermissions();
    EXPECT_TRUE(after.items.isEmpty());
    EXPECT_EQ(after.report, u"All SSH files have safe permissions."_s);
}

TEST_F(SshPermissionsTest, AFolderInOrderGivesTheAllSafeReport)
{
    writeWithMode(ssh() + u"/id_ed25519"_s, "x", 0600);
    writeWithMode(ssh() + u"/id_ed25519.pub"_s, "x", 0644);
    writeWithMode(ssh() + u"/sub/loose"_s, "x", 0777);
    setMode(ssh(), 0700);
    const TaskAnalysis analysis = SecurityTasks::analyzeSshPermissions();
    EXPECT_TRUE(analysis.items.isEmpty());
    EXPECT_EQ(analysis.report, u"All SSH files have safe permissions."_s);
    EXPECT_EQ(analysis.affectedAreas, QStringList{u"~/.ssh"_s});
}

// A link is judged by what it points at, and the change is made there.
TEST_F(SshPermissionsTest, LinksAreJudgedAndChangedThroughWhatTheyPointAt)
{
    // build makes the layout for a case. proposed holds the labels and details the analysis must
    // offer. modesAfter holds modes read through real paths once the run is done.
    struct Case {
        const char* name;
        std::function<void(const QString& home, const QString& ssh)> build;
        std::map<QString, QString> proposed;
        std::map<QString, int> modesAfter; // real paths below home
    } const cases[] = {
        {"a private key linked to a shared file",
         [](const QString& home, const QString& ssh) {
             writeWithMode(home + u"/keys/ed"_s, "x", 0644);
             QDir().mkpath(ssh);
             setMode(ssh, 0700);
             // An absolute link; the 644 of its target is judged, and 600 is written to the
             // target.
             makeSymlink(home + u"/keys/ed"_s, ssh + u"/id_ed25519"_s);
         },
         {{u"id_ed25519"_s, u"mode 644 → 600"_s}},
         {{u"keys/ed"_s, 0600}}},
        {"the folder a link to a folder open to all",
         [](const QString& home, const QString& ssh) {
             writeWithMode(home + u"/dotfiles/ssh/id_rsa"_s, "x", 0644);
             setMode(home + u"/dotfiles/ssh"_s, 0777);
             // ~/.ssh itself is the link, so its folder item reads 777 from dotfiles/ssh and the
             // run writes 700 there; the key inside is judged as usual.
             makeSymlink(home + u"/dotfiles/ssh"_s, ssh);
         },
         {{u"~/.ssh"_s, u"mode 777 → 700"_s}, {u"id_rsa"_s, u"mode 644 → 600"_s}},
         {{u"dotfiles/ssh"_s, 0700}, {u"dotfiles/ssh/id_rsa"_s, 0600}}},
        {"a public key named by its link, its target private",
         [](const QString& home, const QString& ssh) {
             writeWithMode(home + u"/keys/pub"_s, "x", 0600);
             QDir().mkpath(ssh);
             setMode(ssh, 0700);
             // A relative link, resolved from the SSH folder to home/keys/pub. The expected mode
             // follows the link's .pub name, so the private 600 target is widened to 644.
             makeSymlink(u"../keys/pub"_s, ssh + u"/id_ed25519.pub"_s);
         },
         {{u"id_ed25519.pub"_s, u"mode 600 → 644"_s}},
         {{u"keys/pub"_s, 0644}}},
        {"a link to a key in order, one to nowhere and one to a folder",
         [](const QString& home, const QString& ssh) {
             writeWithMode(home + u"/keys/ok"_s, "x", 0600);
             writeWithMode(home + u"/keys/dir/inner"_s, "x", 0666);
             setMode(home + u"/keys/dir"_s, 0777);
             QDir().mkpath(ssh);
             setMode(ssh, 0700);
             makeSymlink(home + u"/keys/ok"_s, ssh + u"/id_ok"_s);
             makeSymlink(home + u"/keys/missing"_s, ssh + u"/id_gone"_s);
             // A link in order, a link to nowhere and a link to a folder all give no items; the
             // folder target keeps 0777 and its inner file 0666.
             makeSymlink(home + u"/keys/dir"_s, ssh + u"/keys"_s);
         },
         {},
         {{u"keys/ok"_s, 0600}, {u"keys/dir"_s, 0777}, {u"keys/dir/inner"_s, 0666}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The cases share one home folder, so each starts from an empty one.
        resetHome(home);
        c.build(home, ssh());
        const TaskAnalysis analysis = SecurityTasks::analyzeSshPermissions();
        EXPECT_EQ(details(analysis), c.proposed);
        // A report is present exactly when nothing was proposed.
        EXPECT_EQ(analysis.report.has_value(), c.proposed.empty());

        ExecutionContext context;
        context.analysis = analysis;
        const TaskResult result = SecurityTasks::fixSshPermissions(context);
        EXPECT_TRUE(result.success);
        // One entry changed per proposed item, no more.
        EXPECT_EQ(result.filesProcessed, qint64(c.proposed.size()));
        for (const auto& [path, mode] : c.modesAfter)
            EXPECT_EQ(currentMode(home + u'/' + path), mode) << path.toStdString();
        // Whatever a case changed, the next analysis finds nothing left to change.
        EXPECT_EQ(SecurityTasks::analyzeSshPermissions().report, u"All SSH files have safe permissions."_s);
    }
}

// Run by root on a home folder of someone else, ~/.ssh and every file in it are judged against the home
// folder's owner, whatever ~/.ssh leads to: a link to that user's own folder elsewhere is checked, while
// one to a folder of root's gives nothing to change, even when it is swapped in after the analysis or a
// run is asked to change it all the same.
TEST_F(SshPermissionsTest, TheSshFolderIsJudgedByTheHomeOwnerWhereverItLeads)
{
    // Only root can make a folder of its own inside a home folder that belongs to another user.
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: a folder of root's in a home folder of another user";
    // Made by root in the temporary folder, so it is root's and lies outside the home that is
    // given to nobody.
    const QString rootFolder = QDir::tempPath() + u"/root-ssh"_s; // outside the home, root's
    const QString dotfiles = home + u"/dotfiles/ssh"_s;           // the home owner's, elsewhere
    // Every mode differs from the one SSH expects (644 key, 600 known_hosts, 755 folder), so any
    // change made through a link shows up.
    const auto fill = [](const QString& folder) {
        QDir(folder).removeRecursively();
        writeWithMode(folder + u"/id_rsa"_s, "x", 0644);
        writeWithMode(folder + u"/known_hosts"_s, "x", 0600);
        setMode(folder, 0755);
    };
    const auto modes = [](const QString& folder) {
        return std::vector<int>{currentMode(folder), currentMode(folder + u"/id_rsa"_s),
                                currentMode(folder + u"/known_hosts"_s)};
    };
    const QString foreign = u"Owned by root, not by the owner of the home folder"_s;
    // What an analysis of the home owner's own folder offers: each of the three modes, changed.
    const std::map<QString, QString> ownFolderItems = {{u"~/.ssh"_s, u"mode 755 → 700"_s},
                                                       {u"id_rsa"_s, u"mode 644 → 600"_s},
                                                       {u"known_hosts"_s, u"mode 600 → 644"_s}};
    struct Case {
        const char* name;
        bool linkedToRootsAtAnalysis;
        bool linkedToRootsAtRun;
        std::map<QString, QString> proposed;
        std::optional<QString> report;
        // The run changes entries concurrently, so its log is compared only once sorted.
        QStringList log; // sorted
    } const cases[] = {
        {"a link to the user's own folder elsewhere",
         false,
         false,
         ownFolderItems,
         std::nullopt,
         {u".ssh → 700"_s, u"id_rsa → 600"_s, u"known_hosts → 644"_s}},
        {"a link to a folder of root's",
         true,
         true,
         {},
         u"~/.ssh: "_s + foreign,
         {u".ssh: "_s + foreign, u"id_rsa: "_s + foreign, u"known_hosts: "_s + foreign}},
        {"a link to the user's folder swapped for one to root's after the analysis",
         false,
         true,
         ownFolderItems,
         std::nullopt,
         {u".ssh: "_s + foreign, u"id_rsa: "_s + foreign, u"known_hosts: "_s + foreign}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHome(home);
        fill(rootFolder);
        fill(dotfiles);
        // Runs after both folders are filled, so dotfiles/ssh inside the home becomes nobody's,
        // while the root folder outside it stays root's.
        handHomeToNobody();
        makeSymlink(c.linkedToRootsAtAnalysis ? rootFolder : dotfiles, ssh());
        // Root made the link, so it is handed to nobody like everything else in the home folder.
        ASSERT_EQ(::lchown(QFile::encodeName(ssh()).constData(), nobody(), gid_t(-1)), 0);

        const TaskAnalysis analysis = SecurityTasks::analyzeSshPermissions();
        EXPECT_EQ(details(analysis), c.proposed);
        EXPECT_EQ(analysis.report, c.report);

        // Only the swap case differs between analysis and run: the link is replaced so that the
        // run meets root's folder.
        if (c.linkedToRootsAtRun != c.linkedToRootsAtAnalysis) {
            QFile::remove(ssh());
            makeSymlink(rootFolder, ssh());
        }
        // The run is asked for all three whatever the analysis listed, as one made before a swap would.
        TaskAnalysis asked;
        // Each item's label is its full path, yet the log expected below names entries by file
        // name, so the log does not take the label.
        for (const QString& path : {ssh(), ssh() + u"/id_rsa"_s, ssh() + u"/known_hosts"_s})
            asked.items.append(CleanupItem{.id = path, .label = path, .path = path, .count = 1});
        ExecutionContext context;
        context.analysis = asked;
        const TaskResult result = SecurityTasks::fixSshPermissions(context);
        QStringList log = result.log;
        log.sort();
        EXPECT_EQ(log, c.log);
        // Root's folder keeps its modes in every case, including the one where the analysis had
        // offered changes.
        EXPECT_EQ(modes(rootFolder), (std::vector<int>{0755, 0644, 0600}));
        // The home owner's folder changes only when the link still leads there when the run
        // starts.
        const std::vector<int> ownAfter =
            c.linkedToRootsAtRun ? std::vector<int>{0755, 0644, 0600} : std::vector<int>{0700, 0600, 0644};
        EXPECT_EQ(modes(dotfiles), ownAfter);
    }
    // Lives outside the home folder, which no reset clears.
    QDir(rootFolder).removeRecursively();
}

// A home path that is itself a link is followed only where no one but root can have put it: in a folder
// that others can write to, the link's own owner is the home's owner.
TEST_F(SshPermissionsTest, AHomePathThatIsALinkIsFollowedOnlyWhereOnlyRootCanHavePutIt)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root: links and folders of root's and of another user";
    // The lambda's findings come back as bytes; it swaps the home path for a link, which needs its
    // own mounts to stay out of the rest of the system.
    const auto answer = runWithOwnMounts([this](const QString&) -> QByteArray {
        // This process's own home folder is replaced by a link in the folder above it, which is root's.
        const QString above = home.section(u'/', 0, -2);
        // aboveMode is given to the folder holding the home link, linkOwner owns the link itself
        // and targetOwner owns the folder it leads to.
        struct Case {
            const char* name;
            mode_t aboveMode;
            uid_t linkOwner;
            uid_t targetOwner;
        } const cases[] = {
            {"put by root, to the user's folder", 0700, 0, nobody()},
            {"in a folder all can write to, to a folder of root's", 0777, nobody(), 0},
        };
        QStringList lines;
        for (const Case& c : cases) {
            // Each case leaves a link where the home was: one call clears a folder and the other
            // removes a link left by the case before.
            QDir(home).removeRecursively();
            QFile::remove(home);
            // One target per owner, such as target-0 for root, so the two cases never share a
            // folder.
            const QString target = above + u"/target-"_s + QString::number(c.targetOwner);
            makeFolder(target + u"/.ssh"_s);
            setMode(target + u"/.ssh"_s, 0755);
            for (const QString& path : {target, target + u"/.ssh"_s})
                EXPECT_EQ(::chown(QFile::encodeName(path).constData(), c.targetOwner, gid_t(-1)), 0);
            makeSymlink(target, home);
            // lchown changes the owner of the link, not of the target it leads to.
            EXPECT_EQ(::lchown(QFile::encodeName(home).constData(), c.linkOwner, gid_t(-1)), 0);
            // Set last, after root has built everything; the mode is what decides whether anyone
            // but root could have put the link there.
            setMode(above, int(c.aboveMode));
            const TaskAnalysis analysis = SecurityTasks::analyzeSshPermissions();
            // The case name, then each item's label and detail, then the report if any, all on one
            // line.
            QString line = QLatin1StringView(c.name) + u": "_s;
            for (const auto& [label, detail] : details(analysis))
                line += label + u' ' + detail;
            lines.append(line + analysis.report.value_or(QString()));
        }
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    // The helper itself may answer with a skip where own mounts cannot be made.
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    // Put by root, the link is followed and the target's owner counts, so the 755 folder is
    // offered. Put in a folder open to all, the link's owner counts, and root's target is refused.
    EXPECT_EQ(answer->toStdString(), "put by root, to the user's folder: ~/.ssh mode 755 → 700\n"
                                     "in a folder all can write to, to a folder of root's: ~/.ssh: Owned by root, "
                                     "not by the owner of the home folder");
}

// A key kept on a disk whose server is gone must not hold the check up: neither ~/.ssh nor an entry is
// followed onto a network or FUSE disk, by the analysis or by a run that an older analysis asked for, and
// the run names in its log what the analysis left out.
TEST_F(SshPermissionsTest, NothingIsFollowedOntoADiskThatMayNotAnswer)
{
    const auto answer = runWithOwnMounts([this](const QString& scratch) -> QByteArray {
        // scratch is the helper's own folder; the probe disk is mounted on a folder inside it.
        const QString dead = scratch + u"/dead"_s;
        QDir().mkpath(dead);
        // probe.requests() counts what the disk was asked; every case below must leave it
        // unchanged.
        const FuseProbe probe(dead);
        // A probe that could not be mounted gives its reason, and the test is skipped.
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        struct Case {
            const char* name;
            std::function<void()> build;
        } const cases[] = {
            {"~/.ssh a link onto it", [&] { makeSymlink(dead + u"/ssh"_s, ssh()); }},
            {"a key a link onto it",
             [&] {
                 makeFolder(ssh());
                 setMode(ssh(), 0700);
                 writeWithMode(ssh() + u"/config"_s, "x", 0644);
                 makeSymlink(dead + u"/id_ed25519"_s, ssh() + u"/id_ed25519"_s);
             }},
        };
        QStringList lines;
        for (const Case& c : cases) {
            resetHome(home);
            c.build();
            // Taken after the layout is built, since building links onto the disk may itself ask
            // it.
            const int before = probe.requests();
            const TaskAnalysis analysis = SecurityTasks::analyzeSshPermissions();
            QString line = QLatin1StringView(c.name) + u":"_s;
            for (const auto& [label, detail] : details(analysis))
                line += u" item "_s + label + u' ' + detail + u';';
            for (const QString& warning : analysis.warnings)
                line += u" warning "_s + warning + u';';
            line += u" report "_s + analysis.report.value_or(QString()) + u';';
            // A run asked for the key as though it were an ordinary file.
            TaskAnalysis asked = analysis;
            asked.items.append(
                {.id = ssh() + u"/id_ed25519"_s, .label = u"id_ed25519"_s, .path = ssh() + u"/id_ed25519"_s});
            ExecutionContext context;
            context.analysis = asked;
            const TaskResult result = SecurityTasks::fixSshPermissions(context);
            // Log lines joined with " | ", then the number of requests the disk received during
            // the analysis and the run.
            line += u" run "_s + result.log.join(u" | "_s) + u"; asked of the disk: "_s +
                    QString::number(probe.requests() - before);
            lines.append(line);
        }
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    QString got = QString::fromUtf8(*answer);
    // The scratch path differs per run; everything before "/dead" is replaced, and the lookahead
    // keeps "/dead" in the text.
    static const QRegularExpression scratch(u"/\\S*/scratch(?=/dead)"_s);
    got.replace(scratch, u"<scratch>"_s);
    const QString far = u"on a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    // First case: a warning and a report line, and the run refuses the key, adding a "Left out:"
    // line. Second case: config is offered and changed, the link to the key is warned about and
    // refused, and the report is empty because an item exists. The disk is asked nothing in either
    // case.
    EXPECT_EQ(got.toStdString(),
              (u"~/.ssh a link onto it: warning ~/.ssh — not searched: a link to <scratch>/dead/ssh "_s + far +
               u"; report ~/.ssh: not checked: a link to <scratch>/dead/ssh "_s + far +
               u"; run id_ed25519: not changed: a link to <scratch>/dead/ssh/id_ed25519 "_s + far +
               u" | Left out: ~/.ssh — not searched: a link to <scratch>/dead/ssh "_s + far +
               u"; asked of the disk: 0\n"
               u"a key a link onto it: item config mode 644 → 600; warning ~/.ssh/id_ed25519 — not searched: a link "
               u"to <scratch>/dead/id_ed25519 "_s +
               far + u"; report ; run config → 600 | id_ed25519: not changed: a link to <scratch>/dead/id_ed25519 "_s +
               far + u" | Left out: ~/.ssh/id_ed25519 — not searched: a link to <scratch>/dead/id_ed25519 "_s + far +
               u"; asked of the disk: 0"_s)
                  .toStdString());
}

// Only a regular file of the SSH folder's owner is judged and changed once a link is followed: a link to
// a device, a pipe, a socket or a folder, one to nowhere, or one to a file of another user, is not listed,
// and a run asked to change it all the same (as an analysis made before the entry was replaced would)
// refuses it and leaves what it leads to as it was.
TEST_F(SshPermissionsTest, OnlyRegularFilesOfTheFolderOwnerAreJudgedAndChanged)
{
    // A character device of the test's own; where none may be made, the row is skipped (the system's
    // devices are never the target).
    QString deviceRefused;
    // Records the error's name on failure and returns an empty path, which makes the loop skip the
    // row.
    const auto makeDevice = [&deviceRefused](const QString& home) {
        const QString device = home + u"/devices/null"_s;
        makeFolder(home + u"/devices"_s);
        const QByteArray native = QFile::encodeName(device);
        // strerrorname_np gives the errno's symbolic name, used only in the skip message.
        if (::mknod(native.constData(), S_IFCHR | 0666, ::makedev(1, 3)) != 0) {
            deviceRefused = QString::fromLatin1(strerrorname_np(errno));
            return QString();
        }
        setMode(device, 0666);
        return device;
    };
    const auto makeFifo = [](const QString& home) {
        makeFolder(home + u"/pipes"_s);
        const QString fifo = home + u"/pipes/config"_s;
        EXPECT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
        setMode(fifo, 0666);
        return fifo;
    };
    // bind creates the socket file in the folder; closing the descriptor does not remove it.
    const auto makeSocket = [](const QString& home) {
        makeFolder(home + u"/sockets"_s);
        const QString path = home + u"/sockets/agent"_s;
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const QByteArray native = QFile::encodeName(path);
        std::memcpy(address.sun_path, native.constData(), size_t(native.size()));
        const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
        EXPECT_EQ(::bind(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address), 0);
        ::close(fd); // the socket's file stays
        setMode(path, 0666);
        return path;
    };
    const auto makeKey = [](const QString& home) {
        writeWithMode(home + u"/keys/id_rsa"_s, "x", 0644);
        return home + u"/keys/id_rsa"_s;
    };
    const auto makeFolderTarget = [](const QString& home) {
        makeFolder(home + u"/shared"_s);
        setMode(home + u"/shared"_s, 0777);
        return home + u"/shared"_s;
    };
    // As root this also gives ~/.ssh and the home to nobody; as any other user it returns the
    // password file and changes nothing.
    const auto makeForeignFile = [this](const QString& home) { return foreignFile(home); };
    struct Case {
        const char* name;
        // entry is the link's name in ~/.ssh, which also decides the mode SSH would expect of it.
        QString entry;                                // the link's name in ~/.ssh
        std::function<QString(const QString&)> build; // makes the target, returns its path
        std::optional<QString> listed;                // the analysis's detail, if listed
        QString logLine;                              // a run asked to change the entry
    } const cases[] = {
        {"a key", u"id_rsa"_s, makeKey, u"mode 644 → 600"_s, u"id_rsa → 600"_s},
        {"a character device", u"known_hosts"_s, makeDevice, std::nullopt, u"known_hosts: Not a regular file"_s},
        {"a pipe", u"config"_s, makeFifo, std::nullopt, u"config: Not a regular file"_s},
        {"a socket", u"agent.sock"_s, makeSocket, std::nullopt, u"agent.sock: Not a regular file"_s},
        {"a folder", u"keys"_s, makeFolderTarget, std::nullopt, u"keys: Not a regular file"_s},
        {"nowhere", u"id_gone"_s, [](const QString& home) { return home + u"/missing"_s; }, std::nullopt,
         u"id_gone: No such file or directory"_s},
        {"a file of another user", u"evil"_s, makeForeignFile, std::nullopt, kForeignLine},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHome(home);
        makeFolder(ssh());
        setMode(ssh(), 0700);
        // A refused device node returns an empty path, and that row is skipped.
        const QString target = c.build(home);
        if (target.isEmpty())
            continue;
        // Read through the target so that the mode can be checked unchanged after the run.
        // "nowhere" reads -1 both before and after.
        const int modeBefore = currentMode(target);
        makeSymlink(target, ssh() + u'/' + c.entry);

        const TaskAnalysis analysis = SecurityTasks::analyzeSshPermissions();
        std::map<QString, QString> expected;
        if (c.listed)
            expected[c.entry] = *c.listed;
        EXPECT_EQ(details(analysis), expected);

        const QString path = ssh() + u'/' + c.entry;
        // A made-up analysis naming only this entry, as one made before the entry was replaced
        // would.
        TaskAnalysis asked;
        asked.items = {CleanupItem{.id = path, .label = c.entry, .path = path, .count = 1}};
        ExecutionContext context;
        context.analysis = asked;
        const TaskResult result = SecurityTasks::fixSshPermissions(context);
        // Exactly one log line per case: either the change made or the reason it was refused.
        EXPECT_EQ(result.log, QStringList{c.logLine});
        // success follows from having no failures, so only the key row succeeds.
        EXPECT_EQ(result.success, c.listed.has_value());
        EXPECT_EQ(result.failures, c.listed ? 0 : 1);
        EXPECT_EQ(currentMode(target), c.listed ? 0600 : modeBefore);
    }
    // Checked after the loop, so the other rows are still tested before the skip is reported.
    if (!deviceRefused.isEmpty())
        GTEST_SKIP() << "the device row was skipped: it needs a device node of the test's own, and mknod was "
                        "refused here ("
                     << deviceRefused.toStdString() << ")";
}

// The same file of another user, where the run's user cannot change it anyway.
TEST_F(SshPermissionsTest, AFileOfAnotherUserIsRefusedAsTheUserToo)
{
    // The findings come back as bytes from a run as a user who cannot change root's files.
    const auto answer = runUnprivileged([this](const QString&) {
        makeFolder(ssh());
        setMode(ssh(), 0700);
        // Not root here, so this is the password file, untouched.
        const QString target = foreignFile(home);
        makeSymlink(target, ssh() + u"/evil"_s);
        const QString path = ssh() + u"/evil"_s;
        // "listed" stands in the output only if the analysis offered items and so had no report.
        const QString report = SecurityTasks::analyzeSshPermissions().report.value_or(u"listed"_s);
        TaskAnalysis asked;
        asked.items = {CleanupItem{.id = path, .label = u"evil"_s, .path = path, .count = 1}};
        ExecutionContext context;
        context.analysis = asked;
        const TaskResult result = SecurityTasks::fixSshPermissions(context);
        // Report, log and failure count, one per line, compared as a single text.
        return (report + u'\n' + result.log.join(u'\n') + u'\n' + QString::number(result.failures)).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->toStdString(),
              (u"All SSH files have safe permissions.\n"_s + kForeignLine + u"\n1"_s).toStdString());
}

// The folder item is changed only while it is the SSH folder: a run refuses any other folder in its
// place, and a key replaced by a pipe after the analysis.
TEST_F(SshPermissionsTest, ARunJudgesWhatThePathLeadsToWhenItChangesIt)
{
    makeFolder(ssh());
    setMode(ssh(), 0755);
    writeWithMode(ssh() + u"/id_rsa"_s, "x", 0644);
    writeWithMode(ssh() + u"/id_ecdsa"_s, "x", 0644);
    // Three items are offered from the layout as it stands now; the layout is changed before the
    // run below.
    const TaskAnalysis analysis = SecurityTasks::analyzeSshPermissions();
    ASSERT_EQ(details(analysis), (std::map<QString, QString>{{u"~/.ssh"_s, u"mode 755 → 700"_s},
                                                             {u"id_rsa"_s, u"mode 644 → 600"_s},
                                                             {u"id_ecdsa"_s, u"mode 644 → 600"_s}}));
    // After the analysis: one key becomes a folder open to all, the other a link to a pipe.
    QFile::remove(ssh() + u"/id_rsa"_s);
    makeFolder(ssh() + u"/id_rsa"_s);
    setMode(ssh() + u"/id_rsa"_s, 0777);
    QFile::remove(ssh() + u"/id_ecdsa"_s);
    const QString fifo = home + u"/pipe"_s;
    ASSERT_EQ(::mkfifo(QFile::encodeName(fifo).constData(), 0666), 0);
    setMode(fifo, 0666);
    makeSymlink(fifo, ssh() + u"/id_ecdsa"_s);

    ExecutionContext context;
    context.analysis = analysis;
    // The run works from the old analysis and judges each path again as it is now.
    const TaskResult result = SecurityTasks::fixSshPermissions(context);
    EXPECT_FALSE(result.success);
    // Only the folder is changed; both keys are refused, so the run fails with two failures.
    EXPECT_EQ(result.filesProcessed, 1);
    EXPECT_EQ(result.failures, 2);
    QStringList log = result.log;
    log.sort();
    EXPECT_EQ(log, (QStringList{u".ssh → 700"_s, u"id_ecdsa: Not a regular file"_s, u"id_rsa: Not a regular file"_s}));
    EXPECT_EQ(currentMode(ssh()), 0700);
    // The path once named a key and now names a folder open to all; the run leaves its 0777 as it
    // is.
    EXPECT_EQ(currentMode(ssh() + u"/id_rsa"_s), 0777);
    // The pipe behind the link keeps its mode too.
    EXPECT_EQ(currentMode(fifo), 0666);
}

TEST_F(SshPermissionsTest, ModeReadsWhatThePathLeadsTo)
{
    writeWithMode(home + u"/f"_s, "x", 0640);
    makeSymlink(home + u"/f"_s, home + u"/link"_s);
    makeSymlink(home + u"/link"_s, home + u"/link_to_link"_s);
    makeSymlink(home + u"/missing"_s, home + u"/dangling"_s);
    // Follows a chain of links to the final file and returns its permission bits.
    EXPECT_EQ(SecurityTasks::mode(home + u"/f"_s), 0640);
    EXPECT_EQ(SecurityTasks::mode(home + u"/link"_s), 0640);
    EXPECT_EQ(SecurityTasks::mode(home + u"/link_to_link"_s), 0640);
    // Unlike currentMode's -1, a path that cannot be read gives 0 here.
    EXPECT_EQ(SecurityTasks::mode(home + u"/dangling"_s), 0); // unreadable attributes
    EXPECT_EQ(SecurityTasks::mode(home + u"/missing"_s), 0);
}

TEST_F(SshPermissionsTest, AnItemThatCannotBeChangedIsLoggedAndTheOthersGoOn)
{
    writeWithMode(ssh() + u"/id_a"_s, "x", 0644);
    writeWithMode(ssh() + u"/id_b"_s, "x", 0644);
    writeWithMode(home + u"/target"_s, "x", 0644);
    // Builds an item whose id and path are both the path in ~/.ssh.
    const auto item = [&](const QString& name) {
        return CleanupItem{.id = ssh() + u'/' + name, .label = name, .path = ssh() + u'/' + name, .count = 1};
    };
    TaskAnalysis analysis;
    // The last item has an id and a label but no path.
    analysis.items = {item(u"id_a"_s),    item(u"gone"_s), item(u"loop"_s),
                      item(u"swapped"_s), item(u"id_b"_s), CleanupItem{.id = u"no path"_s, .label = u"no path"_s}};
    // Changed after the analysis: a link that leads round in a circle, and a file replaced by a link,
    // which is followed like any other.
    makeSymlink(ssh() + u"/loop"_s, ssh() + u"/loop"_s);
    // The analysis named a file; a link is now there and the change goes to its target.
    makeSymlink(home + u"/target"_s, ssh() + u"/swapped"_s);

    ExecutionContext context;
    context.analysis = analysis;
    // Only these four are selected; id_b and the pathless item are left out of the first run.
    context.selectedItemIDs =
        QSet<QString>{ssh() + u"/id_a"_s, ssh() + u"/gone"_s, ssh() + u"/loop"_s, ssh() + u"/swapped"_s};
    // Two are changed (id_a and swapped) and two fail (gone and loop). details counts only the
    // changed ones, and the log keeps the analysis's order.
    const TaskResult result = SecurityTasks::fixSshPermissions(context);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.filesProcessed, 2);
    EXPECT_EQ(result.failures, 2);
    EXPECT_EQ(result.details, u"Fixed permissions on 2 item(s)."_s);
    EXPECT_EQ(result.log, (QStringList{u"id_a → 600"_s, u"gone: No such file or directory"_s,
                                       u"loop: Too many levels of symbolic links"_s, u"swapped → 600"_s}));
    EXPECT_EQ(currentMode(home + u"/target"_s), 0600);
    EXPECT_EQ(currentMode(ssh() + u"/id_b"_s), 0644); // not selected

    // An item without a path counts as not fixed.
    context.selectedItemIDs = QSet<QString>{u"no path"_s, ssh() + u"/id_b"_s};
    const TaskResult second = SecurityTasks::fixSshPermissions(context);
    EXPECT_FALSE(second.success);
    EXPECT_EQ(second.filesProcessed, 1);
    EXPECT_EQ(second.failures, 1);
    EXPECT_EQ(second.log, QStringList{u"id_b → 600"_s});
}

// ---- Exposed credentials ----

class ExposedCredentialsTest : public SecurityTasksTest {};

// The first line of every report that lists a file and has no place left unsearched.
const QString kCredentialsHeading =
    u"Files that contain credentials in plain text. Keep them out of backups you share and out of Git."_s;

TEST_F(ExposedCredentialsTest, NothingFoundSaysSo)
{
    // A settings file without a token line does not count.
    writeContent(home + u"/.npmrc"_s, "registry=https://registry.npmjs.org/\n");
    // A settings file that keeps its logins in a keychain has no "auths" and does not count.
    writeContent(home + u"/.docker/config.json"_s, R"({"credsStore": "osxkeychain"})");
    // The name is not one of the project secret names, so the file is ignored.
    writeContent(home + u"/work/readme.env"_s, "x");
    EXPECT_EQ(SecurityTasks::exposedCredentialsReport(),
              u"No plain-text credential files found in the usual places."_s);
}

// Files are written in another order; the report keeps its own fixed order. "readable by others"
// appears when any group or other bit is set (644, 640, 604), and 600 gives nothing.
TEST_F(ExposedCredentialsTest, WellKnownFilesAreListedInOrderWithTheirReadability)
{
    writeWithMode(home + u"/.gitconfig"_s, "[user]\n", 0644);
    writeWithMode(home + u"/.aws/credentials"_s, "[default]\n", 0644);
    writeWithMode(home + u"/.netrc"_s, "machine x\n", 0600);
    writeWithMode(home + u"/.pypirc"_s, "x", 0640);
    writeWithMode(home + u"/.gem/credentials"_s, "x", 0604);
    writeWithMode(home + u"/.config/gh/hosts.yml"_s, "x", 0600);
    writeWithMode(home + u"/.npmrc"_s, "//registry.npmjs.org/:_authToken=secret-value\n", 0600);
    writeWithMode(home + u"/.docker/config.json"_s, R"({"auths": {"r": {"auth": "c2VjcmV0"}}})", 0644);
    const QString report = SecurityTasks::exposedCredentialsReport();
    EXPECT_EQ(report.toStdString(),
              (kCredentialsHeading + u"\n"
                                     u"~/.aws/credentials — AWS access keys — readable by others (mode 644)\n"
                                     u"~/.netrc — machine logins/passwords\n"
                                     u"~/.pypirc — PyPI token — readable by others (mode 640)\n"
                                     u"~/.gem/credentials — RubyGems key — readable by others (mode 604)\n"
                                     u"~/.config/gh/hosts.yml — GitHub CLI token\n"
                                     u"~/.gitconfig — may contain credential helpers — readable by others (mode 644)\n"
                                     u"~/.npmrc — npm auth token\n"
                                     u"~/.docker/config.json — registry passwords in base64 — readable by others "
                                     u"(mode 644)"_s)
                  .toStdString());
    // The report names files and never repeats what is in them.
    EXPECT_FALSE(report.contains(u"secret-value"_s) || report.contains(u"c2VjcmV0"_s));
}

// Only the first MiB is read: a longer file with no token there is said to be checked only in part, whichever
// of the two files it is, never passed over as clean.
TEST_F(ExposedCredentialsTest, NpmrcCountsOnlyAsUtf8TextWithATokenInItsFirstMebibyte)
{
    // The line whose presence marks the file as holding a token.
    const QByteArray token = "//registry.npmjs.org/:_authToken=x\n";
    // Exactly 1024 × 1024 bytes, the length that is read in full.
    const QByteArray mebibyte(1024 * 1024, 'a');
    const QString inPart = u" — checked only in part: not in its first MiB; the rest was not read"_s;
    struct Case {
        const char* name;
        QByteArray content;
        QString line; // the report's line for the file; empty: none
    };
    // The edges of the limit. Exactly one MiB without a token is read whole and gives nothing. One
    // byte more, even a line feed, is reported in part. In the "cut inside a character" case the
    // token (35 bytes) plus 1048540 filler bytes ends one byte short of the MiB, so the two-byte
    // character straddles the cut; the token is already found, so the file counts in full. Invalid
    // UTF-8 within the first MiB gives nothing.
    const Case cases[] = {
        {"token", token, u"~/.npmrc — npm auth token"_s},
        {"no token", "registry=https://example.com/\n", {}},
        {"not UTF-8", token + "\xff\xfe\n", {}},
        {"ends inside a character", token + "\xc3", {}},
        {"exactly one MiB without a token", mebibyte, {}},
        {"token beyond the first MiB", mebibyte + token, u"~/.npmrc — npm auth token"_s + inPart},
        {"one byte beyond the first MiB", mebibyte + "\n", u"~/.npmrc — npm auth token"_s + inPart},
        {"cut inside a character after the token",
         token + mebibyte.left(mebibyte.size() - token.size() - 1) + "\xc3\xa9" + "tail",
         u"~/.npmrc — npm auth token"_s},
        {"not UTF-8 before the cut", "\xff" + mebibyte + token, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // Every case writes over the same file.
        writeWithMode(home + u"/.npmrc"_s, c.content, 0600);
        const QString report = SecurityTasks::exposedCredentialsReport();
        EXPECT_EQ(report, c.line.isEmpty() ? u"No plain-text credential files found in the usual places."_s
                                           : kCredentialsHeading + u'\n' + c.line);
    }
    QFile::remove(home + u"/.npmrc"_s);
    // A padding value of one MiB pushes "auths" past the read limit, so this file too is reported
    // as checked only in part.
    writeWithMode(home + u"/.docker/config.json"_s,
                  "{\"pad\": \"" + mebibyte + "\", \"auths\": {\"r\": {\"auth\": \"eA==\"}}}", 0600);
    EXPECT_EQ(SecurityTasks::exposedCredentialsReport(),
              kCredentialsHeading + u"\n~/.docker/config.json — registry passwords in base64"_s + inPart);
    QFile::remove(home + u"/.docker/config.json"_s);
    // A pipe in its place is never opened for reading (that would wait for a writer forever).
    QFile::remove(home + u"/.npmrc"_s);
    ASSERT_EQ(::mkfifo(QFile::encodeName(home + u"/.npmrc"_s).constData(), 0600), 0);
    EXPECT_EQ(SecurityTasks::exposedCredentialsReport(),
              u"No plain-text credential files found in the usual places."_s);
}

// The token search reads the file itself: where /proc is missing (a container, a chroot) it still finds it.
TEST_F(ExposedCredentialsTest, TheTokenSearchNeedsNoProc)
{
    writeWithMode(home + u"/.npmrc"_s, "//registry.npmjs.org/:_authToken=x\n", 0600);
    const auto answer = runWithOwnMounts([](const QString&) -> QByteArray {
        // Covers /proc with an empty file system inside the helper's own mounts, so the rest of
        // the system keeps its /proc.
        if (::mount("quillar-test", "/proc", "tmpfs", MS_NOSUID | MS_NODEV | MS_NOEXEC, "size=16k") != 0)
            return "skip: /proc cannot be covered (" + QByteArray(strerrorname_np(errno)) + ")";
        // If the covering did not hide /proc, the answer becomes a text that fails the comparison
        // below.
        if (::access("/proc/self/fd", F_OK) == 0)
            return "/proc is still there";
        return SecurityTasks::exposedCredentialsReport().toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(), (kCredentialsHeading + u"\n~/.npmrc — npm auth token"_s).toStdString());
}

// A file that may hold a token but cannot be read is said to be so, never passed over as clean.
TEST_F(ExposedCredentialsTest, AFileThatCannotBeReadIsSaidSo)
{
    const auto answer = runUnprivileged([this](const QString&) {
        // Mode 0 keeps the file itself from being read by the unprivileged user.
        writeWithMode(home + u"/.npmrc"_s, "//registry.npmjs.org/:_authToken=x\n", 0);
        writeWithMode(home + u"/.docker/config.json"_s, R"({"auths": {"r": {"auth": "c2VjcmV0"}}})", 0600);
        // The folder is closed instead, so config.json cannot be opened even though its own mode
        // is 600.
        setMode(home + u"/.docker"_s, 0);
        return SecurityTasks::exposedCredentialsReport().toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(answer->toStdString(),
              (kCredentialsHeading +
               u"\n~/.npmrc — npm auth token — could not be read to check (Permission denied)"
               u"\n~/.docker/config.json — registry passwords in base64 — could not be read to check (Permission "
               u"denied)"_s)
                  .toStdString());
}

// A link is followed only onto a local disk, decided from its text and the mount table one step at a
// time: one that leads, at once or through a chain, onto a disk that never answers gets a line of its
// own and that disk is never asked anything, while links into the home folder's own dotfiles, or onto
// a local disk outside it, are read as the files they lead to.
TEST_F(ExposedCredentialsTest, ALinkIsFollowedOnlyOntoALocalDisk)
{
    const auto answer = runWithOwnMounts([this](const QString& scratch) -> QByteArray {
        // Served by a probe that counts every request it is asked.
        const QString dead = scratch + u"/dead"_s;   // a network disk whose server is gone
        const QString local = scratch + u"/local"_s; // a local disk outside the home folder
        QDir().mkpath(dead);
        QDir().mkpath(local);
        // A separate tmpfs, so that links onto it lead to a local disk outside the home folder.
        if (::mount("tmpfs", QFile::encodeName(local).constData(), "tmpfs", 0, "mode=0755") != 0)
            return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
        const FuseProbe probe(dead);
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        // Used in the second case to make the followed file hold a token.
        const QByteArray token = "//registry.npmjs.org/:_authToken=x\n";
        struct Case {
            const char* name;
            std::function<void()> build;
        } const cases[] = {
            {"links onto the disk that never answers",
             [&] {
                 makeSymlink(dead + u"/npmrc"_s, home + u"/.npmrc"_s);
                 // A folder on the way to config.json, so the file's path has to be worked out
                 // through the link.
                 makeSymlink(dead + u"/docker"_s, home + u"/.docker"_s); // a folder on the way
                 writeWithMode(home + u"/projects/app/config"_s, "x", 0600);
                 makeSymlink(dead + u"/app.env"_s, home + u"/projects/app/.env"_s);
                 makeSymlink(dead + u"/code"_s, home + u"/code"_s); // a project folder
                 // Through a link on a local disk, and through ".." out of one.
                 makeSymlink(local + u"/netrc"_s, home + u"/.netrc"_s);
                 makeSymlink(dead + u"/netrc"_s, local + u"/netrc"_s);
                 // The ".." is resolved from the text, which ends on the dead disk without
                 // touching it.
                 makeSymlink(local + u"/../dead/pypirc"_s, home + u"/.pypirc"_s);
             }},
            {"links into the home folder's own dotfiles and onto a local disk",
             [&] {
                 writeWithMode(home + u"/dotfiles/npmrc"_s, token, 0644);
                 makeSymlink(u"dotfiles/npmrc"_s, home + u"/.npmrc"_s);
                 writeWithMode(home + u"/dotfiles/aws/credentials"_s, "[default]\n", 0600);
                 // The "." and ".." are resolved from the text to the home's own dotfiles/aws.
                 makeSymlink(u"./dotfiles/../dotfiles/aws"_s, home + u"/.aws"_s);
                 writeWithMode(home + u"/dotfiles/app.env"_s, "x", 0640);
                 writeWithMode(home + u"/projects/app/config"_s, "x", 0600);
                 makeSymlink(u"../../dotfiles/app.env"_s, home + u"/projects/app/.env"_s);
                 writeWithMode(local + u"/netrc"_s, "machine x\n", 0600);
                 makeSymlink(local + u"/netrc"_s, home + u"/.netrc"_s);
             }},
        };
        QStringList answers;
        for (const Case& c : cases) {
            resetHome(home);
            QDir(local).removeRecursively(); // its contents: the mount point stays
            c.build();
            const int before = probe.requests(); // clearing the home folder may look through its links
            // Collects the places the report leaves out, for the "named" line of the answer.
            LeftOutDisks named;
            const LeftOutDisks::Scope scope(&named);
            const QString report = SecurityTasks::exposedCredentialsReport();
            // The case name in brackets, the report, the places named and the number of requests
            // the dead disk received.
            answers.append(u"["_s + QLatin1StringView(c.name) + u"]\n"_s + report + u"\nnamed: "_s +
                           named.lines().join(u" / "_s) + u"\nasked of the disk that never answers: "_s +
                           QString::number(probe.requests() - before));
        }
        return answers.join(u"\n"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    const QString far = u"on a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    const QString dead = u"<scratch>/dead"_s;
    QString got = QString::fromUtf8(*answer);
    // The scratch path differs per run; the lookahead keeps "/dead" so the expected text can name
    // it.
    static const QRegularExpression scratch(u"/\\S*/scratch(?=/dead)"_s);
    got.replace(scratch, u"<scratch>"_s);
    // First case: each file behind a link onto the dead disk keeps its line, with the resolved
    // target and "not checked". ~/code is named as left out, and the heading counts it as one
    // place not searched. Second case: every link leads to a readable local file, the modes come
    // from the targets, and nothing is named.
    EXPECT_EQ(got.toStdString(),
              (u"[links onto the disk that never answers]\n"_s +
               u"Files that contain credentials in plain text, in the places searched (1 place not searched). Keep "
               u"them out of backups you share and out of Git."_s +
               u"\n~/.netrc — machine logins/passwords — not checked: a link to "_s + dead + u"/netrc "_s + far +
               u"\n~/.pypirc — PyPI token — not checked: a link to "_s + dead + u"/pypirc "_s + far +
               u"\n~/.npmrc — npm auth token — not checked: a link to "_s + dead + u"/npmrc "_s + far +
               u"\n~/.docker/config.json — registry passwords in base64 — not checked: a link to "_s + dead +
               u"/docker/config.json "_s + far +
               u"\n\nProject secret files (1):\n~/projects/app/.env — not checked: a link to "_s + dead +
               u"/app.env "_s + far + u"\nnamed: ~/code — not searched: a link to "_s + dead + u"/code "_s + far +
               u"\nasked of the disk that never answers: 0\n"
               u"[links into the home folder's own dotfiles and onto a local disk]\n"_s +
               kCredentialsHeading +
               u"\n~/.aws/credentials — AWS access keys"
               u"\n~/.netrc — machine logins/passwords"
               u"\n~/.npmrc — npm auth token — readable by others (mode 644)"
               u"\n\nProject secret files (1):\n~/projects/app/.env (readable by others)"
               u"\nnamed: \nasked of the disk that never answers: 0"_s)
                  .toStdString());
}

TEST_F(ExposedCredentialsTest, ProjectSecretFilesDownToTheFifthLevel)
{
    // ~/projects is the first level, so the file below d is on the fifth and is listed; the one
    // below e is on the sixth and is not.
    writeWithMode(home + u"/projects/a/b/c/d/.env.local"_s, "x", 0600);   // level 5
    writeWithMode(home + u"/projects/a/b/c/d/e/.env.local"_s, "x", 0600); // level 6
    writeWithMode(home + u"/work/app/.env"_s, "x", 0644);
    writeWithMode(home + u"/work/app/secrets.yml"_s, "x", 0600);
    writeWithMode(home + u"/work/app/config/credentials.json"_s, "x", 0600);
    writeWithMode(home + u"/work/app/service-account.json"_s, "x", 0600);
    // Matched by name alone, whether it is a file or a folder.
    makeFolder(home + u"/work/app/secrets.json"_s); // a folder with the name counts too
    setMode(home + u"/work/app/secrets.json"_s, 0700);
    // Files inside these folders are never listed, however well they match.
    for (const QString& skipped : {u"node_modules"_s, u".git"_s, u"Library"_s, u".build"_s})
        writeWithMode(home + u"/work/app/"_s + skipped + u"/.env"_s, "x", 0600);
    // Neither this nor x.env matches a secret name.
    writeWithMode(home + u"/work/app/.envrc"_s, "x", 0600);
    writeWithMode(home + u"/work/app/x.env"_s, "x", 0600);
    // A project folder linked in from elsewhere is searched where it lives, shown where it is linked.
    writeWithMode(home + u"/elsewhere/code/.env"_s, "x", 0600);
    // The result shows the link's path under ~/code, not the real folder under ~/elsewhere.
    makeSymlink(home + u"/elsewhere/code"_s, home + u"/code"_s);

    QStringList found = SecurityTasks::findEnvFiles();
    // Roots in order, entries in listing order within a root.
    ASSERT_EQ(found.size(), 7);
    EXPECT_EQ(found[0], u"~/projects/a/b/c/d/.env.local"_s);
    EXPECT_EQ(found[1], u"~/code/.env"_s);
    // Beyond the first entry of each root, the order within a root follows the listing order, so
    // the rest is compared only once sorted.
    found.sort();
    EXPECT_EQ(found, (QStringList{u"~/code/.env"_s, u"~/projects/a/b/c/d/.env.local"_s,
                                  u"~/work/app/.env (readable by others)"_s, u"~/work/app/config/credentials.json"_s,
                                  u"~/work/app/secrets.json"_s, u"~/work/app/secrets.yml"_s,
                                  u"~/work/app/service-account.json"_s}));
}

TEST_F(ExposedCredentialsTest, SecretFilesInTheTrashAreNotListedWhereverItsFolderIs)
{
    // Each case puts the data folder, and with it the trash, in another place, possibly through a
    // link.
    for (const DataHomeCase& c : dataHomeCases(home)) {
        SCOPED_TRACE(c.name);
        resetHome(home);
        const ScopedDataHome data(c.folder, c.linkTarget);
        writeWithMode(home + u"/Projects/old/.env"_s, "x", 0600);
        // Moved whole, so the .env sits in the trash's files.
        ASSERT_TRUE(Trash::shared()->moveToTrash(home + u"/Projects/old"_s).ok);
        // A folder that only bears the Trash's names is searched.
        writeWithMode(home + u"/Projects/Trash/files/app/.env"_s, "x", 0600);

        // Only the folder that merely bears trash-like names is listed.
        EXPECT_EQ(SecurityTasks::findEnvFiles(), QStringList{u"~/Projects/Trash/files/app/.env"_s});
    }
}

TEST_F(ExposedCredentialsTest, TwoHundredOfManySecretFilesAreListedAndAllCounted)
{
    // 250 project folders, each with one .env.
    for (int i = 0; i < 250; ++i)
        writeWithMode(home + u"/Developer/p%1/.env"_s.arg(i), "x", 0600);
    const QStringList lines = SecurityTasks::exposedCredentialsReport().split(u'\n');
    // The heading, a blank line, the count header and 200 entries: 203 lines, so 50 files are
    // counted but not listed.
    ASSERT_EQ(lines.size(), 3 + 200);
    EXPECT_EQ(lines[0], kCredentialsHeading);
    EXPECT_EQ(lines[1], QString());
    // The header counts every file found, 250, not only the 200 shown.
    EXPECT_EQ(lines[2], u"Project secret files (250):"_s);
    EXPECT_TRUE(lines[3].startsWith(u"~/Developer/p"_s) && lines[3].endsWith(u"/.env"_s));
}

TEST_F(ExposedCredentialsTest, ACancelledSearchEndsEachRootAfterItsFirstEntry)
{
    writeWithMode(home + u"/Desktop/.env"_s, "x", 0600);
    for (int i = 0; i < 20; ++i)
        writeWithMode(home + u"/Desktop/p%1/.env"_s.arg(i), "x", 0600);
    // The search starts only after cancellation is seen, so it runs cancelled from its first step.
    DetachedTask<QStringList> search = detached(TaskPriority::UserInitiated, [] {
        while (!isCancelled())
            std::this_thread::sleep_for(1ms);
        return SecurityTasks::findEnvFiles();
    });
    search.cancel();
    // result() waits for the task to end; nothing is listed, not even the .env at the top of
    // Desktop.
    EXPECT_TRUE(search.result().isEmpty());
}

// ---- GPG keys ----

TEST(GpgKeys, ColonListingBecomesKeyAndIdentityLines)
{
    // A plain TEST without the fixture, so the locale is set here for the formatted expiry date.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    // 1893499200 is noon UTC on 1 January 2030: the same day in every time zone near UTC.
    const QString listing = u"sec:u:255:22:AAAA1111BBBB2222:1600000000:::u:::scESC:::+:::ed25519:::0:\n"
                            u"fpr:::::::::0123456789ABCDEFAAAA1111BBBB2222:\n"
                            u"grp:::::::::0123:\n"
                            u"uid:u::::1600000000::HASH::Alice <alice@example.com>::::::::::0:\n"
                            u"ssb:u:255:18:CCCC3333DDDD4444:1600000000::::::e:::+:::cv25519::\n"
                            u"\n"
                            u"sec:e:4096:1:EEEE5555FFFF6666:1500000000:1893499200::u:::sc:\n"
                            u"uid:e::::1500000000::HASH::Old <old@example.com>::::\n"
                            u"sec:r:3072:1:1234567812345678:1500000000:2030-01-01::u:::sc:\n"
                            u"sec:u:2048:1:SHORTSHORTSHORT1:1500000000:::u\n"
                            u"uid:u::::1500000000::HASH:\n"_s;
    // Colon fields as the test reads them: the key id, then the algorithm and the length, as in
    // "(22 255 bit)". An empty expiry reads "no expiry". Validity "e" adds EXPIRED and "r" adds
    // revoked. An expiry that is not a number is shown as written. The fpr, grp and ssb lines add
    // nothing. The sec line cut off after its ninth field is dropped together with its uid.
    EXPECT_EQ(SecurityTasks::gpgKeyLines(listing).join(u'|').toStdString(),
              (QStringList{u"Key AAAA1111BBBB2222 (22 255 bit), no expiry"_s, u"    Alice <alice@example.com>"_s,
                           u"Key EEEE5555FFFF6666 (1 4096 bit), expires Jan 1, 2030 — EXPIRED"_s,
                           u"    Old <old@example.com>"_s,
                           u"Key 1234567812345678 (1 3072 bit), expires 2030-01-01 — revoked"_s})
                  .join(u'|')
                  .toStdString());
    // A listing made only of short sec lines gives no lines at all.
    EXPECT_TRUE(SecurityTasks::gpgKeyLines(u"sec:u:255:22:X::::u\nuid:u::::1::H:Name\n"_s).isEmpty());
}

TEST_F(SecurityTasksTest, GpgReportDependsOnWhatGpgSays)
{
    {
        // A fake system root without gpg; the inner scope ends it before the second one is made.
        FakeSystemRoot mac;
        EXPECT_EQ(SecurityTasks::gpgReport(), u"gpg is not installed."_s);
    }
    FakeSystemRoot mac;
    const QString gpg = u"/usr/local/bin/gpg"_s;
    mac.tool(gpg);
    // Some keyring must exist; otherwise gpg would not be run at all.
    writeContent(home + u"/.gnupg/pubring.kbx"_s, QByteArray("keybox"));
    EXPECT_EQ(SecurityTasks::gpgReport(), u"No secret keys."_s);
    // A trust model that needs no trust database: listing brings none up to date.
    EXPECT_EQ(mac.calls(gpg).last().arguments, (QStringList{u"--list-secret-keys"_s, u"--keyid-format"_s, u"long"_s,
                                                            u"--with-colons"_s, u"--trust-model"_s, u"always"_s}));
    // Run from the home folder, so relative paths in gpg's own output stay within it.
    EXPECT_EQ(mac.calls(gpg).last().workingDirectory, PathUtil::home());

    // stderr is quoted with its trailing line feed removed and a full stop added.
    mac.tool(gpg).printsError("gpg: keyblock resource '/x/pubring.kbx': No such file or directory\n").exitsWith(2);
    EXPECT_EQ(SecurityTasks::gpgReport().toStdString(),
              "Keys not listed: gpg did not answer: gpg: keyblock resource '/x/pubring.kbx': No such file or directory.");

    // Clears the error and the exit code from before, then prints a one-key listing.
    mac.tool(gpg).printsError("").exitsWith(0).prints("sec:u:255:22:AAAA1111BBBB2222:1600000000:::u:::scESC:\n"
                                                      "uid:u::::1600000000::HASH::Alice::::\n");
    EXPECT_EQ(SecurityTasks::gpgReport().toStdString(), "Key AAAA1111BBBB2222 (22 255 bit), no expiry\n    Alice");
}

// A secret key file the account may not read, as a "sudo gpg" leaves one (root's, mode 000) in the user's folder:
// gpg lists that key as no secret key and says nothing of it. The file is named with why and counted as left out,
// beside the keys gpg did list, and "No secret keys." is never said. Root makes the folder for nobody, and the key
// file its own, before the report runs as nobody; any other user makes both its own, the key file mode 000, which it
// may not read either. The report finds the folder through GNUPGHOME.
TEST(GpgKeys, AKeyFileTheAccountMayNotReadIsNamedNeverNoSecretKeys)
{
    constexpr char kMade[] = "QUILLAR_TEST_GPG_FOLDER";
    // The variable marks that the folder was made. A run of this body that finds it already set
    // reuses the folder and leaves removing it to the process that made it.
    const bool outer = !qEnvironmentVariableIsSet(kMade);
    if (outer) {
        // mkdtemp replaces the XXXXXX in place, so folder holds the real name afterwards.
        QByteArray folder = "/tmp/quillar-gpg-XXXXXX";
        ASSERT_NE(::mkdtemp(folder.data()), nullptr);
        const QString gnupg = QFile::decodeName(folder);
        writeContent(gnupg + u"/pubring.kbx"_s, "keybox");
        writeContent(gnupg + u"/private-keys-v1.d/1111AAAA.key"_s, "(private-key)");
        // As root, the folder and its files go to nobody, the user the report will run as.
        if (::geteuid() == 0) {
            const struct passwd* nobody = ::getpwnam("nobody");
            ASSERT_NE(nobody, nullptr);
            QDirIterator it(gnupg, QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot,
                            QDirIterator::Subdirectories);
            while (it.hasNext())
                ASSERT_EQ(::chown(QFile::encodeName(it.next()).constData(), nobody->pw_uid, nobody->pw_gid), 0);
            ASSERT_EQ(::chown(folder.constData(), nobody->pw_uid, nobody->pw_gid), 0);
        }
        // Closed to all but its owner, so only the owner's permission counts.
        ASSERT_EQ(::chmod(folder.constData(), 0700), 0);
        // Written after the handing over, so as root this key stays root's; mode 0 keeps it
        // unreadable to any user but root.
        writeContent(gnupg + u"/private-keys-v1.d/2222BBBB.key"_s, "(private-key)");
        ASSERT_EQ(::chmod(QFile::encodeName(gnupg + u"/private-keys-v1.d/2222BBBB.key"_s).constData(), 0), 0);
        qputenv(kMade, folder);
        qputenv("GNUPGHOME", folder);
    }
    const auto answer = runUnprivileged([](const QString&) -> QByteArray {
        FakeSystemRoot mac;
        const QString gpg = u"/usr/local/bin/gpg"_s;
        QStringList seen;
        // One pass where gpg lists nothing and one where it lists the readable key, each with its
        // own collector of what is left out.
        for (const bool listsAKey : {false, true}) {
            if (listsAKey)
                mac.tool(gpg).prints("sec:u:255:22:1111AAAA1111AAAA:1600000000:::u:::scESC:\n"
                                     "uid:u::::1600000000::HASH::Alice::::\n");
            else
                mac.tool(gpg);
            LeftOutDisks leftOut;
            const LeftOutDisks::Scope scope(&leftOut);
            seen.append(SecurityTasks::gpgReport());
            seen.append(u"left out: "_s + leftOut.lines().join(u" | "_s));
        }
        return seen.join(u'\n').toUtf8();
    });
    // Read back from the environment, so every process agrees on the folder's path.
    const QByteArray folder = qgetenv(kMade);
    if (outer) {
        QDir(QFile::decodeName(folder)).removeRecursively();
        qunsetenv(kMade);
        qunsetenv("GNUPGHOME");
    }
    ASSERT_TRUE(answer.has_value());
    const QString unreadable =
        u"<gnupg>/private-keys-v1.d/2222BBBB.key — not searched: cannot be opened (Permission denied)"_s;
    // Neither pass says "No secret keys.": the unreadable key file is named in the report and as
    // left out, and the readable one is not named.
    EXPECT_EQ(QString::fromUtf8(*answer).replace(QFile::decodeName(folder), u"<gnupg>"_s).toStdString(),
              (QStringList{unreadable, u"left out: "_s + unreadable,
                           u"Key 1111AAAA1111AAAA (22 255 bit), no expiry\n    Alice\n"_s + unreadable,
                           u"left out: "_s + unreadable})
                  .join(u'\n')
                  .toStdString());
}

TEST_F(SecurityTasksTest, GpgIsNotAskedWhereItWouldMakeAKeyring)
{
    // gpg makes its folder, a keyring and a trust database where it finds none: where the folder or
    // every keyring file is absent, the report says so without running it. $GNUPGHOME moves the folder.
    FakeSystemRoot mac;
    const QString gpg = u"/usr/local/bin/gpg"_s;
    // Answers --version with a version line; any other arguments get the tool's default answer.
    mac.tool(gpg).when({u"--version"_s}).prints("gpg (GnuPG) 2.4.5\nlibgcrypt 1.10.3\n").otherwise();
    struct Case {
        const char* name;
        QString keyringFile; // made below the home folder; empty: nothing is made
        std::optional<QString> gnupgHome;
        QString report;
        QByteArray commonConf = {}; // ~/.gnupg/common.conf, when not empty
    };
    // From GnuPG 2.4.1 on a new folder keeps its public keys with the keybox daemon, which makes its database
    // where there is none.
    const QByteArray keyboxDaemon = "# made by gpg\n  use-keyboxd\n";
    // Only these count as keyrings: pubring.kbx or pubring.gpg in the folder, or the daemon's
    // pubring.db when common.conf has a line that is exactly use-keyboxd, leading spaces allowed.
    // A relative GNUPGHOME is taken below the home, and "~/" is expanded. A commented line or a
    // longer word does not switch the daemon on.
    const Case cases[] = {
        {"no folder", {}, std::nullopt, u"No keyring in ~/.gnupg."_s},
        {"an empty folder", u".gnupg/private-keys-v1.d/k.key"_s, std::nullopt, u"No keyring in ~/.gnupg."_s},
        {"an old keyring", u".gnupg/pubring.gpg"_s, std::nullopt, u"No secret keys."_s},
        {"elsewhere, absent", u".gnupg/pubring.kbx"_s, u"keys"_s, u"No keyring in ~/keys."_s},
        {"elsewhere, there", u"keys/pubring.kbx"_s, u"~/keys"_s, u"No secret keys."_s},
        {"the keybox daemon's", u".gnupg/public-keys.d/pubring.db"_s, std::nullopt, u"No secret keys."_s, keyboxDaemon},
        {"the keybox daemon's, absent", u".gnupg/pubring.kbx"_s, std::nullopt, u"No keyring in ~/.gnupg."_s,
         keyboxDaemon},
        {"the keybox daemon not used", u".gnupg/public-keys.d/pubring.db"_s, std::nullopt,
         u"No keyring in ~/.gnupg."_s, "#use-keyboxd\nuse-keyboxd-later\n"},
    };
    // Saved and put back at the end, since the cases set and unset it.
    const std::optional<QByteArray> previous =
        qEnvironmentVariableIsSet("GNUPGHOME") ? std::optional(qgetenv("GNUPGHOME")) : std::nullopt;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        resetHome(home);
        if (!c.keyringFile.isEmpty())
            writeContent(home + u'/' + c.keyringFile, QByteArray("keys"));
        if (!c.commonConf.isEmpty())
            writeContent(home + u"/.gnupg/common.conf"_s, c.commonConf);
        if (c.gnupgHome)
            qputenv("GNUPGHOME", c.gnupgHome->toUtf8());
        else
            qunsetenv("GNUPGHOME");
        const qsizetype before = mac.calls(gpg).size();
        EXPECT_EQ(SecurityTasks::gpgReport(), c.report);
        // The keybox daemon's layout asks for gpg's version before the listing.
        const qsizetype asked = c.report.startsWith(u"No keyring"_s) ? 0 : c.commonConf == keyboxDaemon ? 2 : 1;
        EXPECT_EQ(mac.calls(gpg).size() - before, asked);
    }
    // A gpg older than the keybox daemon would make a keybox of its own beside the daemon's database: it is
    // asked only for its version, and one that does not read as a version lists nothing either.
    qunsetenv("GNUPGHOME");
    resetHome(home);
    writeContent(home + u"/.gnupg/common.conf"_s, keyboxDaemon);
    writeContent(home + u"/.gnupg/public-keys.d/pubring.db"_s, QByteArray("keys"));
    // With the daemon's layout, gpg is asked only for its version, and the listing is never run.
    const struct {
        QByteArray version;
        QString report;
    } olderCases[] = {
        {"gpg (GnuPG) 2.2.40\n",
         u"Keys not listed: ~/.gnupg keeps its public keys with the keybox daemon, which gpg 2.2 cannot read."_s},
        {"gpg, some version\n", u"Keys not listed: ~/.gnupg keeps its public keys with the keybox daemon, and "
                                u"gpg's version could not be read."_s},
    };
    for (const auto& older : olderCases) {
        mac.tool(gpg).when({u"--version"_s}).prints(older.version).otherwise();
        const qsizetype before = mac.calls(gpg).size();
        EXPECT_EQ(SecurityTasks::gpgReport(), older.report);
        ASSERT_EQ(mac.calls(gpg).size() - before, 1);
        EXPECT_EQ(mac.calls(gpg).last().arguments, QStringList{u"--version"_s});
    }
    // Back to a version that can read the daemon's keyring.
    mac.tool(gpg).when({u"--version"_s}).prints("gpg (GnuPG) 2.4.5\n").otherwise();
    // The keys in the keybox daemon's keyring are listed as any others.
    qunsetenv("GNUPGHOME");
    resetHome(home);
    writeContent(home + u"/.gnupg/common.conf"_s, keyboxDaemon);
    writeContent(home + u"/.gnupg/public-keys.d/pubring.db"_s, QByteArray("keys"));
    mac.tool(gpg).prints("sec:e:255:22:AAAA1111BBBB2222:1600000000:1600000001::u:::scESC:\n"
                         "uid:e::::1600000000::HASH::Alice::::\n");
    // The expired key's date is formatted as TB::formatDate gives it for that moment in UTC.
    EXPECT_EQ(SecurityTasks::gpgReport().toStdString(),
              "Key AAAA1111BBBB2222 (22 255 bit), expires " + TB::formatDate(QDateTime::fromSecsSinceEpoch(1600000001, QTimeZone::utc()))
                                                                 .toStdString() +
                  " — EXPIRED\n    Alice");
    if (previous)
        qputenv("GNUPGHOME", *previous);
    else
        qunsetenv("GNUPGHOME");
}

// ---- Downloaded apps audit ----

TEST(AppsAudit, VerdictsFollowTheirOrderAndIgnoreTheApplicationsName)
{
    const QString path = u"/Applications/Tool.app"_s;
    // Exit code 15 with the timedOut flag set, as a run stopped for taking too long.
    ShellResult timedOut{.exitCode = 15, .timedOut = true};
    struct Case {
        const char* name;
        QString path;
        ShellResult result;
        std::optional<QString> verdict;
    };
    // spctl exits 0 for an app it accepts, 3 for one it rejects.
    const auto said = [](const QString& err, int code = 3) { return ShellResult{.stderr = err, .exitCode = code}; };
    // Order matters. A notarized or system source clears the app. A store source clears it even if
    // "rejected" appears. "not signed" or "no usable signature" gives unsigned even before
    // "rejected". Otherwise exit 3 is rejected. Accepted without notarization is "not notarized".
    // A crash, another exit code or a run that could not start leaves the app not checked, quoting
    // why with line feeds turned into spaces. The bundle path's own words are never matched.
    const Case cases[] = {
        {"notarized", path, said(path + u": accepted\nsource=Notarized Developer ID"_s), std::nullopt},
        {"Apple", path, said(path + u": accepted\nsource=Apple System"_s), std::nullopt},
        {"App Store before rejected", path, said(path + u": rejected\nsource=Mac App Store"_s), std::nullopt},
        {"unsigned before rejected", path, said(path + u": rejected\ncode object is not signed at all"_s),
         u"unsigned"_s},
        {"no usable signature", path, said(path + u": no usable signature"_s), u"unsigned"_s},
        {"rejected", path, said(path + u": rejected\nsource=Unnotarized Developer ID"_s), u"rejected by Gatekeeper"_s},
        {"timed out", path, timedOut, u"check timed out"_s},
        {"spctl missing", path, ShellResult{.stderr = u"/usr/sbin/spctl is not installed"_s},
         u"not checked: /usr/sbin/spctl is not installed"_s},
        {"accepted without notarization", path, said(path + u": accepted\nsource=Developer ID"_s, 0),
         u"not notarized"_s},
        {"rejected without the word", path, said(path + u": a sealed resource is missing or invalid"_s),
         u"rejected by Gatekeeper"_s},
        // Only an assessment that ended on its own judged the app.
        {"crashed after saying accepted", path,
         ShellResult{.stderr = path + u": accepted\nsource=Developer ID"_s, .exitCode = -1, .signal = SIGSEGV},
         u"not checked: The command was ended by SIGSEGV: "_s + path + u": accepted source=Developer ID"_s},
        {"failed without an assessment", path, said(u"spctl: internal error"_s, 1),
         u"not checked: spctl: internal error"_s},
        {"could not be run", path, ShellResult{.exitCode = 127},
         u"not checked: The command could not be run (exit code 127)."_s},
        {"a name that reads approved", u"/Applications/App Store source=Apple.app"_s,
         said(u"/Applications/App Store source=Apple.app: rejected"_s), u"rejected by Gatekeeper"_s},
        {"a name that reads unsigned", u"/Applications/code object is not signed.app"_s,
         said(u"/Applications/code object is not signed.app: accepted\nsource=Developer ID"_s, 0), u"not notarized"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(SecurityTasks::auditVerdict(c.result, c.path), c.verdict);
    }
}

TEST(AppsAudit, FlaggedAppsAreListedInListOrderWhateverTheCompletionOrder)
{
    QStringList apps;
    // Zero-padded to two digits, so App04 sorts before App31 as text too.
    for (int i = 0; i < 40; ++i)
        apps.append(u"/Applications/App%1.app"_s.arg(i, 2, 10, QChar(u'0')));
    // The assessments run on several threads, so the shared generator is used under a lock.
    std::mutex randomLock;
    // A fixed seed gives the same pauses of 0 to 4 ms in each run, so that completions come in
    // mixed order.
    std::mt19937 random(7);
    const auto assess = [&](const QString& path) {
        int pause = 0;
        {
            const std::lock_guard lock(randomLock);
            pause = int(random() % 5);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        if (path.endsWith(u"App31.app"_s))
            return ShellResult{.stderr = path + u": rejected"_s, .exitCode = 3};
        if (path.endsWith(u"App04.app"_s))
            return ShellResult{.stderr = path + u": code object is not signed at all"_s, .exitCode = 3};
        return ShellResult{.stderr = path + u": accepted\nsource=Notarized Developer ID"_s, .exitCode = 0};
    };
    // Flagged apps follow the list order whatever order their checks finished in, and each is
    // shown by its bundle name only.
    EXPECT_EQ(SecurityTasks::quarantineAuditReport(apps, assess),
              u"2 of 40 apps need attention:\nApp04.app — unsigned\nApp31.app — rejected by Gatekeeper"_s);
    // An empty list still gives the all-clear sentence, with a count of 0.
    EXPECT_EQ(SecurityTasks::quarantineAuditReport({}, assess),
              u"All 0 apps are signed and notarized (or from the App Store)."_s);
}

// A bundle's name is outside text: one holding a line feed and terminal sequences stays on its own row, written
// out, and cannot forge a second row; a backslash in a name is told apart from an escape.
TEST(AppsAudit, ABundleNameIsOneRowWithItsControlCharactersWrittenOut)
{
    // The first name holds line feeds and text that looks like another row, the second terminal
    // escape sequences and a bell, the third a real backslash followed by "x1B".
    const QStringList apps = {u"/Applications/Evil\nFake.app — unsigned\nEvil.app"_s,
                              u"/Applications/\x1b]0;owned\a\x1b[2JTitle.app"_s, u"/Applications/C:\\x1B.app"_s};
    const auto assess = [](const QString& path) { return ShellResult{.stderr = path + u": rejected"_s, .exitCode = 3}; };
    const QString report = SecurityTasks::quarantineAuditReport(apps, assess);
    // Line feeds, ESC and BEL are written out as \n, \x1B and \x07, and a real backslash is
    // doubled, so the third name cannot be read as an escape.
    EXPECT_EQ(report.toStdString(), "3 of 3 apps need attention:\n"
                                    "Evil\\nFake.app — unsigned\\nEvil.app — rejected by Gatekeeper\n"
                                    "\\x1B]0;owned\\x07\\x1B[2JTitle.app — rejected by Gatekeeper\n"
                                    "C:\\\\x1B.app — rejected by Gatekeeper");
}

TEST_F(SecurityTasksTest, AuditRunsAtMostSixAssessmentsAtOnce)
{
    FakeSystemRoot mac;
    // Every assessment appends its start and end here, so the log gives the order of starts and
    // ends across processes.
    const QString events = mac.root() + u"/events"_s;
    for (int i = 0; i < 10; ++i)
        makeFolder(mac.physical(u"/Applications/App%1.app"_s.arg(i)));
    // No .app suffix, so not listed.
    makeFolder(mac.physical(u"/Applications/NotAnApp"_s));
    // The user's own Applications folder is searched too; readme.txt there is not listed.
    writeContent(PathUtil::home() + u"/Applications/Mine.app/Contents/Info.plist"_s, "x");
    writeContent(PathUtil::home() + u"/Applications/readme.txt"_s, "x");
    // Each assessment holds on until as many as may run at once have started (ten seconds at most),
    // however slowly they are started, and then for a second in which a further one would start.
    const QString assessment =
        u"echo start >> '%1'; w=0; while [ $(grep -c start '%1') -lt %2 ] && [ $w -lt 1000 ]; do sleep 0.01; "
        u"w=$((w+1)); done; sleep 1; echo end >> '%1'"_s.arg(events)
            .arg(SecurityTasks::kAuditConcurrency);
    // The default answer runs the script and prints nothing, exiting 0, which reads as "not
    // notarized". For App3, called with these exact arguments, it runs the script and also prints
    // a rejection.
    mac.tool(u"/usr/sbin/spctl"_s)
        .runs(assessment)
        .when({u"-a"_s, u"-t"_s, u"exec"_s, u"-vv"_s, u"/Applications/App3.app"_s})
        .runs(assessment)
        .printsError("/Applications/App3.app: rejected\n");

    const QStringList apps = SecurityTasks::applicationList();
    ASSERT_EQ(apps.size(), 11);
    // The home folder's apps come after those of /Applications.
    EXPECT_EQ(apps.last(), PathUtil::home() + u"/Applications/Mine.app"_s);
    EXPECT_EQ(
        SecurityTasks::quarantineAuditReport(), u"11 of 11 apps need attention:\n"_s + [&] {
            QStringList lines;
            for (const QString& app : apps)
                if (!app.endsWith(u"App3.app"_s))
                    lines.append(app.section(u'/', -1) + u" — not notarized"_s);
                else
                    lines.append(u"App3.app — rejected by Gatekeeper"_s);
            return lines.join(u'\n');
        }());

    QFile log(events);
    ASSERT_TRUE(log.open(QIODevice::ReadOnly));
    const QList<QByteArray> lines = log.readAll().split('\n');
    // Walks the log counting apps running at once; most records the peak, and endsBeforeSeventh
    // records how many had ended when the seventh started.
    int running = 0;
    int most = 0;
    int starts = 0;
    int endsBeforeSeventh = -1;
    int ends = 0;
    for (const QByteArray& line : lines) {
        if (line == "start") {
            ++starts;
            most = std::max(most, ++running);
            if (starts == SecurityTasks::kAuditConcurrency + 1)
                endsBeforeSeventh = ends;
        } else if (line == "end") {
            --running;
            ++ends;
        }
    }
    // All eleven apps were assessed, never more than six at once, and the seventh started only
    // after one had ended.
    EXPECT_EQ(starts, 11);
    EXPECT_EQ(most, 6);
    EXPECT_GE(endsBeforeSeventh, 1);
}

TEST(AppsAudit, CancellingStopsTheRunningChecksAndStartsNoMore)
{
    QStringList apps;
    for (int i = 0; i < 10; ++i)
        apps.append(u"/Applications/App%1.app"_s.arg(i));
    std::atomic<int> started = 0;
    // Each check blocks until the audit is cancelled, then reports itself cancelled.
    const auto assess = [&started](const QString&) {
        ++started;
        while (!isCancelled())
            std::this_thread::sleep_for(1ms);
        return ShellResult{.exitCode = -1, .cancelled = true};
    };
    DetachedTask<QString> audit =
        detached(TaskPriority::UserInitiated, [&] { return SecurityTasks::quarantineAuditReport(apps, assess); });
    const auto limit = std::chrono::steady_clock::now() + 10s;
    // Waits up to ten seconds for six checks to be running.
    while (started < 6 && std::chrono::steady_clock::now() < limit)
        std::this_thread::sleep_for(1ms);
    // Six, not ten: the other four wait for a free slot.
    ASSERT_EQ(started, 6);
    audit.cancel();
    const QString report = audit.result();
    // Still six after cancelling: no queued check started.
    EXPECT_EQ(started, 6);
    // The one result taken before the stop was seen is kept; the others are dropped.
    EXPECT_TRUE(report.startsWith(u"1 of 10 apps need attention:\nApp"_s)) << report.toStdString();
    EXPECT_TRUE(report.endsWith(u".app — not checked: Cancelled."_s)) << report.toStdString();
}

} // namespace
