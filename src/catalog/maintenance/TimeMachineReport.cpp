/*
 * Gathers Time Machine state from tmutil and defaults and turns it into a short newline-joined
 * report. readTimeMachine runs each read one after another and stores every ShellResult, plus the
 * snapshot count and any reason listSnapshots gives, in a TimeMachineReadings. timeMachineReport
 * reads only that struct, so its text can be built from prepared results. Each section first
 * checks for tmutil's own "nothing there" answers, then for a run that gave no answer, which is
 * named through ShellRunner::noAnswer rather than read as an absence.
 */
#include "catalog/maintenance/TimeMachineReport.h"

#include <algorithm>
#include <array>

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

// What tmutil latestbackup says when there is no backup to name.
constexpr std::array<QStringView, 4> kNoBackupAnswers = {u"No machine directory found",
                                                         u"Unable to locate machine directory",
                                                         u"No destinations configured", u"No backups found"};

// tmutil's own answers for a Mac without a destination, or without a backup on it.
bool saysNoDestination(const ShellResult& result)
{
    // Only a run that ended by itself counts, and the phrase is matched case-sensitively anywhere
    // in its output.
    return result.endedOnItsOwn() && result.output().contains(u"No destinations"_s);
}

// The exit status is not looked at: any run that ended on its own and printed one of the four
// phrases, in any letter case, counts as having no backup.
bool saysNoBackup(const ShellResult& result)
{
    if (!result.endedOnItsOwn())
        return false;
    const QString said = result.output();
    return std::any_of(kNoBackupAnswers.cbegin(), kNoBackupAnswers.cend(),
                       [&said](QStringView answer) { return said.contains(answer, Qt::CaseInsensitive); });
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
        // Spaces, commas and double quotes are peeled off both ends, so `    "/Users/me/Movies",`
        // becomes /Users/me/Movies; the "(" and ")" bracket lines end up not starting with "/" and
        // are dropped.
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

// Reads only trimmed stdout: "1" gives "on", "0" gives "OFF", and anything else, empty included,
// gives "unknown".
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
    // Only the number of lines is kept; when tmutil did not answer, listSnapshots leaves its
    // reason in snapshotsUnknown, which the report shows instead of the count.
    readings.snapshots = listSnapshots(&readings.snapshotsUnknown).size();
    readings.exclusions =
        ShellRunner::run(kDefaults, {u"read"_s, kTimeMachinePreferences, u"ExcludeByPath"_s}, Timeout(10));
    return readings;
}

QString timeMachineReport(const TimeMachineReadings& readings)
{
    QStringList lines;

    // A tool that crashed, failed in a way that is none of its answers, or was stopped said nothing: what it would
    // have told is not guessed. One that is not installed has its own line where the report says so.
    const auto unanswered = [](const QString& command, const ShellResult& result) -> std::optional<QString> {
        // Success and a missing tool give nothing here; any other result gives whatever noAnswer
        // makes of it, which may also be nothing.
        if (result.succeeded() || ShellRunner::notInstalled(result))
            return std::nullopt;
        return ShellRunner::noAnswer(command, result);
    };

    const ShellResult& destinations = readings.destinations;
    // A "No destinations" answer replaces the whole destination section; a missing tool falls
    // through to the last branch, so what its result printed is shown.
    const bool noDestination = saysNoDestination(destinations);
    if (noDestination)
        lines.append(u"No Time Machine destination configured."_s);
    else if (const std::optional<QString> failed = unanswered(u"tmutil destinationinfo"_s, destinations))
        lines.append(*failed);
    else
        lines.append(VisibleText::ofLines(destinations.output()));

    const ShellResult& latest = readings.latestBackup;
    const QString latestPath = latest.succeeded() ? latest.stdout.trimmed() : QString();
    if (!latestPath.isEmpty())
        lines.append(u"Latest backup: "_s + VisibleText::of(latestPath));
    else if (latest.succeeded() || noDestination || saysNoBackup(latest))
        lines.append(u"Latest backup: none available (destination not mounted or never backed up)"_s);
    else
        lines.append(u"Latest backup: unknown; "_s +
                     ShellRunner::noAnswer(u"tmutil latestbackup"_s, latest).value_or(QString()));

    // captured(0) is the whole match, such as "Running = 1", so its last character is the digit;
    // the line is left out when status failed or printed no such key.
    static const QRegularExpression running(u"Running = (\\d)"_s);
    const QRegularExpressionMatch match =
        readings.status.succeeded() ? running.match(readings.status.stdout) : QRegularExpressionMatch();
    if (match.hasMatch())
        lines.append(u"Backup running now: "_s + (match.captured(0).endsWith(u'1') ? u"yes"_s : u"no"_s));

    lines.append(u"Automatic backups: "_s +
                 (readings.autoBackup.succeeded() ? autoBackupWord(readings.autoBackup) : u"unknown"_s));
    if (const std::optional<QString> failed = unanswered(u"tmutil status"_s, readings.status))
        lines.append(*failed);
    // A result that keyNotSet accepts adds no failure line; the automatic-backups line above then
    // stands alone.
    if (!ShellRunner::keyNotSet(readings.autoBackup)) {
        if (const std::optional<QString> failed = unanswered(u"defaults read AutoBackup"_s, readings.autoBackup))
            lines.append(*failed);
    }
    lines.append(u"Local snapshots on this disk: "_s + (readings.snapshotsUnknown.isEmpty()
                                                            ? QString::number(readings.snapshots)
                                                            : u"unknown; "_s + readings.snapshotsUnknown));

    const QStringList excluded =
        readings.exclusions.succeeded() ? excludedPaths(readings.exclusions.stdout) : QStringList();
    if (!ShellRunner::keyNotSet(readings.exclusions)) {
        if (const std::optional<QString> failed = unanswered(u"defaults read ExcludeByPath"_s, readings.exclusions))
            lines.append(*failed);
    }
    if (!excluded.isEmpty()) {
        // The heading counts every path while at most kListedExclusions follow: 45 paths give
        // "Excluded paths (45):" and 30 indented lines, and no paths give no heading at all.
        lines.append(u"Excluded paths ("_s + QString::number(excluded.size()) + u"):"_s);
        for (qsizetype i = 0; i < excluded.size() && i < kListedExclusions; ++i)
            lines.append(u"  "_s + VisibleText::of(excluded[i]));
    }
    return lines.join(u'\n');
}

} // namespace quillar::MaintenanceTasks
