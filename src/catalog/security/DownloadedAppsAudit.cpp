// The Gatekeeper assessment of every application bundle in the two Applications folders, a few at a
// time, reported in list order.

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <vector>


#include "catalog/security/SecurityTasks.h"
#include "core/cleaner/Cleaner.h"
#include "core/concurrency/Detached.h"
#include "core/shell/ShellRunner.h"
#include "platform/FolderListing.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::SecurityTasks {

namespace {

constexpr ShellRunner::Timeout kAssessmentTimeout{25.0};

// What the running assessments hand back, in completion order.
struct Finished {
    std::mutex mutex;
    std::condition_variable ready;
    std::deque<std::pair<qsizetype, std::optional<QString>>> results;
};

// The assessments started so far, so that a cancelled audit can stop them all.
struct Children {
    std::mutex mutex;
    std::vector<DetachedTask<void>> tasks;
    bool cancelled = false;
};

} // namespace

QStringList applicationList()
{
    QStringList applications;
    const std::pair<QString, QString> folders[] = {
        {u"/Applications"_s, SystemRoot::physical(u"/Applications"_s)},
        {PathUtil::expand(u"~/Applications"_s), PathUtil::expand(u"~/Applications"_s)},
    };
    for (const auto& [logical, physical] : folders) {
        // Listed where it leads. A folder on a disk that may not answer, or one that could not be listed, is
        // named to the analysis; so is a bundle that is itself such a disk, as the assessment would wait on it.
        for (const QString& name : FolderListing::entryNames(physical, logical)) {
            if (name.endsWith(u".app"_s))
                applications.append(logical + u'/' + name);
        }
    }
    return applications;
}

QString quarantineAuditHeadline(qsizetype flagged, qsizetype total, qsizetype notSearched)
{
    if (notSearched == 0) {
        if (flagged == 0)
            return u"All "_s + QString::number(total) + u" apps are signed and notarized (or from the App Store)."_s;
        return QString::number(flagged) + u" of "_s + QString::number(total) + u" apps need attention:"_s;
    }
    // Apps in a place left out were never assessed: the count says so, and none of them is called in order.
    const QString places = LeftOutDisks::placesNotSearched(notSearched);
    if (flagged > 0)
        return QString::number(flagged) + u" of "_s + QString::number(total) + u" apps checked need attention; "_s +
               places + u':';
    if (total == 0)
        return u"No apps could be checked; "_s + places + u'.';
    return u"The "_s + QString::number(total) + u" apps checked are signed and notarized (or from the App Store); "_s +
           places + u'.';
}

std::optional<QString> auditVerdict(const ShellResult& assessment, const QString& applicationPath)
{
    // Only an assessment that ended on its own judged the app; one that crashed, could not be run or was stopped
    // says nothing of it, whatever it printed first.
    if (!assessment.endedOnItsOwn()) {
        if (assessment.timedOut && !assessment.cancelled)
            return u"check timed out"_s;
        return u"not checked: "_s + VisibleText::of(assessment.failureDescription());
    }
    QString text = assessment.output();
    // The tool repeats the path it was given; a line break in its place cannot form any of the words below.
    if (!applicationPath.isEmpty())
        text.replace(applicationPath, u"\n"_s);
    for (const QString& approved :
         {u"Notarized Developer ID"_s, u"source=Apple"_s, u"source=Mac App Store"_s, u"App Store"_s}) {
        if (text.contains(approved))
            return std::nullopt;
    }
    if (text.contains(u"no usable signature"_s) || text.contains(u"code object is not signed"_s))
        return u"unsigned"_s;
    // spctl exits 3 for an assessment that denied the app, 0 for one that accepted it: accepted from any source but
    // those above ("source=Developer ID") is not notarized. Any other status is an assessment that failed.
    if (text.contains(u"rejected"_s) || assessment.endedWith(3))
        return u"rejected by Gatekeeper"_s;
    if (assessment.succeeded())
        return u"not notarized"_s;
    return u"not checked: "_s + VisibleText::of(assessment.failureDescription());
}

QString quarantineAuditReport(const QStringList& applications,
                              const std::function<ShellResult(const QString& path)>& assess, qsizetype notSearched)
{
    const qsizetype total = applications.size();
    QList<std::optional<QString>> verdicts(total);
    auto finished = std::make_shared<Finished>();
    auto children = std::make_shared<Children>();
    const CancelRegistration stopChildren = onCancel([children] {
        const std::lock_guard lock(children->mutex);
        children->cancelled = true;
        for (const DetachedTask<void>& task : children->tasks)
            task.cancel();
    });

    qsizetype next = 0;
    qsizetype running = 0;
    const auto enqueue = [&] {
        if (next >= total)
            return;
        const qsizetype index = next++;
        DetachedTask<void> task =
            detached(TaskPriority::UserInitiated, [finished, assess, index, path = applications[index]] {
                std::optional<QString> verdict = auditVerdict(assess(path), path);
                const std::lock_guard lock(finished->mutex);
                finished->results.emplace_back(index, std::move(verdict));
                finished->ready.notify_one();
            });
        ++running;
        const std::lock_guard lock(children->mutex);
        if (children->cancelled)
            task.cancel();
        children->tasks.push_back(std::move(task));
    };

    for (qsizetype i = 0; i < std::min<qsizetype>(kAuditConcurrency, total); ++i)
        enqueue();
    while (running > 0) {
        std::pair<qsizetype, std::optional<QString>> result;
        {
            std::unique_lock lock(finished->mutex);
            finished->ready.wait(lock, [&] { return !finished->results.empty(); });
            result = std::move(finished->results.front());
            finished->results.pop_front();
        }
        --running;
        verdicts[result.first] = std::move(result.second);
        if (isCancelled())
            break;
        enqueue();
    }
    // Assessments still running after a cancellation end soon (their processes were stopped); their
    // verdicts are dropped.
    std::vector<DetachedTask<void>> started;
    {
        const std::lock_guard lock(children->mutex);
        started = children->tasks;
    }
    for (const DetachedTask<void>& task : started)
        task.result();

    QStringList flagged;
    for (qsizetype i = 0; i < total; ++i) {
        if (verdicts[i])
            // A bundle's name is one row whatever it holds: a line feed in it cannot start another.
            flagged.append(VisibleText::of(applications[i].section(u'/', -1)) + u" — "_s + *verdicts[i]);
    }
    flagged.prepend(quarantineAuditHeadline(flagged.size(), total, notSearched));
    return flagged.join(u'\n');
}

QString quarantineAuditReport()
{
    LeftOutDisks leftOut(LeftOutDisks::current());
    QStringList applications;
    {
        const LeftOutDisks::Scope leftOutScope(&leftOut);
        applications = applicationList();
        // The assessment reads the bundle: one that is, or holds, a link onto a disk that may not answer is not
        // assessed, and as an app not checked it counts neither as signed nor among the apps checked.
        applications.removeIf([](const QString& application) {
            return !ShellRunner::farPlaces({application, application + u"/Contents"_s}).isEmpty();
        });
    }
    return quarantineAuditReport(
        applications,
        [](const QString& path) {
            return ShellRunner::run(u"/usr/sbin/spctl"_s, {u"-a"_s, u"-t"_s, u"exec"_s, u"-vv"_s, path},
                                    kAssessmentTimeout);
        },
        leftOut.lines().size());
}

} // namespace quillar::SecurityTasks
