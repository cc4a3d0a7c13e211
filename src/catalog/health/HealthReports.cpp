// The three read-only reports of the System Health category: the startup volume's verification, what
// macOS knows about the disk, and the machine at a glance.

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <tuple>
#include <utility>

#include <QDateTime>
#include <QLocale>
#include <QRegularExpression>
#include <QTimeZone>

#include "catalog/health/SystemHealthTasks.h"
#include "core/builders/TB.h"
#include "core/privilege/PrivilegeBroker.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/HostStatistics.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::SystemHealthTasks::Reports {

namespace {

using ShellRunner::Timeout;

const QString kDiskutil = u"/usr/sbin/diskutil"_s;
const QString kSystemProfiler = u"/usr/sbin/system_profiler"_s;

// The startup disk's description lines worth showing, by their beginning (no colon needed).
const std::array<QStringView, 13> kDiskKeys = {
    u"Device Identifier",
    u"Device Node",
    u"Volume Name",
    u"File System Personality",
    u"SMART Status",
    u"Solid State",
    u"Disk Size",
    u"Container Total Space",
    u"Container Free Space",
    u"Device Location",
    u"Removable Media",
    u"Encrypted",
    u"FileVault",
};

const std::array<QStringView, 5> kControllerPrefixes = {u"Model", u"Capacity", u"S.M.A.R.T.", u"Link Width",
                                                        u"Link Speed"};

const std::array<QStringView, 8> kHardwareKeys = {
    u"Model Name", u"Model Identifier", u"Chip",          u"Processor Name", u"Total Number of Cores",
    u"Memory",     u"Serial Number",    u"Hardware UUID",
};

const std::array<QStringView, 6> kBatteryKeys = {u"Cycle Count", u"Condition",     u"Maximum Capacity",
                                                 u"Charging",    u"Fully Charged", u"State of Charge (%)"};

const std::array<QStringView, 4> kThermalStateNames = {u"nominal", u"fair", u"serious", u"critical"};

// The kernel extensions listed by name; the count line counts them all.
constexpr qsizetype kShownExtensions = 20;

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Spaces and tabs off both ends; line breaks and other white space stay.
QString trimBlanks(const QString& text)
{
    qsizetype begin = 0;
    qsizetype end = text.size();
    while (begin < end && isBlank(text[begin]))
        ++begin;
    while (end > begin && isBlank(text[end - 1]))
        --end;
    return text.sliced(begin, end - begin);
}

// The non-empty pieces of a tool's output between line feeds, each trimmed of spaces and tabs, as text to show:
// what would act on a terminal or a label is escaped here, where the report takes the tool's words in.
QStringList trimmedLines(const QString& output)
{
    QStringList lines;
    for (const QString& piece : output.split(u'\n', Qt::SkipEmptyParts))
        lines.append(VisibleText::ofLines(trimBlanks(piece)));
    return lines;
}

template <size_t N> bool startsWithAny(const QString& line, const std::array<QStringView, N>& prefixes)
{
    return std::any_of(prefixes.cbegin(), prefixes.cend(),
                       [&line](QStringView prefix) { return line.startsWith(prefix); });
}

// A heading of system_profiler's outline: one word ending in a colon ("NVMExpress:", "Apple:").
bool isOneWordHeading(const QString& line)
{
    return line.endsWith(u':') && !line.contains(u' ');
}

// For each key in list order, the first line that begins with the key and a colon.
template <size_t N> QStringList linesByKey(const QStringList& lines, const std::array<QStringView, N>& keys)
{
    QStringList found;
    for (QStringView key : keys) {
        const QString prefix = key.toString() + u':';
        const auto line =
            std::find_if(lines.cbegin(), lines.cend(), [&prefix](const QString& l) { return l.startsWith(prefix); });
        if (line != lines.cend())
            found.append(*line);
    }
    return found;
}

// The boot moment in kern.boottime's "{ sec = 1709543700, usec = 0 } ..." form: the first
// "sec = <digits>" decides. Nothing when there is none or it names no representable moment.
std::optional<QDateTime> bootTime(const QString& output)
{
    static const QRegularExpression seconds(u"sec = (\\d+)"_s);
    const QRegularExpressionMatch match = seconds.match(output);
    if (!match.hasMatch())
        return std::nullopt;
    bool ok = false;
    const double value = trimBlanks(match.captured(0).section(u'=', -1)).toDouble(&ok);
    // Milliseconds since 1970 must fit in 64 bits.
    if (!ok || !std::isfinite(value) || std::abs(value) > 9.0e15)
        return std::nullopt;
    const QDateTime moment = QDateTime::fromMSecsSinceEpoch(qint64(value * 1000.0), QTimeZone::utc());
    if (!moment.isValid())
        return std::nullopt;
    return moment;
}

// A moment in the user's locale and time zone: the medium date style and the short time style.
QString mediumDateShortTime(const QDateTime& moment)
{
    const QDateTime local = moment.toLocalTime();
    return TB::formatDate(local) + u", "_s + QLocale().toString(local.time(), QLocale::ShortFormat);
}

} // namespace

QString verifyDisk()
{
    const ShellResult result = PrivilegeBroker::shared()->run(kDiskutil, {u"verifyVolume"_s, u"/"_s}, 600.0);
    // A failed verification prints its reason: that is the report whatever the exit code.
    const QString output = result.output();
    return VisibleText::ofLines(output.isEmpty() ? result.failureDescription() : output);
}

