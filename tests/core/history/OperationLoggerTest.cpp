#include <cstdlib>
#include <functional>
#include <limits>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QStandardPaths>
#include <QTemporaryDir>

#include "core/history/HistoryCodec.h"
#include "core/history/OperationLogger.h"
#include "platform/fake/FakeStandardFolders.h"
#include "platform/linux/StandardFoldersLinux.h"
#include "support/FuseProbe.h"
#include "support/Unprivileged.h"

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

// Whatever stands where the history belongs, a start never blocks on it nor reads it without bound: it
// counts as a history that cannot be read, and the first save keeps it aside as it was.
TEST_F(OperationLoggerTest, WhatIsNotARegularFileWithinTheBoundIsKeptAsideWithoutBlockingAStart)
{
    const auto encoded = [](const QString& file) { return QFile::encodeName(file); };
    struct Case {
        const char* name;
        std::function<void(const QString& file)> make;
        std::function<bool(const QString& aside)> kept; // the thing set aside is the one made
    };
    constexpr qint64 kTooLarge = OperationLogger::kMaxFileBytes + 1;
    const Case cases[] = {
        {"a named pipe", [&](const QString& file) { ::mkfifo(encoded(file).constData(), 0600); },
         [](const QString& aside) { return QFileInfo(aside).exists() && !QFileInfo(aside).isFile(); }},
        {"a folder",
         [](const QString& file) {
             QDir().mkpath(file);
             QFile inside(file + u"/note"_s);
             inside.open(QIODevice::WriteOnly);
             inside.write("mine");
         },
         [this](const QString& aside) { return fileBytes(aside + u"/note"_s) == "mine"; }},
        {"a link to an endless device", [&](const QString& file) { ::symlink("/dev/zero", encoded(file).constData()); },
         [](const QString& aside) { return QFileInfo(aside).symLinkTarget() == u"/dev/zero"_s; }},
        {"larger than the bound",
         [&](const QString& file) {
             QFile large(file);
             large.open(QIODevice::WriteOnly);
             large.resize(kTooLarge); // sparse: no disk space taken
         },
         [&](const QString& aside) { return QFileInfo(aside).size() == kTooLarge; }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QDir(QFileInfo(path()).absolutePath()).removeRecursively();
        QDir().mkpath(QFileInfo(path()).absolutePath());
        c.make(path());
        {
            OperationLogger logger(path());
            EXPECT_TRUE(logger.getHistory().isEmpty());
            logger.log(task(), result(u"new"_s));
        }
        const QList<HistoryEntry> stored = fileEntries();
        ASSERT_EQ(stored.size(), 1);
        EXPECT_EQ(stored.first().details, u"new"_s);
        const QStringList aside =
            QDir(QFileInfo(path()).absolutePath())
                .entryList({u"history.json.corrupt-*"_s}, QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot);
        ASSERT_EQ(aside.size(), 1);
        EXPECT_TRUE(c.kept(QFileInfo(path()).absoluteDir().filePath(aside.first())));
    }
}

// A history.json that is a link leading to nothing (onto a disk that is not plugged in) is the user's history
// all the same: it is named, never set aside nor replaced, and runs wait in memory until the history it leads
// to is there again, when the next save adds them to it.
TEST_F(OperationLoggerTest, AHistoryLinkThatLeadsNowhereIsNamedAndRunsWaitForItsDisk)
{
    const QString disk = QFileInfo(path()).absolutePath() + u"/unplugged"_s;
    ASSERT_TRUE(QDir().mkpath(QFileInfo(path()).absolutePath()));
    ASSERT_TRUE(QFile::link(disk + u"/history.json"_s, path()));
    {
        OperationLogger logger(path());
        logger.setDamagedFileAside();
        const QString reason = path() + u" cannot be read: it is a link to a file that does not exist"_s;
        EXPECT_EQ(logger.unreadableReason(), reason);
        EXPECT_EQ(logger.record(HistoryEntry(task(), result(u"run 1"_s))), reason);
        EXPECT_EQ(logger.unsavedRuns(), 1);
        EXPECT_EQ(logger.setAsideCopy(), std::nullopt);
        EXPECT_EQ(QFileInfo(path()).symLinkTarget(), disk + u"/history.json"_s);

        // The disk is back, with its history.
        ASSERT_TRUE(QDir().mkpath(disk));
        QFile back(disk + u"/history.json"_s);
        ASSERT_TRUE(back.open(QIODevice::WriteOnly) && back.write("[]") == 2);
        back.close();
        EXPECT_EQ(logger.record(HistoryEntry(task(), result(u"run 2"_s))), std::nullopt);
        EXPECT_EQ(logger.unsavedRuns(), 0);
    }
    EXPECT_TRUE(QFileInfo(path()).isSymLink());
    EXPECT_EQ(fileEntries().size(), 2);
    EXPECT_TRUE(asideFiles().isEmpty());
}

// Runs that logged very long lines: the file keeps the newest runs that fit within what a start reads,
// so the next start reads it back instead of taking it for damage. (A bound of 1 MiB stands for the real
// one, which takes minutes to fill in the sanitized build.)
// A history the user may not read (root's own 0600 file, left by a run under sudo) is the user's history all
// the same: it is never taken for damage, set aside or written over; why is said from the start, and runs stay
// in memory until it can be read, when the next save adds them to what it holds. A damaged one beside it is
// set aside at once when asked, naming the copy. Runs where modes bind (root reads any file).
TEST(OperationLoggerUnreadable, AHistoryTheUserMayNotReadIsKeptAndRunsWaitForIt)
{
    const auto answer = test::runUnprivileged([](const QString& scratch) -> QByteArray {
        const QString file = scratch + u"/history.json"_s;
        const auto read = [](const QString& name) {
            QFile f(name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const auto write = [](const QString& name, const QByteArray& bytes) {
            QFile f(name);
            return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
        };
        const auto asideFiles = [&scratch] {
            return QDir(scratch).entryList({u"history.json.corrupt-*"_s}, QDir::AllEntries | QDir::System);
        };
        const QByteArray earlier =
            HistoryCodec::encode({HistoryEntry(task(), result(u"earlier 2"_s)), HistoryEntry(task(), result(u"earlier 1"_s))});
        EXPECT_TRUE(write(file, earlier));
        EXPECT_EQ(::chmod(QFile::encodeName(file).constData(), 0), 0);
        const QString reason = file + u" cannot be read: Permission denied"_s;
        {
            OperationLogger logger(file);
            EXPECT_TRUE(logger.getHistory().isEmpty());
            EXPECT_EQ(logger.unreadableReason(), reason);
            logger.setDamagedFileAside();
            EXPECT_EQ(logger.record(HistoryEntry(task(), result(u"now 1"_s))), reason);
            logger.log(task(), result(u"now 2"_s));
            logger.flush();
            EXPECT_EQ(logger.unsavedReason(), reason);
            EXPECT_EQ(logger.unsavedRuns(), 2);
            EXPECT_EQ(logger.setAsideCopy(), std::nullopt);
            EXPECT_TRUE(asideFiles().isEmpty());
            EXPECT_EQ(::chmod(QFile::encodeName(file).constData(), 0600), 0);
            EXPECT_EQ(read(file), earlier); // untouched

            // Readable again (its owner gave it back): the next save adds this session's runs to it.
            logger.flush();
            EXPECT_EQ(logger.unsavedReason(), std::nullopt);
            EXPECT_EQ(logger.unreadableReason(), std::nullopt);
            EXPECT_EQ(logger.unsavedRuns(), 0);
        }
        QStringList details;
        for (const HistoryEntry& entry : HistoryCodec::decode(read(file)).value_or(QList<HistoryEntry>{}))
            details.append(entry.details);
        EXPECT_EQ(details, (QStringList{u"now 2"_s, u"now 1"_s, u"earlier 2"_s, u"earlier 1"_s}));

        // Damaged by hand: set aside at once when asked, and the copy named.
        const QByteArray damaged = earlier.chopped(2);
        EXPECT_TRUE(write(file, damaged));
        OperationLogger logger(file);
        EXPECT_EQ(logger.unreadableReason(), std::nullopt);
        logger.setDamagedFileAside();
        const std::optional<QString> copy = logger.setAsideCopy();
        EXPECT_TRUE(copy.has_value());
        EXPECT_EQ(asideFiles(), QStringList{QFileInfo(copy.value_or(QString())).fileName()});
        EXPECT_EQ(read(copy.value_or(QString())), damaged);
        EXPECT_FALSE(QFileInfo::exists(file));
        return "done";
    });
    EXPECT_EQ(answer, QByteArray("done"));
}

TEST_F(OperationLoggerTest, AHistoryThatWouldOutgrowItsBoundKeepsTheNewestRunsItCanReadBack)
{
    constexpr qint64 kBound = qint64(1) << 20;
    const QStringList longLog(HistoryEntry::kMaxLogLines, QString(600, u'x')); // some 120 KB a run
    QList<QUuid> logged;
    {
        OperationLogger logger(path(), kBound);
        for (int i = 0; i < 10; ++i)
            logger.log(task(), result(u"run %1"_s.arg(i), true, 1, longLog));
        logger.flush();
        for (const HistoryEntry& entry : logger.getHistory())
            logged.append(entry.id);
    }
    EXPECT_LE(QFileInfo(path()).size(), kBound);
    EXPECT_GT(QFileInfo(path()).size(), kBound - 130'000); // only what did not fit went
    OperationLogger reread(path(), kBound);
    QList<QUuid> stored;
    for (const HistoryEntry& entry : reread.getHistory())
        stored.append(entry.id);
    EXPECT_EQ(stored, logged); // memory held what the file holds
    ASSERT_EQ(stored.size(), 8);
    EXPECT_EQ(reread.getHistory(1).first().details, u"run 9"_s);
    EXPECT_TRUE(asideFiles().isEmpty());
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

// Two processes recording runs (the window and a run beside it): each adds its records to the file as it
// is then, so none of the other's is lost, and what each shows after its save holds both.
TEST_F(OperationLoggerTest, TwoStoresRecordingIntoOneFileLoseNoRecord)
{
    OperationLogger window(path());
    OperationLogger beside(path());
    constexpr int kRuns = 20;
    std::thread other([&] {
        for (int i = 0; i < kRuns; ++i)
            EXPECT_EQ(beside.record(HistoryEntry(task(), result(u"beside %1"_s.arg(i)))), std::nullopt);
    });
    for (int i = 0; i < kRuns; ++i)
        window.log(task(), result(u"window %1"_s.arg(i)));
    window.flush();
    other.join();
    window.flush();

    QSet<QString> details;
    for (const HistoryEntry& entry : fileEntries())
        details.insert(entry.details);
    EXPECT_EQ(details.size(), 2 * kRuns);
    for (int i = 0; i < kRuns; ++i) {
        EXPECT_TRUE(details.contains(u"window %1"_s.arg(i)));
        EXPECT_TRUE(details.contains(u"beside %1"_s.arg(i)));
    }
}

// A record that cannot be saved is said, with the reason, and kept: the next save that can writes it.
TEST_F(OperationLoggerTest, ARecordThatCannotBeSavedSaysWhyAndIsSavedNextTime)
{
    // The folder's place is taken by a regular file, so neither the folder nor the file can be made.
    QFile blocker(m_dir.filePath(u"Quillar"_s));
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    OperationLogger logger(path());
    const std::optional<QString> reason = logger.record(HistoryEntry(task(), result(u"first"_s)));
    ASSERT_TRUE(reason.has_value());
    EXPECT_TRUE(reason->startsWith(path() + u" cannot be written: "_s)) << reason->toStdString();
    EXPECT_EQ(logger.unsavedReason(), reason);
    EXPECT_EQ(logger.totalTasksRun(), 1);

    ASSERT_TRUE(blocker.remove());
    EXPECT_EQ(logger.record(HistoryEntry(task(), result(u"second"_s))), std::nullopt);
    EXPECT_EQ(logger.unsavedReason(), std::nullopt);
    QStringList details;
    for (const HistoryEntry& entry : fileEntries())
        details.append(entry.details);
    EXPECT_EQ(details, (QStringList{u"second"_s, u"first"_s}));
}

// A full disk, the moment people reach for a cleaner: a save that cannot be made leaves the previous file
// whole, the run stays in memory, and it reaches the file with the next save once there is room again:
// the next run's save, or the last one when the store goes (the process ends).
TEST(OperationLoggerFullDisk, AFailedSaveKeepsTheFileWholeAndTheRunForTheNextSave)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString disk = scratch + u"/disk"_s;
        QDir().mkpath(disk);
        if (::mount("tmpfs", QFile::encodeName(disk).constData(), "tmpfs", 0, "size=64k") != 0)
            return "skip: no tmpfs";
        const QString file = disk + u"/history.json"_s;
        const QString filler = disk + u"/filler"_s;
        const auto read = [](const QString& name) {
            QFile f(name);
            return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
        };
        const auto details = [&] {
            QStringList texts;
            for (const HistoryEntry& entry : HistoryCodec::decode(read(file)).value_or(QList<HistoryEntry>{}))
                texts.append(entry.details);
            return texts;
        };
        const auto fill = [&] {
            QFile f(filler);
            f.open(QIODevice::WriteOnly);
            f.write(QByteArray(128 * 1024, 'f')); // more than the disk holds: it stops full
        };
        {
            OperationLogger logger(file);
            for (int i = 1; i <= 5; ++i)
                logger.log(task(), result(u"run %1"_s.arg(i)));
            logger.flush();
            const QByteArray five = read(file);
            EXPECT_EQ(details(), (QStringList{u"run 5"_s, u"run 4"_s, u"run 3"_s, u"run 2"_s, u"run 1"_s}));

            fill();
            logger.log(task(), result(u"run 6"_s));
            logger.flush();
            EXPECT_EQ(read(file), five);
            EXPECT_EQ(logger.totalTasksRun(), 6);
            EXPECT_EQ(QDir(disk).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot),
                      (QStringList{u"filler"_s, u"history.json"_s, u"history.json.lock"_s}));

            // Room again: the next run's save writes both runs.
            QFile::remove(filler);
            logger.log(task(), result(u"run 7"_s));
            (void)logger.totalTasksRun(); // queued behind that save, without a flush of its own
            EXPECT_EQ(details().mid(0, 3), (QStringList{u"run 7"_s, u"run 6"_s, u"run 5"_s}));

            fill();
            logger.log(task(), result(u"run 8"_s));
            logger.flush();
            EXPECT_EQ(details().size(), 7);
            QFile::remove(filler);
        } // the store goes with the run unsaved: its last save writes it
        EXPECT_EQ(details().size(), 8);
        EXPECT_EQ(details().value(0), u"run 8"_s);
        return "done";
    });
    if (answer && answer->startsWith("skip"))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer, QByteArray("done"));
}

