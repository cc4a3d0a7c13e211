// Leftovers of deleted applications: entries of the user's Library named after an application
// identifier that no installed or running application answers to.

#include <algorithm>

#include <QHash>
#include <QRegularExpression>

#include "catalog/apps/AppsTasks.h"
#include "core/builders/TB.h"
#include "core/cleaner/Cleaner.h"
#include "core/settings/AppSettings.h"
#include "core/concurrency/Detached.h"
#include "core/format/RunningApps.h"
#include "platform/ApplicationRegistry.h"
#include "platform/FolderListing.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar::AppsTasks {

namespace {

constexpr int kRecentDays = 14;

const QString& heuristicWarning()
{
    static const QString text =
        u"Detection is heuristic: an entry may belong to a command-line tool, a plug-in or an app you build "
        u"yourself. Entries used in the last 14 days are hidden. Review before confirming."_s;
    return text;
}

// The identifier an entry is named after, or nothing when the folder's naming rule rejects it.
std::optional<QString> identifierOf(const QString& folder, const QString& name)
{
    const auto strip = [&name](QStringView suffix) -> std::optional<QString> {
        if (!name.endsWith(suffix))
            return std::nullopt;
        return name.left(name.size() - suffix.size());
    };
    if (folder.endsWith(u"Preferences"))
        return strip(u".plist");
    if (folder.endsWith(u"Saved Application State"))
        return strip(u".savedState");
    return name;
}

// Bundle identifiers compare without letter case, so a running application keeps every spelling of
// its identifier and of the identifiers below it.
bool belongsToRunning(const QString& identifier, const QSet<QString>& runningLower)
{
    const QString lower = identifier.toLower();
    if (runningLower.contains(lower))
        return true;
    return std::any_of(runningLower.cbegin(), runningLower.cend(),
                       [&lower](const QString& running) { return lower.startsWith(running + u'.'); });
}

} // namespace

const QStringList& leftoverFolders()
{
    static const QStringList folders = {
        u"~/Library/Application Support"_s,
        u"~/Library/Caches"_s,
        u"~/Library/Preferences"_s,
        u"~/Library/Containers"_s,
        u"~/Library/Saved Application State"_s,
        u"~/Library/WebKit"_s,
        u"~/Library/HTTPStorages"_s,
    };
    return folders;
}

const QStringList& leftoverExcludedPrefixes()
{
    static const QStringList prefixes = {
        u"com.apple."_s,
        u"com.google.keystone"_s,
        u"com.microsoft.autoupdate"_s,
        u"com.microsoft.office"_s,
        u"com.adobe."_s,
        u"io.corvastell.quillar"_s,
        u"org.openjdk"_s,
        u"group."_s,
        u"com.docker"_s,
        u"com.jetbrains.toolbox"_s,
        u"com.oracle"_s,
        u"com.logitech"_s,
        u"com.paragon"_s,
        u"com.setapp"_s,
        u"com.macpaw.CleanMyMac"_s,
        u"org.swift."_s,
        u"org.python."_s,
        u"org.nodejs."_s,
        u"com.github."_s,
        u"sh.brew"_s,
        u"org.cocoapods"_s,
        u"org.carthage"_s,
        u"com.googlecode."_s,
        u"org.mozilla.plugincontainer"_s,
        u"com.google.Chrome"_s,
        u"org.mozilla.firefox"_s,
    };
    return prefixes;
}

bool isLeftoverCandidate(const QString& identifier)
{
    // The whole identifier: \z, unlike $, does not also match before a final line feed.
    static const QRegularExpression pattern(u"\\A[a-z]{2,6}(\\.[A-Za-z0-9-]+){2,}\\z"_s);
    if (identifier.split(u'.').size() < 3)
        return false;
    if (!pattern.match(identifier).hasMatch())
        return false;
    const QStringList& excluded = leftoverExcludedPrefixes();
    return std::none_of(excluded.cbegin(), excluded.cend(),
                        [&identifier](const QString& prefix) { return identifier.startsWith(prefix); });
}

