#include <cstdlib>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/history/HistoryCodec.h"
#include "core/history/OperationLogger.h"
#include "platform/fake/FakeStandardFolders.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

MaintenanceTask task(const QString& id = u"storage.userCaches"_s)
{
    MaintenanceTask t;
    t.id = id;
    t.name = u"User Caches"_s;
    t.category = TaskCategory::Storage;
    t.kind = TaskKind::Cleanup;
    return t;
}

TaskResult result(const QString& details, bool success = true, qint64 bytes = 0, QStringList log = {})
{
    TaskResult r;
    r.success = success;
    r.details = details;
    r.spaceRecovered = bytes;
    r.filesProcessed = 1;
    r.log = std::move(log);
    return r;
}

class OperationLoggerTest : public ::testing::Test {
protected:
    QString path() const { return m_dir.filePath(u"Quillar/history.json"_s); }

    QByteArray fileBytes(const QString& file) const
    {
        QFile f(file);
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    QList<HistoryEntry> fileEntries() const
    {
        auto entries = HistoryCodec::decode(fileBytes(path()));
        return entries ? *entries : QList<HistoryEntry>{};
    }

    void writeFile(const QByteArray& bytes) const
    {
        QDir().mkpath(QFileInfo(path()).absolutePath());
        QFile f(path());
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
    }

    QStringList asideFiles() const
    {
        return QDir(QFileInfo(path()).absolutePath()).entryList({u"history.json.corrupt-*"_s}, QDir::Files);
    }

    QTemporaryDir m_dir;
};

} // namespace

TEST_F(OperationLoggerTest, The1001stRunPushesOutTheOldestInMemoryAndOnDisk)
{
    QList<HistoryEntry> seeded;
    for (int i = 999; i >= 0; --i) { // newest first: run 999 .. run 0
        HistoryEntry e;
        e.id = QUuid::createUuid();
        e.taskId = u"a.b"_s;
        e.details = u"run %1"_s.arg(i);
        e.timestamp = QDateTime(QDate(2025, 1, 1), QTime(0, 0), Qt::UTC).addSecs(i);
        seeded.append(e);
    }
    writeFile(HistoryCodec::encode(seeded));

    OperationLogger logger(path());
    ASSERT_EQ(logger.totalTasksRun(), 1000);
    logger.log(task(), result(u"run 1000"_s));
    logger.flush();

    const QList<HistoryEntry> history = logger.getHistory();
    ASSERT_EQ(history.size(), 1000);
    EXPECT_EQ(history.first().details, u"run 1000"_s);
    EXPECT_EQ(history.at(1).details, u"run 999"_s);
    EXPECT_EQ(history.last().details, u"run 1"_s);
    const QList<HistoryEntry> stored = fileEntries();
    ASSERT_EQ(stored.size(), 1000);
    EXPECT_EQ(stored.first().id, history.first().id);
    EXPECT_EQ(stored.last().details, u"run 1"_s);
}

TEST_F(OperationLoggerTest, LogMemberOnlyWhenTheRunLoggedSomething)
{
    {
        OperationLogger logger(path());
        logger.log(task(), result(u"quiet"_s));
        logger.log(task(), result(u"chatty"_s, true, 0, {u"one"_s, u"two"_s}));
    }
    const QByteArray bytes = fileBytes(path());
    EXPECT_EQ(bytes.count("\"log\""), 1);

    OperationLogger reread(path());
    const QList<HistoryEntry> history = reread.getHistory();
    ASSERT_EQ(history.size(), 2);
    EXPECT_EQ(history[0].log, QStringList({u"one"_s, u"two"_s}));
    EXPECT_FALSE(history[1].log);
}

TEST_F(OperationLoggerTest, AnUnreadableFileStartsEmptyAndIsKeptAsideNotOverwritten)
{
    const QByteArray good = HistoryCodec::encode({HistoryEntry(task(), result(u"kept"_s))});
    const struct {
        const char* name;
        QByteArray bytes;
    } cases[] = {
        {"fractional seconds", QByteArray(good).replace("Z\"", ".5Z\"")},
        {"entry without details", QByteArray(good).replace(",\"details\":\"kept\"", "")},
        {"one good entry, one broken", good.chopped(1) + ",{\"id\":1}]"},
        {"not JSON", QByteArray("\x00\x01garbage", 9)},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(QFileInfo(path()).absolutePath()).removeRecursively();
        writeFile(c.bytes);
        {
            OperationLogger logger(path());
            EXPECT_TRUE(logger.getHistory().isEmpty());
            EXPECT_EQ(fileBytes(path()), c.bytes); // reading alone changes nothing on disk
            logger.log(task(), result(u"new"_s));
        }
        const QList<HistoryEntry> stored = fileEntries();
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored.first().details, u"new"_s);
        const QStringList aside = asideFiles();
        ASSERT_EQ(aside.size(), 1);
        EXPECT_EQ(fileBytes(QFileInfo(path()).absoluteDir().filePath(aside.first())), c.bytes);
    }
}

