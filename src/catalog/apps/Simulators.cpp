// Simulator devices whose runtime is no longer installed, deleted through the simulator tool itself.

#include <algorithm>

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUuid>

#include "catalog/apps/AppsTasks.h"
#include "core/builders/DeveloperTools.h"
#include "core/builders/TB.h"
#include "core/cleaner/Cleaner.h"
#include "core/model/Totals.h"
#include "core/settings/AppSettings.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::AppsTasks {

namespace {

// Each simctl call has its own bound: the listing runs once per analysis and the delete once per
// selected device, so deleting n devices can take up to n times this delete timeout.
constexpr ShellRunner::Timeout kListTimeout{60.0};
constexpr ShellRunner::Timeout kDeleteTimeout{120.0};

// Kept in its "~" form because it is also shown as the analysis's affected area; analyzeSimulators
// expands it only to build item paths.
const QString& devicesArea()
{
    static const QString area = u"~/Library/Developer/CoreSimulator/Devices"_s;
    return area;
}

// The device list's "devices" member: runtime identifier -> array of device objects. Nothing when the
// text is not that shape.
std::optional<QJsonObject> devicesByRuntime(const QString& listing)
{
    const QJsonDocument document = QJsonDocument::fromJson(listing.toUtf8());
    if (!document.isObject())
        return std::nullopt;
    const QJsonValue devices = document.object().value(u"devices"_s);
    if (!devices.isObject())
        return std::nullopt;
    const QJsonObject byRuntime = devices.toObject();
    // Every runtime's value must be an array of objects, so later code can call toArray and
    // toObject without checking again. One malformed entry rejects the whole listing rather than
    // dropping part of it.
    for (auto it = byRuntime.constBegin(); it != byRuntime.constEnd(); ++it) {
        if (!it.value().isArray())
            return std::nullopt;
        const QJsonArray list = it.value().toArray();
        if (!std::all_of(list.begin(), list.end(), [](const QJsonValue& device) { return device.isObject(); }))
            return std::nullopt;
    }
    return byRuntime;
}

// A device's identifier as the delete command receives it. The tool also accepts words such as "all"
// and "unavailable" in that place, so only a real UUID is passed on; anything else gets a fresh one,
// which names no device.
QString deviceId(const QJsonObject& device)
{
    const QJsonValue udid = device.value(u"udid"_s);
    if (udid.isString()) {
        const QString text = udid.toString();
        // The length check also rejects a braced UUID that QUuid would parse. A udid of
        // "unavailable" is 11 characters and fails it, so the delete receives a random UUID that
        // matches nothing instead of a word that selects many devices.
        if (text.size() == 36 && !QUuid::fromString(text).isNull())
            return text;
    }
    return QUuid::createUuid().toString(QUuid::WithoutBraces).toUpper();
}

TaskAnalysis analyzeSimulators()
{
    // When tools.unknown is not empty, the check itself could not decide. That is reported as "not
    // checked" rather than claiming the tools are absent.
    if (const TB::DeveloperTools tools = TB::developerTools(); !tools.installed) {
        TaskAnalysis blocked;
        blocked.blockers = {tools.unknown.isEmpty() ? u"Xcode command line tools are not installed."_s
                                                    : u"Xcode command line tools were not checked: "_s + tools.unknown};
        return blocked;
    }
    const ShellResult listing =
        ShellRunner::run(u"xcrun"_s, {u"simctl"_s, u"list"_s, u"devices"_s, u"-j"_s}, kListTimeout);
    // The output is parsed even when the run failed, because a readable list is enough to go on.
    const std::optional<QJsonObject> byRuntime = devicesByRuntime(listing.stdout);
    if (!byRuntime) {
        // No listing is no list of simulators: the analysis names the run as what it could not read.
        TaskAnalysis failed;
        const std::optional<QString> notAnswered = ShellRunner::noAnswer(u"xcrun simctl"_s, listing);
        const QString line = notAnswered.value_or(u"xcrun simctl answered with no list of devices Quillar can read."_s);
        // When the tool did answer but with text that cannot be read, the line is also given to
        // LeftOutDisks::note. A failed or timed-out run only becomes a warning.
        if (!notAnswered)
            LeftOutDisks::note(line);
        failed.warnings = {line};
        return failed;
    }

    // The trailing slash lets the device id be appended directly to form each item's path.
    const QString devicesFolder = PathUtil::expand(devicesArea()) + u'/';
    const AppSettings::Snapshot snapshot = AppSettings::snapshot();
    QList<CleanupItem> items;
    for (auto it = byRuntime->constBegin(); it != byRuntime->constEnd(); ++it) {
        QString runtime = it.key();
        // Only the display name is shortened: "com.apple.CoreSimulator.SimRuntime.iOS-17-0"
        // becomes "iOS-17-0".
        runtime.remove(u"com.apple.CoreSimulator.SimRuntime."_s);
        const QJsonArray devices = it.value().toArray();
        for (const QJsonValue& value : devices) {
            const QJsonObject device = value.toObject();
            if (device.isEmpty())
                continue;
            const QJsonValue available = device.value(u"isAvailable"_s);
            // Only devices that the listing explicitly marks with isAvailable false are offered. A
            // missing or non-boolean flag keeps the device.
            if (!available.isBool() || available.toBool())
                continue;
            CleanupItem item;
            item.id = deviceId(device);
            const QJsonValue name = device.value(u"name"_s);
            item.label = VisibleText::of(name.isString() ? name.toString() : item.id);
            item.detail = VisibleText::of(runtime);
            item.path = devicesFolder + item.id;
            // Never-touch paths are left out here, so they are never offered for selection.
            if (snapshot.isProtected(*item.path))
                continue;
            item.size = Cleaner::measure(*item.path).bytes;
            item.count = 1;
            items.append(item);
        }
    }
    // Largest first. stable_sort keeps listing order among equal sizes.
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) { return a.size > b.size; });
    return TB::analysisOf(items, {devicesArea()}, {});
}

