#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QFile>
#include <QStringList>

#include "catalog/storage/StorageTasks.h"
#include "core/cleaner/Cleaner.h"
#include "core/settings/AppSettings.h"
#include "platform/Defaults.h"
#include "platform/WalkPool.h"
#include "platform/fake/FakeDefaults.h"
#include "support/FileTree.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

constexpr qint64 kLargeThreshold = 32 * 1024;

// A tree that holds everything a walk must treat with care: twelve top folders (the items of a
// children scan) of nested folders whose files come in a few repeated sizes, so that large files tie;
// links to a file, to a folder and to nowhere; a file with three names inside the tree and one
// outside; a folder and a whole top folder nobody may read; bundles; and folders the large-file walk
// skips by name.
void buildTree(const QString& root)
{
    const qint64 sizes[] = {100, 5'000, 40'000, 9'000, 80'000, 40'000, 700, 120'000};
    int n = 0;
    for (int t = 0; t < 12; ++t) {
        const QString top = root + u"/top%1"_s.arg(t);
        test::writeFile(top + u"/own.bin"_s, sizes[(t * 3) % 8]);
        for (int s = 0; s < 8; ++s) {
            const QString sub = top + u"/sub%1"_s.arg(s);
            for (int f = 0; f < 5; ++f)
                test::writeFile(sub + u"/f%1.bin"_s.arg(f), sizes[n++ % 8]);
            if (s % 3 == 0)
                test::writeFile(sub + u"/deeper/still/x.bin"_s, sizes[n++ % 8]);
        }
    }
    test::makeSymlink(root + u"/top1/sub0/f4.bin"_s, root + u"/top0/link-file"_s);
    test::makeSymlink(root + u"/top3"_s, root + u"/top2/link-dir"_s);
    test::makeSymlink(u"/nonexistent/target"_s, root + u"/top2/dangling"_s);

    test::writeFile(root + u"/top4/sub0/shared.bin"_s, 90'000);
    test::makeHardLink(root + u"/top4/sub0/shared.bin"_s, root + u"/top4/sub1/twin.bin"_s);
    test::makeHardLink(root + u"/top4/sub0/shared.bin"_s, root + u"/top5/sub2/triplet.bin"_s);
    test::makeHardLink(root + u"/top4/sub0/shared.bin"_s, root + u"/../outside.bin"_s);

    test::writeFile(root + u"/top6/locked/hidden-big.bin"_s, 200'000);
    test::writeFile(root + u"/top7/sub0/unseen.bin"_s, 200'000);

    test::writeFile(root + u"/top8/Tool.app/Contents/Resources/huge.bin"_s, 300'000);
    test::writeFile(root + u"/top9/Helper/Contents/MacOS/helper"_s, 300'000);
    test::writeFile(root + u"/top9/Helper/Contents/Info.plist"_s, 10);
    test::writeFile(root + u"/top10/node_modules/m.bin"_s, 300'000);
    test::writeFile(root + u"/top10/Library/l.bin"_s, 300'000);

    ::chmod(QFile::encodeName(root + u"/top6/locked"_s).constData(), 0);
    ::chmod(QFile::encodeName(root + u"/top7"_s).constData(), 0);
}

// Everything the cleaner and the large-file walk report about the tree, one fact a line.
QString describe(const QString& root)
{
    QStringList lines;
    const Cleaner::Measurement whole = Cleaner::measure(root);
    lines.append(u"measure %1 %2"_s.arg(whole.bytes).arg(whole.files));
    const Cleaner::Target children{.path = root, .granularity = Cleaner::Granularity::children()};
    for (const CleanupItem& item : Cleaner::scan({children}))
        lines.append(u"item %1 %2 %3"_s.arg(item.label).arg(item.size).arg(item.count));

    AppSettings::Snapshot snapshot;
    snapshot.largeFileMinBytes = kLargeThreshold;
    for (const qsizetype stopAfter : {qsizetype(1), qsizetype(9), qsizetype(10'000)}) {
        const StorageTasks::LargeFileLimits limits{.stopAfter = stopAfter, .keep = 200, .cancelCheckInterval = 5000};
        const QList<CleanupItem> large =
            StorageTasks::scanLargeFiles(root, StorageTasks::largeFileSkipNames(), snapshot, limits);
        lines.append(u"large %1: %2"_s.arg(stopAfter).arg(large.size()));
        for (const CleanupItem& item : large)
            lines.append(u"  %1 %2"_s.arg(item.id.mid(root.size())).arg(item.size));
    }
    return lines.join(u'\n');
}

class ParallelScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        defaults = std::make_shared<FakeDefaults>();
        AppSettings::registerDefaults(*defaults);
        Defaults::setShared(defaults);
    }
    void TearDown() override
    {
        WalkPool::shared().setBudget(0);
        Defaults::setShared(nullptr);
    }
    std::shared_ptr<FakeDefaults> defaults;
};

// The walk pool's threads change how fast the cleaner measures and scans, never what it finds: the
// one-thread forms (a budget of 1) and the shared forms give the same totals, items, order and
// large files, hard links counted once and unreadable folders skipped. Runs as a user the modes bind.
TEST_F(ParallelScan, SameResultsOnOneThreadAndOnSeveral)
{
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        const QString root = scratch + u"/tree"_s;
        buildTree(root);
        WalkPool::shared().setBudget(1);
        const QString sequential = describe(root);
        QByteArray out = sequential.toUtf8();
        for (const int threads : {2, 4, 8}) {
            WalkPool::shared().setBudget(threads);
            out += "\n=====\n" + describe(root).toUtf8();
        }
        return out;
    });
    ASSERT_TRUE(answer.has_value());
    const QStringList forms = QString::fromUtf8(*answer).split(u"\n=====\n"_s);
    ASSERT_EQ(forms.size(), 4);
    for (qsizetype i = 1; i < forms.size(); ++i)
        EXPECT_EQ(forms[i].toStdString(), forms[0].toStdString()) << "form " << i;

    // What the one-thread form found is what the tree holds: twelve top folders but the unreadable
    // one; each name of the shared file a large file of its own; nothing behind a lock, inside a
    // bundle or in a skipped folder among the large files, which stop at the first one or nine met.
    const QString& sequential = forms[0];
    EXPECT_EQ(sequential.count(u"\nitem top"_s), 11) << sequential.toStdString();
    EXPECT_FALSE(sequential.contains(u"item top7 "_s));
    EXPECT_TRUE(sequential.contains(u"large 1: 1\n"_s));
    EXPECT_TRUE(sequential.contains(u"large 9: 9\n"_s));
    for (const QString& absent : {u"hidden-big"_s, u"unseen"_s, u"huge"_s, u"helper"_s, u"m.bin"_s, u"l.bin"_s})
        EXPECT_FALSE(sequential.contains(absent)) << absent.toStdString();
    for (const QString& name : {u"/top4/sub0/shared.bin"_s, u"/top4/sub1/twin.bin"_s, u"/top5/sub2/triplet.bin"_s})
        EXPECT_TRUE(sequential.contains(name)) << name.toStdString();
}

} // namespace