TEST_F(OperationLoggerTest, AnEmptyFileIsAnEmptyHistoryWithNothingToKeep)
{
    writeFile("");
    {
        OperationLogger logger(path());
        EXPECT_TRUE(logger.getHistory().isEmpty());
        logger.log(task(), result(u"first"_s));
    }
    EXPECT_EQ(fileEntries().size(), 1);
    EXPECT_TRUE(asideFiles().isEmpty());
}

TEST_F(OperationLoggerTest, HistoryLimits)
{
    OperationLogger logger(path());
    for (const QString& d : {u"old"_s, u"middle"_s, u"new"_s})
        logger.log(task(), result(d));
    const struct {
        std::optional<qsizetype> limit;
        QStringList expected;
    } cases[] = {
        {std::nullopt, {u"new"_s, u"middle"_s, u"old"_s}},
        {0, {}},
        {2, {u"new"_s, u"middle"_s}},
        {5, {u"new"_s, u"middle"_s, u"old"_s}},
        {-1, {}},
    };
    for (const auto& c : cases) {
        QStringList details;
        for (const HistoryEntry& e : logger.getHistory(c.limit))
            details.append(e.details);
        EXPECT_EQ(details, c.expected) << (c.limit ? *c.limit : 999);
    }
}

TEST_F(OperationLoggerTest, TotalsCountFailedRunsButNotTheirSpace)
{
    OperationLogger logger(path());
    EXPECT_EQ(logger.totalSpaceRecovered(), 0);
    EXPECT_FALSE(logger.lastMaintenanceDate());
    logger.log(task(), result(u"a"_s, true, 100));
    logger.log(task(), result(u"b"_s, false, 50));
    logger.log(task(), result(u"c"_s, true, 7));
    EXPECT_EQ(logger.totalSpaceRecovered(), 107);
    EXPECT_EQ(logger.totalTasksRun(), 3);
    EXPECT_EQ(logger.lastMaintenanceDate(), logger.getHistory(1).first().timestamp);
}

// A history file written by any earlier build or by hand: sizes at the edge of 64 bits and below zero are
// kept as recorded, and the total never wraps around (the sanitizer build stops at an overflow).
TEST_F(OperationLoggerTest, TheTotalOfAStoredFileStopsAtTheLargestFigureAndCountsNegativeSizesAsNothing)
{
    constexpr qint64 kMax = std::numeric_limits<qint64>::max();
    constexpr qint64 kHuge = 9'000'000'000'000'000'000;
    struct Run {
        bool success;
        qint64 bytes;
    };
    struct Case {
        const char* name;
        QList<Run> runs;
        qint64 total;
    };
    const Case cases[] = {
        {"two huge runs", {{true, kHuge}, {true, kHuge}}, kMax},
        {"the largest figure and one byte", {{true, kMax}, {true, 1}}, kMax},
        {"a negative size beside a real one", {{true, -5000}, {true, 7000}}, 7000},
        {"the smallest figure", {{true, std::numeric_limits<qint64>::min()}, {true, 5}}, 5},
        {"a huge failed run", {{false, kHuge}, {true, kHuge}, {true, 3}}, kHuge + 3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QList<HistoryEntry> stored;
        for (const Run& run : c.runs)
            stored.append(HistoryEntry(task(), result(u"recorded"_s, run.success, run.bytes)));
        writeFile(HistoryCodec::encode(stored));

        const OperationLogger logger(path());
        EXPECT_EQ(logger.totalSpaceRecovered(), c.total);
        QList<qint64> recorded;
        for (const HistoryEntry& entry : logger.getHistory())
            recorded.append(entry.spaceRecovered);
        QList<qint64> written;
        for (const Run& run : c.runs)
            written.append(run.bytes);
        EXPECT_EQ(recorded, written);
        EXPECT_TRUE(asideFiles().isEmpty());
    }
}

TEST_F(OperationLoggerTest, ClearLeavesAnEmptyArrayOnDiskWhenItReturns)
{
    OperationLogger logger(path());
    logger.log(task(), result(u"a"_s, true, 10));
    logger.log(task(), result(u"b"_s));
    logger.clearHistory();
    EXPECT_EQ(fileBytes(path()), "[]"); // no flush: clearing writes before it returns
    EXPECT_FALSE(logger.lastMaintenanceDate());
    EXPECT_EQ(logger.totalTasksRun(), 0);
    EXPECT_EQ(logger.totalSpaceRecovered(), 0);
}

TEST_F(OperationLoggerTest, TimestampsReadBackInWholeSeconds)
{
    QDateTime logged;
    {
        OperationLogger logger(path());
        logger.log(task(), result(u"a"_s));
        logged = logger.getHistory().first().timestamp;
    }
    OperationLogger reread(path());
    const QDateTime stored = reread.getHistory().first().timestamp;
    EXPECT_EQ(stored.time().msec(), 0);
    EXPECT_EQ(stored.toSecsSinceEpoch(), logged.toSecsSinceEpoch());
    EXPECT_EQ(stored.timeSpec(), Qt::UTC);
}

TEST_F(OperationLoggerTest, ConcurrentLoggingFromSeveralThreadsLosesNothing)
{
    OperationLogger logger(path());
    constexpr int kThreads = 4;
    constexpr int kEach = 60;
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < kEach; ++i) {
                logger.log(task(u"t%1"_s.arg(t)), result(u"%1-%2"_s.arg(t).arg(i)));
                if (i % 10 == 0)
                    (void)logger.getHistory(5); // reads interleave with the writes
            }
        });
    }
    for (auto& thread : threads)
        thread.join();
    logger.flush();

    const QList<HistoryEntry> history = logger.getHistory();
    ASSERT_EQ(history.size(), kThreads * kEach);
    QSet<QUuid> ids;
    for (const HistoryEntry& e : history)
        ids.insert(e.id);
    EXPECT_EQ(ids.size(), kThreads * kEach);
    // Each thread's runs stay newest first.
    for (int t = 0; t < kThreads; ++t) {
        int previous = kEach;
        for (const HistoryEntry& e : history) {
            if (e.taskId != u"t%1"_s.arg(t))
                continue;
            const int i = e.details.section(u'-', 1).toInt();
            EXPECT_LT(i, previous);
            previous = i;
        }
    }
    QList<QUuid> storedIds;
    for (const HistoryEntry& e : fileEntries())
        storedIds.append(e.id);
    QList<QUuid> memoryIds;
    for (const HistoryEntry& e : history)
        memoryIds.append(e.id);
    EXPECT_EQ(storedIds, memoryIds);
}

