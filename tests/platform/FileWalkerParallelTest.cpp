/*
 * Checks that the thread-shared walk agrees with the one-thread walk: `collectParallel` must
 * return exactly the entries `FileWalker::walk` keeps, in the same order, for several limits and
 * thread counts, and `measureParallel` must stop soon after its stop callback turns true. The
 * fixture gives each test a fresh temporary root and sets the shared `WalkPool` budget to 4 before
 * it and back to 0 after it.
 */
#include <gtest/gtest.h>

#include <atomic>

#include <QTemporaryDir>

#include "platform/FileWalker.h"
#include "platform/FileWalkerParallel.h"
#include "platform/WalkPool.h"
#include "support/FileTree.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

class FileWalkerParallel : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        root = m_dir.filePath(u"root"_s);
        // Four matches the largest thread count the tests request.
        WalkPool::shared().setBudget(4);
    }
    void TearDown() override { WalkPool::shared().setBudget(0); }

    QTemporaryDir m_dir;
    QString root;
};

// Keeps every file whose name starts with "k" and skips folders named "skip".
FileWalker::Pick pickK(const FileWalker::Entry& entry)
{
    // Folders are never kept; only those named "skip" prune their children.
    if (entry.type() == FileWalker::EntryType::Directory)
        return entry.fileName() == u"skip" ? FileWalker::Pick::SkipChildren : FileWalker::Pick::Continue;
    return entry.fileName().startsWith(u'k') ? FileWalker::Pick::Keep : FileWalker::Pick::Continue;
}

// The shared walk hands back what it kept in walk order: for every limit, exactly the first entries
// the one-thread walk meets, however the threads raced through the folders.
TEST_F(FileWalkerParallel, CollectKeepsTheFirstEntriesInWalkOrder)
{
    int n = 0;
    for (int a = 0; a < 6; ++a) {
        test::writeFile(root + u"/k-top%1"_s.arg(a), 10);
        for (int b = 0; b < 6; ++b) {
            const QString folder = root + u"/a%1/b%2"_s.arg(a).arg(b);
            for (int c = 0; c < 4; ++c)
                test::writeFile(folder + (n++ % 3 ? u"/k%1"_s : u"/other%1"_s).arg(c), 10);
            if (b % 2 == 0)
                test::writeFile(folder + u"/deep/er/k-deep"_s, 10);
            test::writeFile(folder + u"/skip/k-hidden"_s, 10);
        }
    }
    test::makeSymlink(root + u"/a0"_s, root + u"/k-link-to-folder"_s);

    QStringList walkOrder;
    FileWalker::walk(root, [&](const FileWalker::Entry& entry) {
        const FileWalker::Pick pick = pickK(entry);
        if (pick == FileWalker::Pick::Keep)
            walkOrder.append(entry.path());
        return pick == FileWalker::Pick::Continue ? FileWalker::Visit::Continue : FileWalker::Visit::SkipChildren;
    });
    // 121 kept: 6 top files, 96 of the 144 per-folder files (every one whose counter is not a
    // multiple of 3), 18 "k-deep" files from even `b`, and the symlink itself, so the link to `a0`
    // is not followed.
    ASSERT_EQ(walkOrder.size(), 121);
    for (const QString& path : walkOrder)
        ASSERT_FALSE(path.contains(u"/skip/"_s));

    for (const qsizetype limit : {qsizetype(1), qsizetype(7), qsizetype(60), qsizetype(120), qsizetype(0)}) {
        for (const int threads : {1, 4}) {
            const FileWalker::Collection c =
                FileWalker::collectParallel(root, pickK, {.limit = limit, .threads = threads});
            QStringList kept;
            for (const FileWalker::KeptEntry& entry : c.kept) {
                kept.append(entry.path);
                EXPECT_TRUE(entry.status.has_value());
                EXPECT_EQ(entry.path.section(u'/', -1), entry.fileName);
            }
            EXPECT_EQ(kept, limit > 0 ? walkOrder.first(limit) : walkOrder) << limit << " " << threads;
            EXPECT_FALSE(c.cancelled);
        }
    }
}

// A stop request ends a shared measure within a few hundred entries, also inside one huge folder,
// and leaves the partial sums.
TEST_F(FileWalkerParallel, CancellingStopsWithinAFewHundredEntries)
{
    for (int i = 0; i < 4000; ++i)
        test::writeFile(root + u"/flat/f%1"_s.arg(i), 10);
    for (int d = 0; d < 8; ++d) {
        for (int i = 0; i < 500; ++i)
            test::writeFile(root + u"/many/d%1/f%2"_s.arg(d).arg(i), 10);
    }
    for (const QString& path : {root + u"/flat"_s, root + u"/many"_s}) {
        std::atomic<int> calls = 0;
        // The callback returns true from its fourth call on, and the counter is atomic because
        // several threads may call it at once.
        const FileWalker::Measurement m = FileWalker::measureParallel(path, 4, [&] { return calls.fetch_add(1) >= 3; });
        EXPECT_TRUE(m.cancelled) << path.toStdString();
        EXPECT_GT(m.files, 0) << path.toStdString();
        // Each tree holds 4000 files, so staying under 600 entries shows the stop took effect
        // early.
        EXPECT_LT(m.entries, 600) << path.toStdString();
    }
}

} // namespace
