// The thirteen-line overview of the machine's protections, read from eleven system tools.

#include "catalog/security/SecurityTasks.h"
#include "core/shell/ShellRunner.h"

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

QString overviewReport(const CommandRunner& run)
{
    QStringList lines;

    const QString fileVault = run(u"/usr/bin/fdesetup"_s, {u"status"_s}).output();
    lines.append(u"FileVault: "_s + (fileVault.contains(u"On"_s)
                                         ? u"ON"_s
                                         : u"OFF — turn it on in System Settings → Privacy & Security"_s));

    const QString sip = run(u"/usr/bin/csrutil"_s, {u"status"_s}).output();
    lines.append(u"System Integrity Protection: "_s + (sip.contains(u"enabled"_s)
                                                           ? u"enabled"_s
                                                           : u"DISABLED — re-enable from Recovery (csrutil enable)"_s));

    const QString gatekeeper = run(u"/usr/sbin/spctl"_s, {u"--status"_s}).output();
    lines.append(u"Gatekeeper: "_s +
                 (gatekeeper.contains(u"enabled"_s) ? u"enabled"_s : u"DISABLED — run: sudo spctl --master-enable"_s));

    const QString firewall = run(kFirewall, {u"--getglobalstate"_s}).output().toLower();
    const bool firewallOn = firewall.contains(u"enabled"_s) && !firewall.contains(u"disabled"_s);
    lines.append(u"Application firewall: "_s +
                 (firewallOn ? u"on"_s : u"OFF — System Settings → Network → Firewall"_s));

    const QString stealth = run(kFirewall, {u"--getstealthmode"_s}).output().toLower();
    lines.append(u"Stealth mode: "_s + (stealth.contains(u" is on"_s) ? u"on"_s : u"off"_s));

    const ShellResult autoLogin = run(kDefaults, {u"read"_s, kLoginWindow, u"autoLoginUser"_s});
    lines.append(
        u"Automatic login: "_s +
        (succeeded(autoLogin) ? u"ON for "_s + trimmedOut(autoLogin) + u" — disable in Users & Groups"_s : u"off"_s));

    const ShellResult guest = run(kDefaults, {u"read"_s, kLoginWindow, u"GuestEnabled"_s});
    lines.append(u"Guest account: "_s + (trimmedOut(guest) == u"1" ? u"enabled"_s : u"disabled"_s));

    // A missing or unreadable key counts as on: only an explicit 0 turns these off.
    const ShellResult checks = run(kDefaults, {u"read"_s, kSoftwareUpdate, u"AutomaticCheckEnabled"_s});
    lines.append(u"Automatic update checks: "_s + (trimmedOut(checks) == u"0" ? kUpdateRemedy : u"on"_s));
    const ShellResult responses = run(kDefaults, {u"read"_s, kSoftwareUpdate, u"CriticalUpdateInstall"_s});
    lines.append(u"Install security responses automatically: "_s +
                 (trimmedOut(responses) == u"0" ? kUpdateRemedy : u"on"_s));

    const QString services = run(u"/bin/launchctl"_s, {u"print-disabled"_s, u"system"_s}).stdout;
    lines.append(u"Remote Login (SSH): "_s +
                 (serviceEnabled(services, u"com.openssh.sshd"_s) ? kSharingRemedy : u"off"_s));
    lines.append(u"Screen Sharing: "_s +
                 (serviceEnabled(services, u"com.apple.screensharing"_s) ? kSharingRemedy : u"off"_s));
    lines.append(u"Remote Management: "_s +
                 (serviceEnabled(services, u"com.apple.RemoteDesktop.agent"_s) ? u"ON"_s : u"off"_s));

    lines.append(u"macOS: "_s + trimmedOut(run(u"/usr/bin/sw_vers"_s, {u"-productVersion"_s})));
    return lines.join(u'\n');
}

QString overviewReport()
{
    return overviewReport([](const QString& executable, const QStringList& arguments) {
        return ShellRunner::run(executable, arguments, kOverviewTimeout);
    });
}

} // namespace quillar::SecurityTasks
