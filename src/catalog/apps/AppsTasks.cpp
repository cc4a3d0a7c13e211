/*
 * Builds the Adobe, DaVinci Resolve, Final Cut, Logic and Python package cleanup tasks and joins
 * them with the rest of the Apps category into one ordered list. Each task is a function-local
 * static, built on first call through TB::cleanup from a designated-initializer description. Its
 * targets, warnings and blockers are passed as functions, not fixed lists. Each target pairs a
 * path with a Granularity: the whole folder, every child, or only children whose names begin with
 * given prefixes.
 */
#include "catalog/apps/AppsTasks.h"

#include <algorithm>

#include "core/builders/TB.h"
#include "platform/RunningApplications.h"

using namespace Qt::StringLiterals;

namespace quillar::AppsTasks {

namespace {

using Cleaner::Granularity;
using Cleaner::Target;

// Fills the three fields; the arguments are taken by value and moved in, so temporaries cost no
// extra copy.
Target target(QString path, Granularity granularity, QString label)
{
    Target t;
    t.path = std::move(path);
    t.granularity = std::move(granularity);
    t.label = std::move(label);
    return t;
}

// The prefix list is moved into the predicate's capture, so it outlives this call. A child matches
// when its name starts with any prefix, case-sensitively: {"com.adobe.", "Adobe "} matches
// "com.adobe.Premiere" and "Adobe Photoshop" but not "adobe.cache". An empty list matches nothing.
Granularity namesBeginningWith(QStringList prefixes)
{
    return Granularity::childrenMatching([prefixes = std::move(prefixes)](const QString& name) {
        return std::any_of(prefixes.cbegin(), prefixes.cend(),
                           [&name](const QString& prefix) { return name.startsWith(prefix); });
    });
}

// The one blocker of a task whose application must be closed, while an application with exactly
// this bundle identifier runs.
TB::Texts quitFirst(QString bundleIdentifier, QString message)
{
    // Both strings are moved into the returned callable, which reads the running applications each
    // time it is called. The comparison is exact and case-sensitive, so "com.apple.FinalCut" does
    // not match "com.apple.FinalCutTrial". The result is one message, or an empty list when no
    // such application runs.
    return [bundleIdentifier = std::move(bundleIdentifier), message = std::move(message)] {
        const QList<RunningApplication> apps = RunningApplications::shared()->applications();
        const bool running = std::any_of(apps.cbegin(), apps.cend(), [&](const RunningApplication& app) {
            return app.bundleIdentifier == bundleIdentifier;
        });
        return running ? QStringList{message} : QStringList{};
    };
}

// One static list shared by adobeWarnings and adobeTargets, so the warning and the skip test look
// for the same prefix.
const QStringList& adobePrefixes()
{
    static const QStringList prefixes = {u"com.adobe."_s};
    return prefixes;
}

QStringList adobeWarnings()
{
    const QStringList running = TB::runningNames(adobePrefixes());
    if (running.isEmpty())
        return {};
    // Joins the names into one sentence: two names "A" and "B" give "Running and skipped: A, B.".
    return {u"Running and skipped: "_s + running.join(u", "_s) + u'.'};
}

// Nothing of Adobe while any Adobe application runs: the media cache is shared by all of them.
QList<Target> adobeTargets()
{
    // The same test as the warning, repeated here so the target list itself is empty while any
    // match runs. Adobe is cleaned all or nothing.
    if (!TB::runningNames(adobePrefixes()).isEmpty())
        return {};
    // Ends with a slash, so appending a folder name gives a full path.
    const QString common = u"~/Library/Application Support/Adobe/Common/"_s;
    // The last target lists ~/Library/Caches but keeps only children named "com.adobe.*" or "Adobe
    // *". The folder "Adobe" has no trailing space, so it is covered only by the target before it
    // and never twice.
    return {
        target(common + u"Media Cache Files"_s, Granularity::whole(), u"Media Cache Files"_s),
        target(common + u"Media Cache"_s, Granularity::whole(), u"Media Cache"_s),
        target(common + u"Peak Files"_s, Granularity::whole(), u"Peak Files"_s),
        target(u"~/Library/Caches/Adobe"_s, Granularity::children(), u"~/Library/Caches/Adobe"_s),
        target(u"~/Library/Caches"_s, namesBeginningWith({u"com.adobe."_s, u"Adobe "_s}), u"Adobe app caches"_s),
    };
}

QList<Target> davinciTargets()
{
    // "Blackmagic Design" does not begin with "com.blackmagic-design.", so that folder needs its
    // own target.
    return {
        target(u"~/Movies/CacheClip"_s, Granularity::children(), u"CacheClip"_s),
        target(u"~/Library/Caches"_s, namesBeginningWith({u"com.blackmagic-design."_s}), u"Blackmagic caches"_s),
        target(u"~/Library/Caches/Blackmagic Design"_s, Granularity::children(), u"Blackmagic Design"_s),
    };
}

QList<Target> finalCutTargets()
{
    // One scan of ~/Library/Caches with three prefixes. Names beginning with them, such as
    // "com.apple.FinalCutTrial", also match.
    return {target(u"~/Library/Caches"_s,
                   namesBeginningWith({u"com.apple.FinalCut"_s, u"com.apple.motionapp"_s, u"com.apple.Compressor"_s}),
                   u"Pro apps caches"_s)};
}

QList<Target> logicTargets()
{
    return {
        target(u"~/Library/Caches"_s, namesBeginningWith({u"com.apple.logic"_s, u"com.apple.mainstage"_s}),
               u"Logic caches"_s),
        target(u"~/Library/Caches/AudioUnitCache"_s, Granularity::whole(), u"Audio Unit cache"_s),
    };
}

QList<Target> pipTargets()
{
    // Each manager's cache is listed both under ~/Library/Caches and under ~/.cache. The two uv
    // targets share the label "uv".
    QList<Target> targets = {
        target(u"~/Library/Caches/pip"_s, Granularity::whole(), u"pip"_s),
        target(u"~/.cache/pip"_s, Granularity::whole(), u"pip (~/.cache)"_s),
        target(u"~/Library/Caches/pypoetry"_s, Granularity::whole(), u"Poetry"_s),
        target(u"~/.cache/pypoetry"_s, Granularity::whole(), u"Poetry (~/.cache)"_s),
        target(u"~/.cache/uv"_s, Granularity::whole(), u"uv"_s),
        target(u"~/Library/Caches/uv"_s, Granularity::whole(), u"uv"_s),
    };
    // The label uses the last path segment, so "~/miniconda3" gives "conda pkgs (miniconda3)" and
    // the Homebrew cask root gives "conda pkgs (base)".
    const QStringList condaRoots = {u"~/miniconda3"_s, u"~/anaconda3"_s, u"~/miniforge3"_s, u"~/mambaforge"_s,
                                    u"/opt/homebrew/Caskroom/miniconda/base"_s};
    for (const QString& root : condaRoots)
        targets.append(
            target(root + u"/pkgs"_s, Granularity::whole(), u"conda pkgs ("_s + root.section(u'/', -1) + u')'));
    return targets;
}

} // namespace

const MaintenanceTask& adobe()
{
    // Has warnings but no blockers: while any Adobe application runs, the task still goes ahead,
    // with no targets and a warning naming what was skipped.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"apps.adobe"_s,
        .name = u"Adobe Caches"_s,
        .category = TaskCategory::Apps,
        .icon = u"paintpalette"_s,
        .summary = u"Clear Adobe media cache, peak files and app caches"_s,
        .explanation = u"Premiere, After Effects, Media Encoder and Audition keep rendered previews and audio peak "
                       u"files in the Media Cache; Photoshop, Lightroom and Creative Cloud keep app caches. All of it "
                       u"is regenerated when you open a project again. Running Adobe apps are skipped."_s,
        .whenUseful = u"When video and audio projects you finished long ago still fill the disk with previews and "
                      u"peak files."_s,
        .risk = RiskLevel::Safe,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"Adobe cache folders"_s,
        .areas = {u"~/Library/Application Support/Adobe/Common"_s, u"~/Library/Caches (Adobe)"_s},
        .warnings = adobeWarnings,
        .targets = adobeTargets,
    });
    return task;
}