QString diskInfo()
{
    QStringList report = {u"Startup volume"_s};
    const ShellResult disk = ShellRunner::run(kDiskutil, {u"info"_s, u"/"_s}, Timeout(30.0));
    for (const QString& line : trimmedLines(disk.stdout)) {
        if (startsWithAny(line, kDiskKeys))
            report.append(line);
    }
    const bool diskRead = report.size() > 1;

    report.append(QString());
    report.append(u"NVMe"_s);
    const qsizetype nvmeFrom = report.size();
    const ShellResult nvme =
        ShellRunner::run(kSystemProfiler, {u"SPNVMeDataType"_s, u"-detailLevel"_s, u"mini"_s}, Timeout(60.0));
    for (const QString& line : trimmedLines(nvme.stdout)) {
        if (startsWithAny(line, kControllerPrefixes) || isOneWordHeading(line))
            report.append(line);
    }
    const bool nvmeRead = report.size() > nvmeFrom;
    // A tool that failed and gave none of its lines, or was stopped, is said so: its lines are missing for that
    // reason, not for want of a disk or a controller. One that failed after printing its description answered; one
    // that is not installed has no lines to give.
    for (const auto& [command, result, read] : {std::tuple{u"diskutil info"_s, disk, diskRead},
                                                std::tuple{u"system_profiler SPNVMeDataType"_s, nvme, nvmeRead}}) {
        if (ShellRunner::notInstalled(result) || (read && !result.timedOut && !result.cancelled))
            continue;
        if (const std::optional<QString> failed = ShellRunner::noAnswer(command, result))
            report.append(*failed);
    }
    return report.join(u'\n');
}

QString system()
{
    QStringList report;

    const ShellResult hardware =
        ShellRunner::run(kSystemProfiler, {u"SPHardwareDataType"_s, u"-detailLevel"_s, u"mini"_s}, Timeout(60.0));
    report.append(linesByKey(trimmedLines(hardware.stdout), kHardwareKeys));

    const ShellResult version = ShellRunner::run(u"/usr/bin/sw_vers"_s, {}, Timeout(10.0));
    report.append(trimmedLines(version.stdout));

    const ShellResult uptimeResult = ShellRunner::run(u"/usr/bin/uptime"_s, {}, Timeout(10.0));
    const QString uptime = VisibleText::ofLines(uptimeResult.stdout.trimmed());
    if (!uptime.isEmpty())
        report.append(u"Uptime: "_s + uptime);

    // A boot time that could not be read adds no line and nothing in its place: not every system answers this
    // query, and no other line of the report rests on it.
    const ShellResult boot = ShellRunner::run(u"/usr/sbin/sysctl"_s, {u"-n"_s, u"kern.boottime"_s}, Timeout(10.0));
    if (const std::optional<QDateTime> booted = bootTime(boot.stdout))
        report.append(u"Last boot: "_s + mediumDateShortTime(*booted));

    const ShellResult power =
        ShellRunner::run(kSystemProfiler, {u"SPPowerDataType"_s, u"-detailLevel"_s, u"mini"_s}, Timeout(60.0));
    for (const QString& line : linesByKey(trimmedLines(power.stdout), kBatteryKeys))
        report.append(u"Battery "_s + line);

    const int thermal = std::clamp(static_cast<int>(HostStatistics::shared()->thermalState()), 0, 3);
    report.append(u"Thermal state: "_s + kThermalStateNames[size_t(thermal)].toString());

    const ShellResult kexts = ShellRunner::run(
        u"/usr/bin/kmutil"_s, {u"showloaded"_s, u"--no-kernel-components"_s, u"--list-only"_s}, Timeout(30.0));
    QStringList thirdParty;
    for (const QString& line : kexts.stdout.split(u'\n', Qt::SkipEmptyParts)) {
        // Column headings have no dotted identifier; Apple's own extensions are not listed.
        if (!line.contains(u"com.apple.") && line.contains(u'.'))
            thirdParty.append(line);
    }
    // No list read is no count of none.
    if (const std::optional<QString> failed = ShellRunner::noAnswer(u"kmutil showloaded"_s, kexts);
        failed && thirdParty.isEmpty())
        report.append(u"Third-party kernel extensions loaded: unknown; "_s + *failed);
    else
        report.append(u"Third-party kernel extensions loaded: "_s + QString::number(thirdParty.size()));
    for (const QString& line : thirdParty.first(std::min(thirdParty.size(), kShownExtensions)))
        report.append(u"  "_s + VisibleText::ofLines(trimBlanks(line)));

    // The other tools' lines are missing when they gave nothing to read: said so, with why.
    const std::pair<QString, ShellResult> others[] = {{u"system_profiler SPHardwareDataType"_s, hardware},
                                                      {u"sw_vers"_s, version},
                                                      {u"uptime"_s, uptimeResult},
                                                      {u"system_profiler SPPowerDataType"_s, power}};
    for (const auto& [command, result] : others) {
        if (ShellRunner::notInstalled(result))
            continue; // a tool that is not there has no line to give
        if (const std::optional<QString> failed = ShellRunner::noAnswer(command, result))
            report.append(*failed);
    }
    return report.join(u'\n');
}

} // namespace quillar::SystemHealthTasks::Reports