// A history kept on a disk that may not answer (a network home): it cannot be read, so it starts empty, and
// runs stay in memory; neither the start, the runs nor the saves ask that disk anything, and nothing is
// written over it.
TEST(OperationLoggerFarDisk, AHistoryOnADiskThatMayNotAnswerIsNeverAskedAndNeverWrittenOver)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString disk = scratch + u"/far"_s;
        QDir().mkpath(disk);
        test::FuseProbe probe(disk);
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        {
            OperationLogger logger(disk + u"/history.json"_s);
            logger.log(task(), result(u"run 1"_s));
            logger.log(task(), result(u"run 2"_s));
            logger.flush();
            EXPECT_EQ(logger.totalTasksRun(), 2);
        }
        return "asked " + QByteArray::number(probe.requests());
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip"))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(*answer, QByteArray("asked 0"));
}

// A history.json that is a link onto a disk that may not answer (a network home, a FUSE mount): the start names
// it as such, never as damage; the link is neither set aside nor written through, no new history begins over
// it, and runs wait in memory with that reason. The far disk is never asked.
TEST(OperationLoggerFarDisk, AHistoryLinkedOntoADiskThatMayNotAnswerIsNamedAndLeftAsItIs)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString disk = scratch + u"/far"_s;
        const QString folder = scratch + u"/Quillar"_s;
        QDir().mkpath(disk);
        QDir().mkpath(folder);
        test::FuseProbe probe(disk);
        if (!probe.failure().isEmpty())
            return "skip: " + probe.failure();
        const QString path = folder + u"/history.json"_s;
        if (!QFile::link(disk + u"/history.json"_s, path))
            return "no link";
        QStringList seen;
        {
            OperationLogger logger(path);
            logger.setDamagedFileAside();
            seen.append(logger.unreadableReason().value_or(u"no reason"_s));
            seen.append(logger.record(HistoryEntry(task(), result(u"run 1"_s))).value_or(u"saved"_s));
            logger.flush();
            seen.append(QString::number(logger.unsavedRuns()));
            seen.append(logger.setAsideCopy().value_or(u"nothing set aside"_s));
        }
        const int asked = probe.requests();
        // Looked at without following anything, so that the far disk is not asked by the test either.
        char target[4096];
        const ssize_t size = ::readlink(QFile::encodeName(path).constData(), target, sizeof target);
        seen.append(size > 0 ? QFile::decodeName(QByteArray(target, size)) : u"no link"_s);
        QStringList names;
        if (DIR* listing = ::opendir(QFile::encodeName(folder).constData())) {
            while (const dirent* item = ::readdir(listing)) {
                if (qstrcmp(item->d_name, ".") != 0 && qstrcmp(item->d_name, "..") != 0)
                    names.append(QFile::decodeName(item->d_name));
            }
            ::closedir(listing);
        }
        names.sort();
        seen.append(names);
        seen.append(u"asked "_s + QString::number(asked));
        return seen.join(u'\n').replace(scratch, u"<scratch>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip"))
        GTEST_SKIP() << answer->constData();
    const QString reason = u"<scratch>/Quillar/history.json cannot be read: it is a link to <scratch>/far/history.json on "
                           u"a network or FUSE disk (fuse.quillar-probe), which may not answer"_s;
    EXPECT_EQ(QString::fromUtf8(*answer).toStdString(),
              (QStringList{reason, reason, u"1"_s, u"nothing set aside"_s, u"<scratch>/far/history.json"_s,
                           u"history.json"_s, u"history.json.lock"_s, u"asked 0"_s})
                  .join(u'\n')
                  .toStdString());
}

