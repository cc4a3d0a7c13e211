/*
 * Tests Cleaner::deleteItems and Cleaner::result. deleteItems goes through the items in order and
 * reports progress for each. It skips items covered by the never-touch list, reports items that
 * are already gone, and removes or trashes the test's own files. Administrator items are saved for
 * one broker call after the others. It returns an Outcome with counts, freed bytes, failures and
 * log lines. result turns that Outcome, the mode, a noun and the context's cancellation into the
 * TaskResult summary. The fixture registers the app's default settings into a FakeDefaults,
 * installs a fake broker and a fake Trash, and gives each test a temporary folder under home.
 */
#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/cleaner/Cleaner.h"
#include "core/format/SizeFormatter.h"
#include "core/settings/AppSettings.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeTrash.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FileTree.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// The failure text for a permission error. Both direct removal and the Trash path use it.
const QString kNoPermission = u"no permission (grant Full Disk Access in System Settings → Privacy & Security)"_s;

// Builds an item whose id is its path and whose count is 1. The admin flag sends it to the broker
// instead of removing it here.
CleanupItem itemAt(const QString& path, const QString& label, qint64 size, bool admin = false)
{
    CleanupItem item;
    item.id = path;
    item.label = label;
    item.path = path;
    item.size = size;
    item.count = 1;
    item.requiresAdmin = admin;
    return item;
}

// Equality and PrintTo let gtest compare recorded progress and print it readably.
struct ProgressCall {
    double fraction;
    std::optional<QString> message;
    bool operator==(const ProgressCall&) const = default;
};

void PrintTo(const ProgressCall& call, std::ostream* os)
{
    *os << call.fraction << " " << call.message.value_or(u"<none>"_s).toStdString();
}

// A context that records progress and answers "cancelled" from the given query on (1 = the first).
struct RecordingContext {
    // With the default 0 the context never reports cancellation. The query count spans both
    // deleteItems and result, because they share the context.
    explicit RecordingContext(int cancelFromQuery = 0)
    {
        context.progress = [this](double fraction, const std::optional<QString>& message) {
            progress.push_back({fraction, message});
        };
        // The callbacks capture this, so a copy would point at the original. That is why copying
        // is deleted.
        context.isCancelled = [this, cancelFromQuery] {
            ++queries;
            return cancelFromQuery > 0 && queries >= cancelFromQuery;
        };
    }
    RecordingContext(const RecordingContext&) = delete;

    ExecutionContext context;
    std::vector<ProgressCall> progress;
    int queries = 0;
};

class CleanerDelete : public ::testing::Test {
protected:
    // Registering the defaults gives settings such as excludedPaths their normal starting values
    // before a test changes them.
    void SetUp() override
    {
        defaults = std::make_shared<FakeDefaults>();
        AppSettings::registerDefaults(*defaults);
        Defaults::setShared(defaults);
        broker = std::make_shared<FakePrivilegeBroker>();
        PrivilegeBroker::setShared(broker);
        trash = std::make_shared<FakeTrash>();
        Trash::setShared(trash);
        ASSERT_TRUE(m_dir.isValid());
        base = m_dir.path();
    }
    // QUILLAR_SYSTEM_ROOT is unset so that the simulated system root of one test does not redirect
    // paths in the next.
    void TearDown() override
    {
        Defaults::setShared(nullptr);
        PrivilegeBroker::setShared(nullptr);
        Trash::setShared(nullptr);
        ::unsetenv("QUILLAR_SYSTEM_ROOT");
    }

    // Writes the excludedPaths setting. The run below shows that an item is skipped when it is on
    // the list and also when a listed path lies inside it (holder).
    void neverTouch(const QStringList& paths) { defaults->setValue(u"excludedPaths"_s, paths); }
    static QString shown(const QString& path) { return PathUtil::abbreviate(path); }

    std::shared_ptr<FakeDefaults> defaults;
    std::shared_ptr<FakePrivilegeBroker> broker;
    std::shared_ptr<FakeTrash> trash;
    QString base;

private:
    // QTemporaryDir removes the folder and what is left in it when the fixture is destroyed.
    QTemporaryDir m_dir{PathUtil::home() + u"/delete-XXXXXX"_s};
};