TEST_F(OperationLoggerTest, ARunLoggedJustBeforeTheStoreGoesAwayReachesTheFile)
{
    for (int i = 0; i < 3; ++i) {
        OperationLogger logger(path());
        logger.log(task(), result(u"last words %1"_s.arg(i)));
    }
    const QList<HistoryEntry> stored = fileEntries();
    ASSERT_EQ(stored.size(), 3);
    EXPECT_EQ(stored.first().details, u"last words 2"_s);
}

TEST_F(OperationLoggerTest, AFileThatCannotBeWrittenKeepsTheHistoryInMemory)
{
    // The folder's place is taken by a regular file, so neither the folder nor the file can be made.
    QFile blocker(m_dir.filePath(u"Quillar"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    OperationLogger logger(path());
    logger.log(task(), result(u"memory only"_s, true, 5));
    logger.flush();
    EXPECT_EQ(logger.totalTasksRun(), 1);
    EXPECT_EQ(logger.totalSpaceRecovered(), 5);
    EXPECT_FALSE(QFileInfo::exists(path()));
}

TEST(OperationLoggerShared, LivesInTheApplicationSupportFolder)
{
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Quillar/history.json"_s;
    EXPECT_EQ(OperationLogger::shared()->logFilePath(), expected);
    EXPECT_EQ(OperationLogger::shared().get(), OperationLogger::shared().get());
    EXPECT_TRUE(QFileInfo(expected).absoluteDir().exists());
}

// Keeps the shared store alive past the end of main, as the application's engine does.
std::shared_ptr<OperationLogger>* g_keeper = nullptr;

TEST(OperationLoggerShared, ARunLoggedRightBeforeTheProcessExitsReachesTheFile)
{
    // The child is a fresh run of this binary (not a fork of a process whose queue thread would be
    // missing); it runs this body from the top as well and must keep the parent's folder.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    QTemporaryDir dir;
    if (!qEnvironmentVariableIsSet("QUILLAR_TEST_HISTORY_FOLDER"))
        qputenv("QUILLAR_TEST_HISTORY_FOLDER", dir.path().toUtf8());
    const QString folder = qEnvironmentVariable("QUILLAR_TEST_HISTORY_FOLDER");
    const QString file = QDir(folder).filePath(u"history.json"_s);

    // A full history with long logs, so that the save after the last run takes a while.
    if (!QFileInfo::exists(file)) {
        QList<HistoryEntry> entries;
        const QStringList log(50, u"Removed ~/Library/Caches/com.example.app/fsCachedData/0123456789ABCDEF"_s);
        for (int i = 0; i < OperationLogger::kMaxEntries; ++i)
            entries.append(HistoryEntry(task(), result(u"old"_s, true, 0, log)));
        QFile seed(file);
        ASSERT_TRUE(seed.open(QIODevice::WriteOnly));
        seed.write(HistoryCodec::encode(entries));
    }

    EXPECT_EXIT(
        {
            StandardFolders::setShared(std::make_shared<FakeStandardFolders>(folder, folder));
            g_keeper = new std::shared_ptr<OperationLogger>(OperationLogger::shared());
            OperationLogger::shared()->log(task(), result(u"at exit"_s));
            std::exit(0);
        },
        ::testing::ExitedWithCode(0), "");
    qunsetenv("QUILLAR_TEST_HISTORY_FOLDER");

    OperationLogger reread(file);
    const QList<HistoryEntry> history = reread.getHistory();
    ASSERT_EQ(history.size(), OperationLogger::kMaxEntries);
    EXPECT_EQ(history.first().details, u"at exit"_s);
}