TEST(OperationLoggerShared, LivesInTheApplicationSupportFolder)
{
    const QString expected =
        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation) + u"/Quillar/history.json"_s;
    EXPECT_EQ(OperationLogger::shared()->logFilePath(), expected);
    EXPECT_EQ(OperationLogger::shared().get(), OperationLogger::shared().get());
}

// Root running with another user's home (a sudo that keeps HOME) makes the history where the user's own
// run would, as the user's: the folders and the file, so that the user's next run is recorded.
TEST(OperationLoggerShared, RootWithAnotherUsersHomeMakesTheHistoryTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    constexpr uid_t kUser = 65534;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(u"home"_s);
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kUser, kUser), 0);
    const QByteArray earlier = qgetenv("XDG_DATA_HOME");
    qputenv("XDG_DATA_HOME", QFile::encodeName(home + u"/.local/share"_s));
    const QString folder = StandardFoldersLinux().applicationSupport();
    if (earlier.isNull())
        qunsetenv("XDG_DATA_HOME");
    else
        qputenv("XDG_DATA_HOME", earlier);
    EXPECT_EQ(folder, home + u"/.local/share/Quillar"_s);
    {
        OperationLogger logger(folder + u"/history.json"_s);
        logger.log(task(), result(u"as root"_s));
    }
    for (const QString& made : {home + u"/.local"_s, home + u"/.local/share"_s, folder, folder + u"/history.json"_s}) {
        SCOPED_TRACE(made.toStdString());
        struct stat status {};
        ASSERT_EQ(::lstat(QFile::encodeName(made).constData(), &status), 0);
        EXPECT_EQ(status.st_uid, kUser);
    }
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