// ---- one run through every kind of item ----

TEST_F(CleanerDelete, PermanentRunHandlesEveryKindOfItemInOrder)
{
    test::writeFile(base + u"/folder/a.bin"_s, 5'000);
    test::writeFile(base + u"/folder/.hidden/b.bin"_s, 5'000);
    test::writeFile(base + u"/target/keep.bin"_s, 5'000);
    // Links to target, inside folder and at the top level, check that removing a folder or a link
    // never follows the link into target.
    test::makeSymlink(base + u"/target"_s, base + u"/folder/link-inside"_s);
    test::makeSymlink(base + u"/target"_s, base + u"/link"_s);
    test::writeFile(base + u"/file.txt"_s, 100);
    test::writeFile(base + u"/kept/k"_s, 100);
    test::writeFile(base + u"/holder/inner/protected/p"_s, 100);
    test::writeFile(base + u"/holder/loose"_s, 100);
    neverTouch({base + u"/kept"_s, base + u"/holder/inner/protected"_s, u"/Library/Logs/Protected"_s});
    // The fake reports one fewer removal than it was asked for (2 − 1 = 1), 7 MB freed, and one
    // refusal.
    broker->onRemove = [](const QStringList& paths) {
        return PrivilegeBroker::RemovalResult{paths.size() - 1, 7'000'000, {u"/Library/Logs/b: refused"_s}};
    };

    // An item with no path is passed over without a log line, a count or even a progress call. It
    // still takes its place when the fractions are worked out.
    CleanupItem pathless;
    pathless.id = u"no-path"_s;
    pathless.label = u"No path"_s;
    const QList<CleanupItem> items = {
        itemAt(u"/Library/Logs/a"_s, u"admin a"_s, 1, true),
        itemAt(base + u"/folder"_s, u"folder"_s, 2'000'000),
        pathless,
        itemAt(base + u"/link"_s, u"link"_s, 0),
        itemAt(base + u"/kept"_s, u"kept"_s, 100),
        itemAt(u"/Library/Logs/Protected"_s, u"protected admin"_s, 1, true),
        itemAt(base + u"/gone"_s, u"gone"_s, 100),
        itemAt(base + u"/holder"_s, u"holder"_s, 300),
        itemAt(u"/Library/Logs/b"_s, u"admin b"_s, 1, true),
        itemAt(base + u"/file.txt"_s, u"file"_s, -5),
    };
    RecordingContext run;
    const Cleaner::Outcome outcome = Cleaner::deleteItems(items, DeletionMode::Permanent, run.context);

    EXPECT_EQ(outcome.log, (QStringList{
                               u"Removed: "_s + shown(base + u"/folder"_s) + u" (2 MB)"_s,
                               u"Removed: "_s + shown(base + u"/link"_s) + u" (0 bytes)"_s,
                               u"Skipped (Never touch): "_s + shown(base + u"/kept"_s),
                               u"Skipped (Never touch): /Library/Logs/Protected"_s,
                               u"Already gone: gone"_s,
                               u"Skipped (Never touch): "_s + shown(base + u"/holder"_s),
                               u"Removed: "_s + shown(base + u"/file.txt"_s) + u" (0 bytes)"_s,
                               u"Administrator: removed 1 items, 7 MB"_s,
                               u"Failed: /Library/Logs/b: refused"_s,
                           }));
    // Four items are removed: folder, link, file.txt and the one the broker reported. Three are
    // skipped: kept, the protected admin path and holder. gone is logged by its label and counts
    // as neither.
    EXPECT_EQ(outcome.removed, 4);
    EXPECT_EQ(outcome.freed, 2'000'000 + 0 + 7'000'000); // recorded sizes; a negative one adds nothing
    EXPECT_EQ(outcome.skipped, 3);
    EXPECT_EQ(outcome.failures, QStringList{u"/Library/Logs/b: refused"_s});

    // Administrator items went to the broker once, after the others, in the order they were met.
    EXPECT_EQ(broker->removals, (QList<QStringList>{{u"/Library/Logs/a"_s, u"/Library/Logs/b"_s}}));
    EXPECT_FALSE(test::existsNoFollow(base + u"/folder"_s));
    EXPECT_FALSE(test::existsNoFollow(base + u"/link"_s));
    EXPECT_FALSE(test::existsNoFollow(base + u"/file.txt"_s));
    EXPECT_TRUE(QFile::exists(base + u"/target/keep.bin"_s)); // links were removed as links
    EXPECT_TRUE(QFile::exists(base + u"/kept/k"_s));
    EXPECT_TRUE(QFile::exists(base + u"/holder/inner/protected/p"_s));
    EXPECT_TRUE(QFile::exists(base + u"/holder/loose"_s));
    EXPECT_TRUE(trash->moved().isEmpty());

    // Ten items give fractions of index/10, so the pathless item at index 2 leaves 0.2 missing.
    // The broker step repeats the last item's 0.9, and a final 1.0 with no message closes the run.
    const std::vector<ProgressCall> expectedProgress = {
        {0.0, u"admin a"_s}, {0.1, u"folder"_s}, {0.3, u"link"_s},    {0.4, u"kept"_s}, {0.5, u"protected admin"_s},
        {0.6, u"gone"_s},    {0.7, u"holder"_s}, {0.8, u"admin b"_s}, {0.9, u"file"_s}, {0.9, u"Administrator items"_s},
        {1.0, std::nullopt},
    };
    ASSERT_EQ(run.progress.size(), expectedProgress.size());
    for (size_t i = 0; i < expectedProgress.size(); ++i) {
        EXPECT_DOUBLE_EQ(run.progress[i].fraction, expectedProgress[i].fraction) << i;
        EXPECT_EQ(run.progress[i].message, expectedProgress[i].message) << i;
    }

    const TaskResult result = Cleaner::result(outcome, DeletionMode::Permanent, u"items"_s, run.context);
    // The summary adds the removed count and size, the failure count and the never-touch note. One
    // failure is enough to make the run unsuccessful.
    EXPECT_EQ(result.details, u"Removed 4 items (9 MB). 1 item(s) could not be removed. 3 item(s) skipped because "
                              u"they are on your never-touch list."_s);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.failures, 1);
    EXPECT_EQ(result.log, outcome.log);
}

TEST_F(CleanerDelete, ModesChooseBetweenTrashAndRemoval)
{
    struct Case {
        DeletionMode mode;
        QString line;
        QString details;
        bool trashed;
    };
    // None deletes like Permanent. Only Trash changes the verb and goes through the Trash.
    const Case cases[] = {
        {DeletionMode::Permanent, u"Removed: "_s, u"Removed 1 caches (1 KB)."_s, false},
        {DeletionMode::None, u"Removed: "_s, u"Removed 1 caches (1 KB)."_s, false},
        {DeletionMode::Trash, u"Moved to Trash: "_s, u"Moved to Trash 1 caches (1 KB)."_s, true},
    };
    for (const Case& c : cases) {
        const QString path = base + u"/item"_s;
        test::writeFile(path, 10);
        RecordingContext run;
        const Cleaner::Outcome outcome = Cleaner::deleteItems({itemAt(path, u"item"_s, 1'000)}, c.mode, run.context);
        EXPECT_EQ(outcome.log, QStringList{c.line + shown(path) + u" (1 KB)"_s});
        EXPECT_EQ(Cleaner::result(outcome, c.mode, u"caches"_s, run.context).details, c.details);
        EXPECT_EQ(trash->moved().contains(path), c.trashed);
        EXPECT_EQ(test::existsNoFollow(path), c.trashed); // the fake trash leaves the file in place
        // Each case writes and removes its own file, because a trashed file is left in place by
        // the fake.
        QFile::remove(path);
    }
}

TEST_F(CleanerDelete, TrashFailuresCarryTheirReason)
{
    test::writeFile(base + u"/a"_s, 10);
    test::writeFile(base + u"/b"_s, 10);
    // An EACCES error is replaced by the Full Disk Access text, while an errno of 0 keeps the
    // Trash's own message.
    trash->onMove = [](const QString& path) {
        return path.endsWith(u"/a") ? Trash::Result::failure(EACCES, u"Permission denied"_s)
                                    : Trash::Result::failure(0, u"The Trash folder cannot be created."_s);
    };
    RecordingContext run;
    const Cleaner::Outcome outcome = Cleaner::deleteItems(
        {itemAt(base + u"/a"_s, u"A"_s, 10), itemAt(base + u"/b"_s, u"B"_s, 10)}, DeletionMode::Trash, run.context);
    EXPECT_EQ(outcome.failures, (QStringList{u"A: "_s + kNoPermission, u"B: The Trash folder cannot be created."_s}));
    // Log lines use the shown path and the reason, while failures use the label.
    EXPECT_EQ(outcome.log.first(), u"Failed: "_s + shown(base + u"/a"_s) + u" — "_s + kNoPermission);
    EXPECT_EQ(outcome.removed, 0);
    const TaskResult result = Cleaner::result(outcome, DeletionMode::Trash, u"files"_s, run.context);
    EXPECT_FALSE(result.success);
    // With nothing removed, the summary names only the first failure. The failure count still
    // holds both.
    EXPECT_EQ(result.details, u"Could not remove any files: A: "_s + kNoPermission);
    EXPECT_EQ(result.failures, 2);
}

TEST_F(CleanerDelete, DeletesThroughTheSimulatedSystemRootButLogsLogicalPaths)
{
    const QString sysroot = base + u"/sysroot"_s;
    test::writeFile(sysroot + u"/Library/Caches/com.example/x"_s, 10);
    test::writeFile(sysroot + u"/Library/Caches/com.keep/x"_s, 10);
    ::setenv("QUILLAR_SYSTEM_ROOT", QFile::encodeName(sysroot).constData(), 1);
    neverTouch({u"/Library/Caches/com.keep"_s});
    RecordingContext run;
    const Cleaner::Outcome outcome =
        Cleaner::deleteItems({itemAt(u"/Library/Caches/com.example"_s, u"example"_s, 4'096),
                              itemAt(u"/Library/Caches/com.keep"_s, u"keep"_s, 4'096)},
                             DeletionMode::Permanent, run.context);
    EXPECT_EQ(outcome.log, (QStringList{u"Removed: /Library/Caches/com.example (4 KB)"_s,
                                        u"Skipped (Never touch): /Library/Caches/com.keep"_s}));
    EXPECT_FALSE(test::existsNoFollow(sysroot + u"/Library/Caches/com.example"_s));
    EXPECT_TRUE(test::existsNoFollow(sysroot + u"/Library/Caches/com.keep/x"_s));
}

// ---- cancellation ----

TEST_F(CleanerDelete, CancellationIsHonouredBeforeEachItemAndBeforeTheAdministratorBatch)
{
    struct Case {
        const char* name;
        // With three items the queries are own1 = 1, admin = 2, own2 = 3, the batch = 4, and 5
        // onward from result().
        int cancelFromQuery; // queries: one per item, one before the batch, then result()'s
        QStringList log;
        qint64 removed;
        bool brokerCalled;
        QString details;
        bool cancelled;
    };
    const QString own1 = base + u"/own1"_s;
    const QString own2 = base + u"/own2"_s;
    const Case cases[] = {
        {"before the first item", 1, {u"Cancelled by user."_s}, 0, false, u"Cancelled"_s, true},
        {"after one item",
         2,
         {u"Removed: "_s + shown(own1) + u" (1 KB)"_s, u"Cancelled by user."_s},
         1,
         false,
         u"Removed 1 files (1 KB). Stopped by user."_s,
         false},
        {"before the administrator batch",
         4,
         {u"Removed: "_s + shown(own1) + u" (1 KB)"_s, u"Removed: "_s + shown(own2) + u" (1 KB)"_s},
         2,
         false,
         u"Removed 2 files (2 KB). Stopped by user."_s,
         false},
        {"never",
         0,
         {u"Removed: "_s + shown(own1) + u" (1 KB)"_s, u"Removed: "_s + shown(own2) + u" (1 KB)"_s,
          u"Administrator: removed 1 items, 0 bytes"_s},
         3,
         true,
         u"Removed 3 files (2 KB)."_s,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        test::writeFile(own1, 10);
        test::writeFile(own2, 10);
        // Removals are cleared so that each case checks only its own broker call.
        broker->removals.clear();
        RecordingContext run(c.cancelFromQuery);
        const Cleaner::Outcome outcome =
            Cleaner::deleteItems({itemAt(own1, u"own1"_s, 1'000), itemAt(u"/Library/Logs/x"_s, u"admin"_s, 1, true),
                                  itemAt(own2, u"own2"_s, 1'000)},
                                 DeletionMode::Permanent, run.context);
        EXPECT_EQ(outcome.log, c.log);
        EXPECT_EQ(outcome.removed, c.removed);
        EXPECT_EQ(!broker->removals.isEmpty(), c.brokerCalled);
        // Every run ends with progress 1.0 and no message, however it stopped.
        EXPECT_EQ(run.progress.back(), (ProgressCall{1.0, std::nullopt}));

        const TaskResult result = Cleaner::result(outcome, DeletionMode::Permanent, u"files"_s, run.context);
        EXPECT_EQ(result.details, c.details);
        EXPECT_EQ(result.cancelled, c.cancelled);
        EXPECT_EQ(result.success, !c.cancelled);
        if (c.cancelled) {
            EXPECT_TRUE(result.log.isEmpty()); // the "Cancelled by user." line is dropped
            EXPECT_EQ(result.filesProcessed, 0);
        }
        QFile::remove(own1);
        QFile::remove(own2);
    }
}

// ---- failures: gone, unreadable, refused ----

TEST_F(CleanerDelete, ItemsThatCannotBeReadOrRemovedAreFailuresNotSuccesses)
{
    // chmod 0 blocks only a process without root privileges, so these folders are made and removed
    // in an unprivileged run. Its lines come back as one UTF-8 string.
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        test::writeFile(scratch + u"/locked/x.bin"_s, 10);
        test::writeFile(scratch + u"/partly/sealed/y.bin"_s, 10);
        test::writeFile(scratch + u"/partly/z.bin"_s, 10);
        ::chmod(QFile::encodeName(scratch + u"/locked"_s).constData(), 0);
        ::chmod(QFile::encodeName(scratch + u"/partly/sealed"_s).constData(), 0);
        ExecutionContext context;
        // x sits inside the sealed locked folder. partly loses z.bin but not sealed/y.bin, and
        // missing does not exist.
        const Cleaner::Outcome outcome = Cleaner::deleteItems({itemAt(scratch + u"/locked/x.bin"_s, u"x"_s, 10),
                                                               itemAt(scratch + u"/partly"_s, u"partly"_s, 10),
                                                               itemAt(scratch + u"/missing"_s, u"missing"_s, 10)},
                                                              DeletionMode::Permanent, context);
        const TaskResult result = Cleaner::result(outcome, DeletionMode::Permanent, u"files"_s, context);
        QStringList lines = outcome.failures;
        lines.append(outcome.log.last());
        lines.append(result.details);
        lines.append(result.success ? u"success"_s : u"failure"_s);
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(QString::fromUtf8(*answer).split(u'\n'), (QStringList{
                                                           u"x: "_s + kNoPermission,
                                                           u"partly: "_s + kNoPermission,
                                                           u"Already gone: missing"_s,
                                                           // What went of "partly" is said, never "any".
                                                           u"Removed part of the files (4 KB). 2 item(s) could "
                                                           u"not be removed: x: "_s +
                                                               kNoPermission,
                                                           u"failure"_s,
                                                       }));
}

TEST_F(CleanerDelete, RelativePathsAreRefusedRatherThanResolvedAgainstTheCurrentFolder)
{
    // The current folder is moved to base so that a path resolved against it would reach the file
    // written there. The file surviving shows that no such resolution happened.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base));
    test::writeFile(base + u"/~/x"_s, 10);
    RecordingContext run;
    const Cleaner::Outcome outcome =
        Cleaner::deleteItems({itemAt(u"~/x"_s, u"x"_s, 10)}, DeletionMode::Permanent, run.context);
    QDir::setCurrent(previous);
    EXPECT_EQ(outcome.failures, QStringList{u"x: not an absolute path"_s});
    EXPECT_TRUE(QFile::exists(base + u"/~/x"_s));
}

TEST_F(CleanerDelete, OnlyAdministratorItemsAndTheBrokerRemovesNone)
{
    // The fake broker removes nothing and reports one failure.
    broker->onRemove = [](const QStringList&) {
        return PrivilegeBroker::RemovalResult{0, 0, {u"Helper unavailable"_s}};
    };
    RecordingContext run;
    const Cleaner::Outcome outcome =
        Cleaner::deleteItems({itemAt(u"/Library/Logs/a"_s, u"a"_s, 500, true)}, DeletionMode::Trash, run.context);
    EXPECT_EQ(outcome.log,
              (QStringList{u"Administrator: removed 0 items, 0 bytes"_s, u"Failed: Helper unavailable"_s}));
    EXPECT_TRUE(trash->moved().isEmpty()); // root removes; there is no trash for administrator items
    const TaskResult result = Cleaner::result(outcome, DeletionMode::Trash, u"logs"_s, run.context);
    EXPECT_EQ(result.details, u"Could not remove any logs: Helper unavailable"_s);
    EXPECT_FALSE(result.success);
    EXPECT_EQ(result.failures, 1);
}

TEST_F(CleanerDelete, NothingLeftToRemoveIsASuccess)
{
    // Both an empty list and a list holding only an already-gone item count as nothing to remove.
    // Progress is one call per item plus the closing call.
    for (const QList<CleanupItem>& items : {QList<CleanupItem>{}, QList{itemAt(base + u"/gone"_s, u"gone"_s, 10)}}) {
        RecordingContext run;
        const Cleaner::Outcome outcome = Cleaner::deleteItems(items, DeletionMode::Permanent, run.context);
        const TaskResult result = Cleaner::result(outcome, DeletionMode::Permanent, u"log files"_s, run.context);
        EXPECT_EQ(result.details, u"Nothing to remove: log files already clean."_s);
        EXPECT_TRUE(result.success);
        EXPECT_EQ(result.failures, 0);
        EXPECT_EQ(run.progress.back(), (ProgressCall{1.0, std::nullopt}));
        EXPECT_EQ(run.progress.size(), size_t(items.size()) + 1);
    }
}

// ---- the summary ----

TEST(CleanerResult, SummaryTakesOneOfFourForms)
{
    struct Case {
        const char* name;
        Cleaner::Outcome outcome;
        DeletionMode mode;
        bool cancelled;
        TaskResult expected;
    };
    const QStringList log = {u"line"_s};
    // The cases cover several forms. A negative freed size shows as "0 bytes", and mode None says
    // "Removed". Cancelling with nothing removed gives "Cancelled", drops the log and clears the
    // failure count. With nothing removed, the summary names only the first failure.
    const Case cases[] = {
        {"removed",
         {12, 1'200'000'000, {}, log},
         DeletionMode::Permanent,
         false,
         {true, 12, 1'200'000'000, {}, u"Removed 12 log files (1.2 GB)."_s, 0, log, 0, false}},
        {"trashed with failures",
         {2, 3'000, {u"a: x"_s, u"b: y"_s}, log},
         DeletionMode::Trash,
         false,
         {false,
          2,
          3'000,
          {},
          u"Moved to Trash 2 log files (3 KB). 2 item(s) could not be removed."_s,
          0,
          log,
          2,
          false}},
        {"removed, then stopped",
         {1, -10, {}, log},
         DeletionMode::None,
         true,
         {true, 1, -10, {}, u"Removed 1 log files (0 bytes). Stopped by user."_s, 0, log, 0, false}},
        {"cancelled before anything",
         {0, 0, {u"a: x"_s}, log},
         DeletionMode::Permanent,
         true,
         {false, 0, 0, {}, u"Cancelled"_s, 0, {}, 0, true}},
        {"nothing removed, failures",
         {0, 0, {u"a: x"_s, u"b: y"_s}, log},
         DeletionMode::Trash,
         false,
         {false, 0, 0, {}, u"Could not remove any log files: a: x"_s, 0, log, 2, false}},
        {"nothing at all",
         {0, 0, {}, log},
         DeletionMode::Permanent,
         false,
         {true, 0, 0, {}, u"Nothing to remove: log files already clean."_s, 0, log, 0, false}},
        // Places left out are named in every form, each in the log, and make no failure of their own.
        {"nothing else, a place left out",
         {0, 0, {}, log, 0, {}, {{u"~/Logs"_s, u"far"_s, {}}}},
         DeletionMode::Permanent,
         false,
         {true,
          0,
          0,
          {},
          u"Nothing removed: ~/Logs — not searched: far."_s,
          0,
          log + QStringList{u"Left out: ~/Logs — not searched: far"_s},
          0,
          false,
          {{u"~/Logs"_s, u"far"_s, {}}}}},
        {"failures and two places left out",
         {0, 0, {u"a: x"_s}, log, 0, {}, {{u"~/Logs/a"_s, u"far"_s, {}}, {u"~/Logs/b"_s, u"far"_s, {}}}},
         DeletionMode::Permanent,
         false,
         {false,
          0,
          0,
          {},
          u"Could not remove any log files: a: x. Left out: ~/Logs/a — not searched: far (and 1 more)."_s,
          0,
          log + QStringList{u"Left out: ~/Logs/a — not searched: far"_s, u"Left out: ~/Logs/b — not searched: far"_s},
          1,
          false,
          {{u"~/Logs/a"_s, u"far"_s, {}}, {u"~/Logs/b"_s, u"far"_s, {}}}}},
    };
    for (const Case& c : cases) {
        ExecutionContext context;
        const bool cancelled = c.cancelled;
        // Each case fixes what cancellation reports, so result alone decides between "Cancelled"
        // and "Stopped by user."
        context.isCancelled = [cancelled] { return cancelled; };
        EXPECT_EQ(Cleaner::result(c.outcome, c.mode, u"log files"_s, context), c.expected) << c.name;
    }
}

// Items the never-touch list kept are said as such; when they were all there was, the run succeeds without
// calling anything clean.
TEST(CleanerResult, ItemsTheListKeptAreNamedAndNeverCalledClean)
{
    // The note is shared by all three cases. Two skipped items give "2 item(s)".
    const QString note = u"2 item(s) skipped because they are on your never-touch list."_s;
    struct Case {
        const char* name;
        Cleaner::Outcome outcome;
        bool success;
        QString details;
    };
    const Case cases[] = {
        {"all skipped", {0, 0, {}, {}, 2}, true, u"Nothing removed: "_s + note},
        {"some removed", {1, 4'096, {}, {}, 2}, true, u"Removed 1 log files (4 KB). "_s + note},
        {"the rest failed",
         {0, 0, {u"a: no permission (x)"_s}, {}, 2},
         false,
         u"Could not remove any log files: a: no permission (x). "_s + note},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const TaskResult result =
            Cleaner::result(c.outcome, DeletionMode::Permanent, u"log files"_s, ExecutionContext{});
        EXPECT_EQ(result.success, c.success);
        EXPECT_EQ(result.details, c.details);
        // filesProcessed is the removed count, whatever the form of the summary.
        EXPECT_EQ(result.filesProcessed, c.outcome.removed);
    }
}

} // namespace
