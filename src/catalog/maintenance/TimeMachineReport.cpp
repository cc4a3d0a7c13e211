#include "catalog/maintenance/TimeMachineReport.h"

#include <QRegularExpression>
#include <QStringList>

#include "catalog/maintenance/MaintenanceTasks.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::MaintenanceTasks {

namespace {

const QString kTmutil = u"/usr/bin/tmutil"_s;
const QString kDefaults = u"/usr/bin/defaults"_s;
const QString kTimeMachinePreferences = u"/Library/Preferences/com.apple.TimeMachine"_s;

// How many exclusions the report lists; the heading still counts them all.
constexpr qsizetype kListedExclusions = 30;

bool succeeded(const ShellResult& result)
{
    return result.exitCode == 0 && !result.cancelled && !result.timedOut;
}

// The entries of a property-list array as defaults prints it: one per line, indented, quoted and
// comma-terminated, between bracket lines. Only absolute paths count.
QStringList excludedPaths(const QString& printed)
{
    QStringList paths;
    const QStringList lines = printed.split(u'\n', Qt::SkipEmptyParts);
    for (const QString& line : lines) {
        qsizetype start = 0;
        qsizetype end = line.size();
        auto isPadding = [](QChar c) { return c == u' ' || c == u',' || c == u'"'; };
        while (start < end && isPadding(line[start]))
            ++start;
        while (end > start && isPadding(line[end - 1]))
            --end;
        const QString entry = line.mid(start, end - start);
        if (entry.startsWith(u'/'))
            paths.append(entry);
    }
    return paths;
}

QString autoBackupWord(const ShellResult& result)
{
    const QString value = result.stdout.trimmed();
    if (value == u"1"_s)
        return u"on"_s;
    if (value == u"0"_s)
        return u"OFF"_s;
    return u"unknown"_s;
}

} // namespace

TimeMachineReadings readTimeMachine()
{
    using ShellRunner::Timeout;
    TimeMachineReadings readings;
    readings.destinations = ShellRunner::run(kTmutil, {u"destinationinfo"_s}, Timeout(20));
    readings.latestBackup = ShellRunner::run(kTmutil, {u"latestbackup"_s}, Timeout(30));
    readings.status = ShellRunner::run(kTmutil, {u"status"_s}, Timeout(10));
    readings.autoBackup =
        ShellRunner::run(kDefaults, {u"read"_s, kTimeMachinePreferences, u"AutoBackup"_s}, Timeout(10));
    readings.snapshots = listSnapshots(&readings.snapshotsUnknown).size();
    readings.exclusions =
        ShellRunner::run(kDefaults, {u"read"_s, kTimeMachinePreferences, u"ExcludeByPath"_s}, Timeout(10));
    return readings;
}

QString timeMachineReport(const TimeMachineReadings& readings)
{
    QStringList lines;

    // A tool stopped at its time-out said nothing: what it would have told is not guessed. (An error exit is
    // tmutil's answer: no destination, no backup.)
    const auto stopped = [](const QString& command, const ShellResult& result) -> std::optional<QString> {
        if (!result.timedOut && !result.cancelled)
            return std::nullopt;
        return ShellRunner::noAnswer(command, result);
    };

    const QString destinations = readings.destinations.output();
    if (const std::optional<QString> failed = stopped(u"tmutil destinationinfo"_s, readings.destinations))
        lines.append(*failed);
    else
        lines.append(destinations.contains(u"No destinations"_s) ? u"No Time Machine destination configured."_s
                                                                 : VisibleText::ofLines(destinations));

    const ShellResult& latest = readings.latestBackup;
    if (const std::optional<QString> failed = stopped(u"tmutil latestbackup"_s, latest))
        lines.append(u"Latest backup: unknown; "_s + *failed);
    else
        lines.append(u"Latest backup: "_s + (succeeded(latest) && !latest.stdout.isEmpty()
                                                 ? VisibleText::of(latest.stdout.trimmed())
                                                 : u"none available (destination not mounted or never backed up)"_s));

    static const QRegularExpression running(u"Running = (\\d)"_s);
    const QRegularExpressionMatch match = running.match(readings.status.stdout);
    if (match.hasMatch())
        lines.append(u"Backup running now: "_s + (match.captured(0).endsWith(u'1') ? u"yes"_s : u"no"_s));

    lines.append(u"Automatic backups: "_s + autoBackupWord(readings.autoBackup));
    if (const std::optional<QString> failed = stopped(u"tmutil status"_s, readings.status))
        lines.append(*failed);
    if (const std::optional<QString> failed = stopped(u"defaults read AutoBackup"_s, readings.autoBackup))
        lines.append(*failed);
    lines.append(u"Local snapshots on this disk: "_s + (readings.snapshotsUnknown.isEmpty()
                                                            ? QString::number(readings.snapshots)
                                                            : u"unknown; "_s + readings.snapshotsUnknown));

    const QStringList excluded = excludedPaths(readings.exclusions.stdout);
    if (!excluded.isEmpty()) {
        lines.append(u"Excluded paths ("_s + QString::number(excluded.size()) + u"):"_s);
        for (qsizetype i = 0; i < excluded.size() && i < kListedExclusions; ++i)
            lines.append(u"  "_s + VisibleText::of(excluded[i]));
    }
    return lines.join(u'\n');
}

} // namespace quillar::MaintenanceTasks
