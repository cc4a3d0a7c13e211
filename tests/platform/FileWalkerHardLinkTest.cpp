#include <gtest/gtest.h>

#include <QTemporaryDir>

#include "platform/FileWalkerParallel.h"
#include "support/FileTree.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// A file stored once but named three times below the folder (and once outside it) occupies its blocks
// once: both walkers count every name as a file and its bytes a single time.
TEST(FileWalkerHardLinks, BlocksOfAFileWithSeveralNamesCountOnce)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString root = dir.filePath(u"root"_s);
    test::writeFile(root + u"/a/shared.bin"_s, 80'000);
    test::makeFolder(root + u"/b/c"_s);
    test::makeHardLink(root + u"/a/shared.bin"_s, root + u"/b/twin.bin"_s);
    test::makeHardLink(root + u"/a/shared.bin"_s, root + u"/b/c/triplet.bin"_s);
    test::makeHardLink(root + u"/a/shared.bin"_s, dir.filePath(u"outside.bin"_s));
    test::writeFile(root + u"/b/single.bin"_s, 20'000);
    for (int i = 0; i < 20; ++i)
        test::writeFile(root + u"/many/d%1/f.bin"_s.arg(i), 4'000);
    qint64 expected = test::allocatedBytes(root + u"/a/shared.bin"_s) + test::allocatedBytes(root + u"/b/single.bin"_s);
    for (int i = 0; i < 20; ++i)
        expected += test::allocatedBytes(root + u"/many/d%1/f.bin"_s.arg(i));

    for (const int threads : {1, 4}) {
        const FileWalker::Measurement m = FileWalker::measureParallel(root, threads);
        EXPECT_EQ(m.bytes, expected) << threads << " threads";
        EXPECT_EQ(m.files, 24) << threads << " threads";
    }
}

} // namespace
