// The thirteen-line overview of the machine's protections, read from eleven system tools.

#include "catalog/security/SecurityTasks.h"

#include <functional>
#include <optional>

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

QString trimmedOut(const ShellResult& result)
{
    return result.stdout.trimmed();
}

// launchd lists a running service as `"label" => enabled`; nothing looser counts.
bool serviceEnabled(const QString& listing, const QString& label)
{
    return listing.contains(u'"' + label + u"\" => enabled"_s);
}

// spctl --status says "assessments disabled" with exit 1 when Gatekeeper is off.
bool assessmentsDisabled(const ShellResult& result)
{
    return result.endedWith(1) && result.stdout.contains(u"assessments disabled"_s);
}

// What a tool said for the overview: its run when it answered; otherwise none, and why.
struct Answer {
    std::optional<ShellResult> run;
    QString unknown; // "unknown (<command> did not answer: …)"
};

} // namespace

// Every line's state comes from its tool's own answer: a run that ended by itself with exit code 0, or the one
// other end that tool gives for the state (defaults' key that is not set, spctl's disabled assessments). A tool
// that failed in any other way, crashed, could not be run or was stopped said nothing: its lines say "unknown" and
// why, and the run is named as left out. A tool that is not installed says so in place of the state.
QString overviewReport(const CommandRunner& runTool)
{
    QStringList lines;
    const auto ask = [&runTool](const QString& executable, const QStringList& arguments,
                                bool (*otherAnswer)(const ShellResult&) = nullptr) {
        const ShellResult result = runTool(executable, arguments);
        if (result.succeeded() || (otherAnswer && otherAnswer(result)))
            return Answer{result, QString()};
        const QString command = executable.section(u'/', -1) + u' ' + arguments.join(u' ');
        return Answer{std::nullopt, u"unknown ("_s + ShellRunner::noAnswer(command, result).value_or(QString()) + u')'};
    };
    // "<label>: <state>", the state the answer gives, or why there is none.
    const auto add = [&lines](const QString& label, const Answer& answer,
                              const std::function<QString(const ShellResult&)>& state) {
        lines.append(label + u": "_s + (answer.run ? state(*answer.run) : answer.unknown));
    };

    add(u"FileVault"_s, ask(u"/usr/bin/fdesetup"_s, {u"status"_s}), [](const ShellResult& r) {
        return r.output().contains(u"On"_s) ? u"ON"_s : u"OFF — turn it on in System Settings → Privacy & Security"_s;
    });
    add(u"System Integrity Protection"_s, ask(u"/usr/bin/csrutil"_s, {u"status"_s}), [](const ShellResult& r) {
        return r.output().contains(u"enabled"_s) ? u"enabled"_s
                                                 : u"DISABLED — re-enable from Recovery (csrutil enable)"_s;
    });
    add(u"Gatekeeper"_s, ask(u"/usr/sbin/spctl"_s, {u"--status"_s}, assessmentsDisabled), [](const ShellResult& r) {
        return r.succeeded() && r.output().contains(u"enabled"_s) ? u"enabled"_s
                                                                  : u"DISABLED — run: sudo spctl --master-enable"_s;
    });
    add(u"Application firewall"_s, ask(kFirewall, {u"--getglobalstate"_s}), [](const ShellResult& r) {
        const QString state = r.output().toLower();
        return state.contains(u"enabled"_s) && !state.contains(u"disabled"_s)
                   ? u"on"_s
                   : u"OFF — System Settings → Network → Firewall"_s;
    });
    add(u"Stealth mode"_s, ask(kFirewall, {u"--getstealthmode"_s}),
        [](const ShellResult& r) { return r.output().toLower().contains(u" is on"_s) ? u"on"_s : u"off"_s; });
    add(u"Automatic login"_s, ask(kDefaults, {u"read"_s, kLoginWindow, u"autoLoginUser"_s}, ShellRunner::keyNotSet),
        [](const ShellResult& r) {
            return r.succeeded() ? u"ON for "_s + trimmedOut(r) + u" — disable in Users & Groups"_s : u"off"_s;
        });
    add(u"Guest account"_s, ask(kDefaults, {u"read"_s, kLoginWindow, u"GuestEnabled"_s}, ShellRunner::keyNotSet),
        [](const ShellResult& r) { return r.succeeded() && trimmedOut(r) == u"1" ? u"enabled"_s : u"disabled"_s; });
    // A key that is not set counts as on: only an explicit 0 turns these off.
    const auto update = [](const ShellResult& r) {
        return r.succeeded() && trimmedOut(r) == u"0" ? kUpdateRemedy : u"on"_s;
    };
    add(u"Automatic update checks"_s,
        ask(kDefaults, {u"read"_s, kSoftwareUpdate, u"AutomaticCheckEnabled"_s}, ShellRunner::keyNotSet), update);
    add(u"Install security responses automatically"_s,
        ask(kDefaults, {u"read"_s, kSoftwareUpdate, u"CriticalUpdateInstall"_s}, ShellRunner::keyNotSet), update);

    // One listing serves three lines: without it none of them is known.
    const Answer services = ask(u"/bin/launchctl"_s, {u"print-disabled"_s, u"system"_s});
    add(u"Remote Login (SSH)"_s, services, [](const ShellResult& r) {
        return serviceEnabled(r.stdout, u"com.openssh.sshd"_s) ? kSharingRemedy : u"off"_s;
    });
    add(u"Screen Sharing"_s, services, [](const ShellResult& r) {
        return serviceEnabled(r.stdout, u"com.apple.screensharing"_s) ? kSharingRemedy : u"off"_s;
    });
    add(u"Remote Management"_s, services, [](const ShellResult& r) {
        return serviceEnabled(r.stdout, u"com.apple.RemoteDesktop.agent"_s) ? u"ON"_s : u"off"_s;
    });

    add(u"macOS"_s, ask(u"/usr/bin/sw_vers"_s, {u"-productVersion"_s}), trimmedOut);
    return lines.join(u'\n');
}

QString overviewReport()
{
    return overviewReport([](const QString& executable, const QStringList& arguments) {
        return ShellRunner::run(executable, arguments, kOverviewTimeout);
    });
}

} // namespace quillar::SecurityTasks