const MaintenanceTask& davinci()
{
    // The blocker yields its message only while an application with exactly Resolve's bundle
    // identifier runs.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"apps.davinci"_s,
        .name = u"DaVinci Resolve Caches"_s,
        .category = TaskCategory::Apps,
        .icon = u"film"_s,
        .summary = u"Clear Resolve render cache, optimized media and app caches"_s,
        .explanation = u"Resolve stores render cache and optimized media in CacheClip (default ~/Movies/CacheClip) "
                       u"and app caches in ~/Library/Caches. They are rebuilt when you reopen a project. Resolve must "
                       u"be closed."_s,
        .whenUseful = u"After finishing an edit, when render cache and optimized media of old projects take tens of "
                      u"gigabytes."_s,
        .risk = RiskLevel::Moderate,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"Resolve cache folders"_s,
        .areas = {u"~/Movies/CacheClip"_s, u"~/Library/Caches (Blackmagic)"_s},
        .blockers = quitFirst(u"com.blackmagic-design.DaVinciResolve"_s, u"Quit DaVinci Resolve first."_s),
        .targets = davinciTargets,
    });
    return task;
}

const MaintenanceTask& finalCut()
{
    // Only Final Cut's identifier blocks. Motion and Compressor caches are targeted, but those
    // applications running produces no blocker.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"apps.finalCut"_s,
        .name = u"Final Cut Pro & Motion Caches"_s,
        .category = TaskCategory::Apps,
        .icon = u"scissors"_s,
        .summary = u"Clear Final Cut Pro, Motion and Compressor app caches"_s,
        .explanation = u"Only application caches are touched. Libraries, render files inside libraries and the Final "
                       u"Cut Backups folder are never included."_s,
        .whenUseful = u"When Final Cut Pro, Motion or Compressor behave oddly, or their caches have grown large."_s,
        .risk = RiskLevel::Safe,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"cache folders"_s,
        .areas = {u"~/Library/Caches (Apple pro apps)"_s},
        .blockers = quitFirst(u"com.apple.FinalCut"_s, u"Quit Final Cut Pro first."_s),
        .targets = finalCutTargets,
    });
    return task;
}

