/*
 * Checks TaskRunState equality across the idle, analyzing, analyzed, running, completed and failed
 * states. The states of differing kinds shown here compare unequal. Within one kind only some
 * fields count. Analyzed compares item count, warnings, estimated size and files, but not item
 * contents or the other analysis fields. Completed compares success, files, space and details, but
 * not log, duration, failures, cancellation or refreshed services. Each case is also checked with
 * the operands swapped.
 */
#include <gtest/gtest.h>

#include "core/model/TaskRunState.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

CleanupItem item(const QString& id, qint64 size)
{
    // The id doubles as label and path; count is 1, with no detail or date.
    return CleanupItem{id, id, std::nullopt, id, size, 1, std::nullopt, false};
}

TaskAnalysis analysis(qint64 files, qint64 size, QList<CleanupItem> items, QStringList warnings)
{
    TaskAnalysis a;
    a.estimatedFiles = files;
    a.estimatedSize = size;
    a.items = std::move(items);
    a.warnings = std::move(warnings);
    return a;
}

TaskResult result(bool success, qint64 files, qint64 space, const QString& details)
{
    TaskResult r;
    r.success = success;
    r.filesProcessed = files;
    r.spaceRecovered = space;
    r.details = details;
    return r;
}

} // namespace

TEST(TaskRunState, EqualityComparesOnlyWhatEachCaseShows)
{
    const TaskAnalysis base = analysis(2, 300, {item(u"/a"_s, 100), item(u"/b"_s, 200)}, {u"careful"_s});
    TaskAnalysis otherItems = base;
    // Still two items, but with different ids and sizes, plus extra analysis fields; the case
    // expects equality with base anyway.
    otherItems.items = {item(u"/c"_s, 1), item(u"/d"_s, 2)};
    otherItems.affectedAreas = {u"~/Library"_s};
    otherItems.report = u"text"_s;
    otherItems.blockers = {u"blocked"_s};
    TaskAnalysis fewerItems = base;
    // Drops /b and leaves one item, so only the count differs from base.
    fewerItems.items.removeLast();
    TaskAnalysis otherWarnings = base;
    otherWarnings.warnings = {u"different"_s};
    TaskAnalysis otherSize = base;
    otherSize.estimatedSize = 301;
    TaskAnalysis otherFiles = base;
    otherFiles.estimatedFiles = 3;

    TaskResult done = result(true, 2, 300, u"Removed 2 items"_s);
    TaskResult doneOtherwise = done;
    doneOtherwise.log = {u"line"_s};
    doneOtherwise.duration = 12.5;
    doneOtherwise.failures = 1;
    doneOtherwise.cancelled = true;
    doneOtherwise.servicesRefreshed = {u"Finder"_s};

    struct Case {
        const char* name;
        TaskRunState a;
        TaskRunState b;
        bool equal;
    } cases[] = {
        {"idle", TaskRunState::idle(), TaskRunState(), true},
        {"analyzing", TaskRunState::analyzing(), TaskRunState::analyzing(), true},
        {"idle vs analyzing", TaskRunState::idle(), TaskRunState::analyzing(), false},
        {"analyzed, other items", TaskRunState::analyzed(base), TaskRunState::analyzed(otherItems), true},
        {"analyzed, item count", TaskRunState::analyzed(base), TaskRunState::analyzed(fewerItems), false},
        {"analyzed, warnings", TaskRunState::analyzed(base), TaskRunState::analyzed(otherWarnings), false},
        {"analyzed, size", TaskRunState::analyzed(base), TaskRunState::analyzed(otherSize), false},
        {"analyzed, files", TaskRunState::analyzed(base), TaskRunState::analyzed(otherFiles), false},
        {"running", TaskRunState::running(0.5, u"a"_s), TaskRunState::running(0.5, u"a"_s), true},
        {"running, progress", TaskRunState::running(0.5, u"a"_s), TaskRunState::running(0.6, u"a"_s), false},
        {"running, message", TaskRunState::running(0.5, u"a"_s), TaskRunState::running(0.5, u"b"_s), false},
        {"running, no message", TaskRunState::running(0.5), TaskRunState::running(0.5, u""_s), false},
        {"completed, other log", TaskRunState::completed(done), TaskRunState::completed(doneOtherwise), true},
        {"completed, success", TaskRunState::completed(done),
         TaskRunState::completed(result(false, 2, 300, u"Removed 2 items"_s)), false},
        {"completed, files", TaskRunState::completed(done),
         TaskRunState::completed(result(true, 3, 300, u"Removed 2 items"_s)), false},
        {"completed, space", TaskRunState::completed(done),
         TaskRunState::completed(result(true, 2, 0, u"Removed 2 items"_s)), false},
        {"completed, details", TaskRunState::completed(done),
         TaskRunState::completed(result(true, 2, 300, u"Removed 3 items"_s)), false},
        {"failed", TaskRunState::failed(u"x"_s), TaskRunState::failed(u"x"_s), true},
        {"failed, text", TaskRunState::failed(u"x"_s), TaskRunState::failed(u"y"_s), false},
        {"failed vs completed", TaskRunState::failed(u"x"_s), TaskRunState::completed(result(false, 0, 0, u"x"_s)),
         false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(c.a == c.b, c.equal) << c.name;
        // Checking both orders catches an equality that holds when compared from one side only.
        EXPECT_EQ(c.b == c.a, c.equal) << c.name << " (reversed)";
    }
}