TaskResult deleteSimulators(const ExecutionContext& context)
{
    const QList<CleanupItem> selected = context.selectedItems();
    const qsizetype n = selected.size();
    TaskResult outcome;
    if (n == 0) {
        outcome.success = true;
        outcome.details = u"No simulators selected."_s;
        return outcome;
    }

    // The tool deletes a device's folder by its identifier: the folder is judged here, before it is asked.
    const AppSettings::Snapshot snapshot = AppSettings::snapshot();
    qint64 deleted = 0;
    qint64 skipped = 0;
    for (qsizetype i = 0; i < n; ++i) {
        if (context.isCancelled())
            break;
        const CleanupItem& item = selected[i];
        // Progress is reported before each device, so it runs from 0 to (n-1)/n. The max only
        // guards the division, since n is at least 1 here.
        context.progress(double(i) / double(std::max<qsizetype>(n, 1)), item.label);
        // The selection comes from an earlier analysis, so the Never touch list is read again from
        // a fresh snapshot before each delete.
        if (item.path && snapshot.isProtected(*item.path)) {
            ++skipped;
            outcome.log.append(u"Skipped (Never touch): "_s + PathUtil::abbreviate(*item.path));
            continue;
        }
        const ShellResult result = ShellRunner::run(u"xcrun"_s, {u"simctl"_s, u"delete"_s, item.id}, kDeleteTimeout);
        if (result.succeeded()) {
            ++deleted;
            // Only successful deletes add to the recovered space, using the size measured during
            // analysis.
            outcome.spaceRecovered = Totals::add(outcome.spaceRecovered, item.size);
            outcome.log.append(u"Deleted "_s + item.label);
        } else {
            // A failed delete is only logged here; the failure count is derived afterwards from
            // asked minus deleted.
            outcome.log.append(item.label + u": "_s + result.failureDescription());
        }
    }
    // Skipped devices are not counted as asked. Devices left after a cancellation count as
    // failures. For example, n=5 with 1 skipped and 3 deleted gives asked=4, success false,
    // failures 1, and "Deleted 3 of 4 simulators." followed by the never-touch note.
    const qint64 asked = n - skipped;
    outcome.success = deleted == asked;
    outcome.filesProcessed = deleted;
    // When every selected device was skipped, asked and deleted are both 0, so the run counts as a
    // success that removed nothing.
    outcome.details = asked == 0 ? u"Nothing removed: "_s + Cleaner::neverTouchNote(skipped)
                                 : u"Deleted %1 of %2 simulators."_s.arg(deleted).arg(asked);
    if (asked > 0 && skipped > 0)
        outcome.details += u' ' + Cleaner::neverTouchNote(skipped);
    outcome.failures = asked - deleted;
    return outcome;
}

} // namespace

const MaintenanceTask& xcodeSimulators()
{
    // Built once as a function-local static, so every call returns the same task. The Cleanup kind
    // lets the user pick among the analysis's items, and execute receives only the chosen ones
    // through the context.
    static const MaintenanceTask task = [] {
        MaintenanceTask t;
        t.id = u"apps.xcodeSimulators"_s;
        t.name = u"Unavailable Simulators"_s;
        t.category = TaskCategory::Apps;
        t.icon = u"ipad.and.iphone"_s;
        t.summary = u"Delete simulator devices whose runtime is no longer installed"_s;
        t.explanation = u"When Xcode drops a runtime, its simulators stay on disk as 'unavailable' and can weigh "
                        u"gigabytes each. Pick the ones to delete; available simulators keep their data."_s;
        t.whenUseful = u"After updating Xcode or removing simulator runtimes, when old devices still take space."_s;
        t.riskLevel = RiskLevel::Safe;
        t.requiresAdmin = false;
        t.reversible = false;
        t.kind = TaskKind::Cleanup;
        t.deletion = DeletionMode::Permanent;
        t.analyze = analyzeSimulators;
        t.execute = deleteSimulators;
        return t;
    }();
    return task;
}

} // namespace quillar::AppsTasks
