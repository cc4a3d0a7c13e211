// The thirteen-line overview of the machine's protections, read from eleven system tools.

#include "catalog/security/SecurityTasks.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"

using namespace Qt::StringLiterals;

namespace quillar::SecurityTasks {

namespace {

constexpr ShellRunner::Timeout kOverviewTimeout{10.0};

const QString kFirewall = u"/usr/libexec/ApplicationFirewall/socketfilterfw"_s;
const QString kDefaults = u"/usr/bin/defaults"_s;
const QString kLoginWindow = u"/Library/Preferences/com.apple.loginwindow"_s;
const QString kSoftwareUpdate = u"/Library/Preferences/com.apple.SoftwareUpdate"_s;
const QString kUpdateRemedy = u"OFF — System Settings → General → Software Update"_s;
const QString kSharingRemedy = u"ON — System Settings → General → Sharing"_s;

bool succeeded(const ShellResult& result)
{
    return result.exitCode == 0 && !result.cancelled && !result.timedOut;
}

QString trimmedOut(const ShellResult& result)
{
    return result.stdout.trimmed();
}

// launchd lists a running service as `"label" => enabled`; nothing looser counts.
bool serviceEnabled(const QString& listing, const QString& label)
{
    return listing.contains(u'"' + label + u"\" => enabled"_s);
}

} // namespace

QString overviewReport(const CommandRunner& runTool)
{
    QStringList lines;
    // A tool stopped at its time-out said nothing: its line says so, in place of a state it would have been
    // taken for ("off", "disabled").
    QStringList notAnswered;
    const auto run = [&runTool, &notAnswered](const QString& executable, const QStringList& arguments) {
        const ShellResult result = runTool(executable, arguments);
        if (result.timedOut || result.cancelled) {
            const QString command = executable.section(u'/', -1) + u' ' + arguments.join(u' ');
            notAnswered.append(ShellRunner::noAnswer(command, result).value_or(QString()));
        }
        return result;
    };
    // "<label>: <state>", the state as the tool's answer gives it, or "unknown" when a tool asked for it since
    // `since` (a count of notAnswered) did not answer.
    const auto add = [&lines, &notAnswered](const QString& label, qsizetype since, const QString& answered) {
        lines.append(label + u": "_s +
                     (notAnswered.size() > since ? u"unknown ("_s + notAnswered.last() + u')' : answered));
    };
    qsizetype since = notAnswered.size();

    const QString fileVault = run(u"/usr/bin/fdesetup"_s, {u"status"_s}).output();
    add(u"FileVault"_s, since,
        fileVault.contains(u"On"_s) ? u"ON"_s : u"OFF — turn it on in System Settings → Privacy & Security"_s);

    since = notAnswered.size();
    const QString sip = run(u"/usr/bin/csrutil"_s, {u"status"_s}).output();
    add(u"System Integrity Protection"_s, since,
        sip.contains(u"enabled"_s) ? u"enabled"_s : u"DISABLED — re-enable from Recovery (csrutil enable)"_s);

    since = notAnswered.size();
    const QString gatekeeper = run(u"/usr/sbin/spctl"_s, {u"--status"_s}).output();
    add(u"Gatekeeper"_s, since,
        gatekeeper.contains(u"enabled"_s) ? u"enabled"_s : u"DISABLED — run: sudo spctl --master-enable"_s);

    since = notAnswered.size();
    const QString firewall = run(kFirewall, {u"--getglobalstate"_s}).output().toLower();
    const bool firewallOn = firewall.contains(u"enabled"_s) && !firewall.contains(u"disabled"_s);
    add(u"Application firewall"_s, since, firewallOn ? u"on"_s : u"OFF — System Settings → Network → Firewall"_s);

    since = notAnswered.size();
    const QString stealth = run(kFirewall, {u"--getstealthmode"_s}).output().toLower();
    add(u"Stealth mode"_s, since, stealth.contains(u" is on"_s) ? u"on"_s : u"off"_s);

    since = notAnswered.size();
    const ShellResult autoLogin = run(kDefaults, {u"read"_s, kLoginWindow, u"autoLoginUser"_s});
    add(u"Automatic login"_s, since,
        succeeded(autoLogin) ? u"ON for "_s + trimmedOut(autoLogin) + u" — disable in Users & Groups"_s : u"off"_s);

    since = notAnswered.size();
    const ShellResult guest = run(kDefaults, {u"read"_s, kLoginWindow, u"GuestEnabled"_s});
    add(u"Guest account"_s, since, trimmedOut(guest) == u"1" ? u"enabled"_s : u"disabled"_s);

    // A missing or unreadable key counts as on: only an explicit 0 turns these off.
    since = notAnswered.size();
    const ShellResult checks = run(kDefaults, {u"read"_s, kSoftwareUpdate, u"AutomaticCheckEnabled"_s});
    add(u"Automatic update checks"_s, since, trimmedOut(checks) == u"0" ? kUpdateRemedy : u"on"_s);
    since = notAnswered.size();
    const ShellResult responses = run(kDefaults, {u"read"_s, kSoftwareUpdate, u"CriticalUpdateInstall"_s});
    add(u"Install security responses automatically"_s, since, trimmedOut(responses) == u"0" ? kUpdateRemedy : u"on"_s);

    since = notAnswered.size();
    const QString services = run(u"/bin/launchctl"_s, {u"print-disabled"_s, u"system"_s}).stdout;
    add(u"Remote Login (SSH)"_s, since, serviceEnabled(services, u"com.openssh.sshd"_s) ? kSharingRemedy : u"off"_s);
    add(u"Screen Sharing"_s, since, serviceEnabled(services, u"com.apple.screensharing"_s) ? kSharingRemedy : u"off"_s);
    add(u"Remote Management"_s, since,
        serviceEnabled(services, u"com.apple.RemoteDesktop.agent"_s) ? u"ON"_s : u"off"_s);

    since = notAnswered.size();
    const QString version = trimmedOut(run(u"/usr/bin/sw_vers"_s, {u"-productVersion"_s}));
    add(u"macOS"_s, since, version);
    return lines.join(u'\n');
}

QString overviewReport()
{
    return overviewReport([](const QString& executable, const QStringList& arguments) {
        return ShellRunner::run(executable, arguments, kOverviewTimeout);
    });
}

} // namespace quillar::SecurityTasks