const MaintenanceTask& logic()
{
    // Only "com.apple.logic10" blocks. A running MainStage produces no blocker, although its
    // caches are among the targets.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"apps.logic"_s,
        .name = u"Logic Pro Caches"_s,
        .category = TaskCategory::Apps,
        .icon = u"waveform"_s,
        .summary = u"Clear Logic Pro and MainStage caches"_s,
        .explanation = u"Logic keeps plug-in scan results and other caches. Clearing forces a fresh plug-in scan on "
                       u"the next launch, which fixes plug-ins that stopped appearing. Projects and sound libraries "
                       u"are not touched."_s,
        .whenUseful = u"When an Audio Unit plug-in no longer shows up in Logic Pro or MainStage, or after removing "
                      u"many plug-ins."_s,
        .risk = RiskLevel::Safe,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"cache folders"_s,
        .areas = {u"~/Library/Caches (Logic Pro)"_s, u"~/Library/Caches/AudioUnitCache"_s},
        .blockers = quitFirst(u"com.apple.logic10"_s, u"Quit Logic Pro first."_s),
        .targets = logicTargets,
    });
    return task;
}

const MaintenanceTask& pip()
{
    // Has neither warnings nor blockers, so nothing about running applications is checked for this
    // task.
    static const MaintenanceTask task = TB::cleanup({
        .id = u"apps.pip"_s,
        .name = u"Python Package Caches"_s,
        .category = TaskCategory::Apps,
        .icon = u"chevron.left.forwardslash.chevron.right"_s,
        .summary = u"Clear pip, Poetry, uv and conda package caches"_s,
        .explanation = u"Python package managers keep downloaded wheels and archives. Installed environments are not "
                       u"affected; the next install re-downloads what it needs."_s,
        .whenUseful = u"When years of downloaded wheels and conda packages have piled up, or an install keeps "
                      u"picking a broken cached download."_s,
        .risk = RiskLevel::Safe,
        .reversible = false,
        .deletion = DeletionMode::Permanent,
        .noun = u"package caches"_s,
        .areas = {u"~/Library/Caches/pip"_s, u"~/.cache (pip, pypoetry, uv)"_s, u"conda pkgs"_s},
        .targets = pipTargets,
    });
    return task;
}

const QList<MaintenanceTask>& all()
{
    // The list holds copies of each task's static, made on the first call. Building it also builds
    // any of the nine tasks not yet built.
    static const QList<MaintenanceTask> tasks = {
        adobe(), davinci(), finalCut(), logic(), homebrew(), npm(), pip(), xcodeSimulators(), leftovers(),
    };
    return tasks;
}

} // namespace quillar::AppsTasks