TaskAnalysis analyzeLeftovers(const QDateTime& now)
{
    const RunningApps::Identified running = RunningApps::identify();
    QSet<QString> runningLower;
    for (const QString& id : running.identifiers)
        runningLower.insert(id.toLower());
    const QDateTime cutoff = now.addDays(-kRecentDays);
    const std::shared_ptr<ApplicationRegistry> registry = ApplicationRegistry::shared();

    // Each identifier is asked of the registry at most once per analysis.
    QHash<QString, bool> installed;
    const auto isInstalled = [&installed, &registry](const QString& identifier) {
        auto it = installed.constFind(identifier);
        if (it == installed.cend())
            it = installed.insert(identifier, registry->isInstalled(identifier));
        return *it;
    };

    const AppSettings::Snapshot snapshot = AppSettings::snapshot();
    QList<CleanupItem> items;
    // While a running application could not be identified (its bundle was not read; it is named as a place
    // left out), any of these folders may be its own: none is looked at.
    const QStringList folders = running.unidentified.isEmpty() ? leftoverFolders() : QStringList{};
    for (const QString& folder : folders) {
        const QString expanded = PathUtil::expand(folder);
        // A folder that could not be listed is named to the analysis; what it holds is never judged.
        for (const QString& name : FolderListing::entryNames(SystemRoot::physical(expanded), folder)) {
            if (isCancelled())
                break;
            const std::optional<QString> identifier = identifierOf(folder, name);
            if (!identifier || !isLeftoverCandidate(*identifier))
                continue;
            if (belongsToRunning(*identifier, runningLower))
                continue;
            if (isInstalled(*identifier))
                continue;
            const QString base = identifier->section(u'.', 0, 2);
            if (base != *identifier && isInstalled(base))
                continue;

            const QString path = expanded + u'/' + name;
            if (snapshot.isProtected(path))
                continue;
            const std::optional<QDateTime> modified = Cleaner::modificationDate(path);
            if (modified && *modified > cutoff)
                continue;

            const Cleaner::Measurement size = Cleaner::measure(path);
            CleanupItem item;
            item.id = path;
            item.label = *identifier;
            item.detail = PathUtil::abbreviate(expanded) + u'/' + name + u" · last used "_s + TB::formatDate(modified);
            item.path = path;
            item.size = size.bytes;
            item.count = std::max<qint64>(size.files, 1);
            item.modified = modified;
            items.append(item);
        }
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const CleanupItem& a, const CleanupItem& b) { return a.size > b.size; });
    TaskAnalysis analysis = TB::analysisOf(items, leftoverFolders(), {heuristicWarning()});
    if (!running.unidentified.isEmpty()) {
        analysis.warnings.append(RunningApps::heldBack(u"leftover folder"_s, running.unidentified));
    }
    // An application that could not be identified may own any of these folders: the registry then counts
    // every identifier as installed, and the analysis says which application or folder it could not read.
    const QStringList notRead = registry->notRead();
    if (!notRead.isEmpty()) {
        analysis.warnings.append(
            u"Nothing is offered while an installed application cannot be identified; its data could be any of "
            u"these folders."_s);
        analysis.warnings.append(notRead);
        // Each is a place the analysis left out, counted as such.
        for (const QString& line : notRead)
            LeftOutDisks::note(line);
    }
    return analysis;
}

const MaintenanceTask& leftovers()
{
    static const MaintenanceTask task = [] {
        MaintenanceTask t;
        t.id = u"apps.leftovers"_s;
        t.name = u"Leftovers of Deleted Apps"_s;
        t.category = TaskCategory::Apps;
        t.icon = u"app.badge.checkmark"_s;
        t.summary = u"Find support files, caches and preferences of apps that are no longer installed"_s;
        t.explanation = u"Dragging an app to the Trash leaves its data behind in ~/Library. Quillar looks at "
                        u"Application Support, Caches, Preferences, Containers, Saved Application State, WebKit and "
                        u"HTTPStorages, keeps everything that belongs to an installed app, to Apple, or to a running "
                        u"process, and lists the rest. Items go to the Trash."_s;
        t.whenUseful = u"After removing apps by dragging them to the Trash, when their settings and caches are still "
                       u"taking space."_s;
        t.riskLevel = RiskLevel::Moderate;
        t.requiresAdmin = false;
        t.reversible = true;
        t.kind = TaskKind::Cleanup;
        t.deletion = DeletionMode::Trash;
        t.analyze = [] { return analyzeLeftovers(QDateTime::currentDateTime()); };
        t.execute = [](const ExecutionContext& context) {
            return TB::deleteSelection(context, DeletionMode::Trash, u"leftover items"_s);
        };
        return t;
    }();
    return task;
}

} // namespace quillar::AppsTasks
