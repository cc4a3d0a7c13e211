/*
 * Tests the platform file walker on real temporary trees: measuring (serial and parallel),
 * visiting entries, removing trees and opening folders without following links. Most tests share
 * one fixture tree whose links point outside it, and check that totals match an independent
 * std::filesystem count and that nothing behind a link is counted or removed. A hook that runs
 * just before each folder is opened lets tests delete or swap a folder in the middle of a walk.
 * The fixture's TearDown clears that hook so it cannot leak into later tests.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <map>
#include <set>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/FileWalker.h"
#include "platform/FileWalkerParallel.h"
#include "platform/FileWalkerRemoval.h"
#include "support/FileTree.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;
namespace fs = std::filesystem;

namespace {

// An independent count with std::filesystem: allocated bytes of regular files, their number and
// every entry, links not followed.
struct Expected {
    qint64 bytes = 0;
    qint64 files = 0;
    qint64 entries = 0;
};

// recursive_directory_iterator does not follow directory links by default, so each link counts as
// one entry but its target is never entered. lstat keeps a link to a file from being counted as a
// regular file. For the fixture this gives 10 entries and 4 files; the root itself is never
// counted. An entry whose lstat fails still counts as an entry but adds no bytes or file.
Expected expectedFor(const QString& root)
{
    Expected e;
    for (const auto& entry : fs::recursive_directory_iterator(root.toStdString())) {
        ++e.entries;
        struct stat st {};
        if (::lstat(entry.path().c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
            // st_blocks is in 512-byte units, so this is allocated space, not st_size; the 1-byte
            // c.bin can therefore add more than 1 byte.
            e.bytes += qint64(st.st_blocks) * 512;
            ++e.files;
        }
    }
    return e;
}

// root/a.bin (10 kB), root/.hidden (3 kB), root/empty/, root/sub/b.bin (70 kB), root/sub/deep/c.bin (1 B),
// root/link-to-big -> big file outside, root/link-to-dir -> folder outside, root/sub/dangling -> nowhere.
class Tree : public ::testing::Test {
protected:
    // The sibling folder outside holds 700 kB of data that links from root point to. It must
    // survive every removal and stay out of every measurement. The dangling link targets an
    // absolute path that does not exist, so it stays a link with no target.
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        root = m_dir.filePath(u"root"_s);
        outside = m_dir.filePath(u"outside"_s);
        ASSERT_TRUE(QDir().mkpath(root + u"/empty"_s));
        ASSERT_TRUE(QDir().mkpath(root + u"/sub/deep"_s));
        ASSERT_TRUE(QDir().mkpath(outside + u"/folder"_s));
        writeFile(root + u"/a.bin"_s, 10'000);
        writeFile(root + u"/.hidden"_s, 3'000);
        writeFile(root + u"/sub/b.bin"_s, 70'000);
        writeFile(root + u"/sub/deep/c.bin"_s, 1);
        writeFile(outside + u"/big.bin"_s, 500'000);
        writeFile(outside + u"/folder/inside.bin"_s, 200'000);
        makeSymlink(outside + u"/big.bin"_s, root + u"/link-to-big"_s);
        makeSymlink(outside + u"/folder"_s, root + u"/link-to-dir"_s);
        makeSymlink(u"/nonexistent/target"_s, root + u"/sub/dangling"_s);
    }
    // The hook is set through a static call. Without this reset, a hook that captures this
    // fixture's paths would still run in later tests.
    void TearDown() override { FileWalker::setBeforeOpenFolderHookForTesting({}); }

    // m_dir owns both root and outside; QTemporaryDir deletes the whole tree when the fixture is
    // destroyed.
    QTemporaryDir m_dir;
    QString root;
    QString outside;
};

} // namespace

TEST_F(Tree, MeasureCountsAllocatedBytesOfRegularFilesAndEveryEntry)
{
    const Expected expected = expectedFor(root);
    ASSERT_EQ(expected.files, 4);
    // These checks guard the fixture itself: if the reference count disagreed, for example because
    // links were followed, the comparisons below would prove nothing.
    ASSERT_EQ(expected.entries, 10);

    const auto m = FileWalker::measure(root);
    ASSERT_EQ(m.rootType, FileWalker::EntryType::Directory);
    EXPECT_EQ(m.bytes, expected.bytes);
    EXPECT_EQ(m.files, 4);
    EXPECT_EQ(m.entries, 10); // hidden file, empty folder and the three links included
    EXPECT_EQ(m.unreadable, 0);
    EXPECT_FALSE(m.cancelled);
    // Nothing behind the links was counted: the outside tree alone is larger than the whole result.
    EXPECT_LT(m.bytes, 500'000);

    // Splitting the work among 2, 4 or 8 threads must give exactly the serial totals, so no folder
    // may be counted twice or dropped.
    for (int threads : {2, 4, 8}) {
        const auto p = FileWalker::measureParallel(root, threads);
        EXPECT_EQ(p.bytes, m.bytes) << threads;
        EXPECT_EQ(p.files, m.files) << threads;
        EXPECT_EQ(p.entries, m.entries) << threads;
        EXPECT_EQ(p.rootType, FileWalker::EntryType::Directory);
    }
}

// When the path is not a folder, measureParallel reports the path's own type and bytes and zero
// entries. A link is typed Symlink with 0 bytes whatever it targets. A missing path, or one below
// a regular file, gives no type at all.
TEST_F(Tree, MeasureOfAPathThatIsNotAFolder)
{
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(root + u"/sub/b.bin"_s).constData(), &st), 0);
    const struct {
        QString path;
        std::optional<FileWalker::EntryType> type;
        qint64 bytes;
        qint64 files;
    } cases[] = {
        {root + u"/sub/b.bin"_s, FileWalker::EntryType::RegularFile, qint64(st.st_blocks) * 512, 1},
        {root + u"/link-to-big"_s, FileWalker::EntryType::Symlink, 0, 0},
        {root + u"/link-to-dir"_s, FileWalker::EntryType::Symlink, 0, 0},
        {root + u"/sub/dangling"_s, FileWalker::EntryType::Symlink, 0, 0},
        {root + u"/missing"_s, std::nullopt, 0, 0},
        {root + u"/a.bin/below-a-file"_s, std::nullopt, 0, 0},
    };
    for (const auto& c : cases) {
        for (int threads : {1, 4}) {
            const auto m = FileWalker::measureParallel(c.path, threads);
            EXPECT_EQ(m.rootType, c.type) << c.path.toStdString();
            EXPECT_EQ(m.bytes, c.bytes) << c.path.toStdString();
            EXPECT_EQ(m.files, c.files) << c.path.toStdString();
            EXPECT_EQ(m.entries, 0) << c.path.toStdString();
        }
    }
    // A zero block count would make the regular-file case expect 0 bytes like all the others, so
    // it could not catch a wrong result.
    ASSERT_GT(st.st_blocks, 0);
}

// Builds 40 folders of 50 files of 100 bytes each, 2000 files in all, so there is enough work left
// for cancellation to cut short.
TEST(FileWalker, MeasureStopsWhenCancelledAndKeepsPartialSums)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    for (int f = 0; f < 40; ++f) {
        const QString folder = dir.filePath(u"f%1"_s.arg(f));
        ASSERT_TRUE(QDir().mkpath(folder));
        for (int i = 0; i < 50; ++i)
            writeFile(folder + u"/x%1"_s.arg(i), 100);
    }
    const auto full = FileWalker::measure(dir.path());
    ASSERT_EQ(full.files, 2000);

    for (int threads : {1, 4}) {
        std::atomic<int> calls = 0;
        // The callback returns true from its sixth call on. The counter is atomic because with 4
        // threads the callback may run on several threads at once.
        const auto m = FileWalker::measureParallel(dir.path(), threads, [&] { return ++calls > 5; });
        EXPECT_TRUE(m.cancelled) << threads;
        EXPECT_LT(m.files, full.files) << threads;
        // More than five calls shows the walker kept asking after the false answers instead of
        // checking once.
        EXPECT_GT(calls.load(), 5) << threads;
    }
    // Cancelled before it starts: nothing counted.
    const auto none = FileWalker::measure(dir.path(), [] { return true; });
    EXPECT_TRUE(none.cancelled);
    EXPECT_EQ(none.files, 0);
}

// The walk reports every entry below root but not root itself, with depth 1 for direct children.
// relativePath has no leading slash, since path() equals root plus '/' plus relativePath().
TEST_F(Tree, WalkVisitsFoldersBeforeTheirContentsWithDepthTypeAndPath)
{
    std::map<QString, std::pair<int, FileWalker::EntryType>> seen;
    std::vector<QString> order;
    const auto result = FileWalker::walk(root, [&](const FileWalker::Entry& e) {
        seen[e.relativePath()] = {e.depth(), e.type()};
        order.push_back(e.relativePath());
        EXPECT_EQ(e.path(), root + u'/' + e.relativePath());
        EXPECT_EQ(e.fileName(), e.relativePath().section(u'/', -1));
        return FileWalker::Visit::Continue;
    });
    EXPECT_EQ(result.rootType, FileWalker::EntryType::Directory);
    EXPECT_EQ(result.errors, 0);
    EXPECT_FALSE(result.stopped);
    using T = FileWalker::EntryType;
    const std::map<QString, std::pair<int, T>> expected = {
        {u"a.bin"_s, {1, T::RegularFile}},
        {u".hidden"_s, {1, T::RegularFile}},
        {u"empty"_s, {1, T::Directory}},
        {u"sub"_s, {1, T::Directory}},
        {u"sub/b.bin"_s, {2, T::RegularFile}},
        {u"sub/deep"_s, {2, T::Directory}},
        {u"sub/deep/c.bin"_s, {3, T::RegularFile}},
        {u"sub/dangling"_s, {2, T::Symlink}},
        {u"link-to-big"_s, {1, T::Symlink}},
        {u"link-to-dir"_s, {1, T::Symlink}},
    };
    EXPECT_EQ(seen, expected);
    // An entry that was never visited gets the index order.size(). Only parent-before-child order
    // is checked, not the order among siblings.
    auto pos = [&](const QString& p) { return std::find(order.begin(), order.end(), p) - order.begin(); };
    EXPECT_LT(pos(u"sub"_s), pos(u"sub/b.bin"_s));
    EXPECT_LT(pos(u"sub/deep"_s), pos(u"sub/deep/c.bin"_s));
}

// Four separate walks over the same unchanged tree; only the last two use options or stat().
TEST_F(Tree, WalkSkipsStopsLimitsDepthAndStatsOnRequest)
{
    // SkipChildren on "sub" hides everything below it but not its siblings.
    std::set<QString> seen;
    FileWalker::walk(root, [&](const FileWalker::Entry& e) {
        seen.insert(e.relativePath());
        return e.relativePath() == u"sub" ? FileWalker::Visit::SkipChildren : FileWalker::Visit::Continue;
    });
    EXPECT_TRUE(seen.contains(u"sub"_s));
    EXPECT_FALSE(seen.contains(u"sub/b.bin"_s));
    EXPECT_TRUE(seen.contains(u"a.bin"_s));

    // Stop ends the walk at once.
    int visits = 0;
    const auto stopped = FileWalker::walk(root, [&](const FileWalker::Entry&) {
        ++visits;
        return FileWalker::Visit::Stop;
    });
    // The callback is called once, for the first entry, and the result's stopped flag is set.
    EXPECT_TRUE(stopped.stopped);
    EXPECT_EQ(visits, 1);

    // maxDepth 1: only the direct entries.
    int deepest = 0;
    FileWalker::WalkOptions shallow;
    // maxDepth counts like depth(): 1 admits only the direct children of root.
    shallow.maxDepth = 1;
    FileWalker::walk(
        root,
        [&](const FileWalker::Entry& e) {
            deepest = std::max(deepest, e.depth());
            return FileWalker::Visit::Continue;
        },
        shallow);
    EXPECT_EQ(deepest, 1);

    // stat() gives the entry's own status; a link is not followed.
    FileWalker::walk(root, [&](const FileWalker::Entry& e) {
        // stat() is non-null for every entry here. b.bin's st_size is the 70,000 bytes written,
        // not its allocated size. link-to-big reports the link's own mode, so its target is not
        // followed.
        const struct stat* st = e.stat();
        EXPECT_NE(st, nullptr) << e.relativePath().toStdString();
        if (st && e.relativePath() == u"sub/b.bin") {
            EXPECT_EQ(st->st_size, 70'000);
        }
        if (st && e.relativePath() == u"link-to-big") {
            EXPECT_TRUE(S_ISLNK(st->st_mode));
        }
        return FileWalker::Visit::Continue;
    });
}

// Only sub/deep is removed, so the failure can come from no other folder.
TEST_F(Tree, WalkReportsAFolderThatVanishesAndGoesOn)
{
    // The folder disappears between the listing and its opening.
    FileWalker::setBeforeOpenFolderHookForTesting([&](const QString& path) {
        if (path == root + u"/sub/deep"_s)
            QDir(path).removeRecursively();
    });
    std::vector<std::pair<QString, int>> errors;
    FileWalker::WalkOptions options;
    options.onError = [&](const QString& path, int error) { errors.emplace_back(path, error); };
    std::set<QString> seen;
    const auto result = FileWalker::walk(
        root,
        [&](const FileWalker::Entry& e) {
            seen.insert(e.relativePath());
            return FileWalker::Visit::Continue;
        },
        options);
    // Exactly one error is reported, with the folder's full path and ENOENT, and result.errors
    // counts it once.
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0].first, root + u"/sub/deep"_s);
    EXPECT_EQ(errors[0].second, ENOENT);
    EXPECT_EQ(result.errors, 1);
    // The vanished folder's sibling b.bin and the top-level files are still visited, so one bad
    // folder does not end the walk.
    EXPECT_TRUE(seen.contains(u"sub/b.bin"_s));
    EXPECT_TRUE(seen.contains(u"a.bin"_s));
}

// removeTree reports the same bytes as the measure taken before removal, plus entries for the odd
// file and the root. It removes the links themselves, never their targets.
TEST_F(Tree, RemoveTreeRemovesEverythingButNeverWhatLinksPointTo)
{
    const auto before = FileWalker::measure(root);
    // A name that is not valid UTF-8 is removed like any other.
    const QByteArray oddName = QFile::encodeName(root) + "/odd-\xff\xfe";
    // The file is created with ::open on the raw bytes, so no QString conversion takes part in
    // naming it.
    const int fd = ::open(oddName.constData(), O_CREAT | O_WRONLY | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    ::close(fd);

    const auto removal = FileWalker::removeTree(root);
    EXPECT_TRUE(removal.removed);
    EXPECT_TRUE(removal.errors.isEmpty());
    EXPECT_EQ(removal.rootType, FileWalker::EntryType::Directory);
    // The odd file was created empty, so it adds an entry but no bytes.
    EXPECT_EQ(removal.bytes, before.bytes);
    EXPECT_EQ(removal.entries, before.entries + 2); // the odd file and the root itself
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(QFileInfo::exists(outside + u"/big.bin"_s));
    EXPECT_TRUE(QFileInfo::exists(outside + u"/folder/inside.bin"_s));
}

// Each case is removed in turn. A link to a folder or to nowhere is removed as a link with 0
// bytes, an empty folder is removed, and a missing path gives no type, removed false and no error.
TEST_F(Tree, RemoveTreeOfSingleItems)
{
    struct stat st {};
    ASSERT_EQ(::lstat(QFile::encodeName(root + u"/a.bin"_s).constData(), &st), 0);
    using T = FileWalker::EntryType;
    const struct {
        QString path;
        std::optional<T> type;
        bool removed;
        qint64 bytes;
    } cases[] = {
        {root + u"/a.bin"_s, T::RegularFile, true, qint64(st.st_blocks) * 512},
        {root + u"/link-to-dir"_s, T::Symlink, true, 0},
        {root + u"/sub/dangling"_s, T::Symlink, true, 0},
        {root + u"/empty"_s, T::Directory, true, 0},
        {root + u"/missing"_s, std::nullopt, false, 0},
    };
    for (const auto& c : cases) {
        const auto r = FileWalker::removeTree(c.path);
        EXPECT_EQ(r.rootType, c.type) << c.path.toStdString();
        EXPECT_EQ(r.removed, c.removed) << c.path.toStdString();
        EXPECT_EQ(r.bytes, c.bytes) << c.path.toStdString();
        EXPECT_TRUE(r.errors.isEmpty()) << c.path.toStdString();
        // QFileInfo::exists follows links, so a dangling link would look gone; isSymLink catches a
        // link left in place.
        EXPECT_FALSE(QFileInfo(c.path).exists() || QFileInfo(c.path).isSymLink()) << c.path.toStdString();
    }
    EXPECT_TRUE(QFileInfo::exists(outside + u"/folder/inside.bin"_s));

    // Names that are not one entry of the folder are refused before anything is touched.
    const int fd = FileWalker::openDirectoryNoFollow(root + u"/sub"_s);
    ASSERT_GE(fd, 0);
    for (const QByteArray& name : {QByteArray(""), QByteArray("."), QByteArray(".."), QByteArray("deep/c.bin")}) {
        const auto r = FileWalker::removeTreeAt(fd, name, u"x"_s);
        EXPECT_FALSE(r.removed) << name.constData();
        ASSERT_EQ(r.errors.size(), 1) << name.constData();
        EXPECT_EQ(r.errors[0].error, EINVAL);
    }
    ::close(fd);
    // The name "deep/c.bin" was refused, so the file it names must still exist.
    EXPECT_TRUE(QFileInfo::exists(root + u"/sub/deep/c.bin"_s));
}

// The victim folder must keep both files, and the moved-away sub must keep b.bin.
TEST_F(Tree, AFolderSwappedForALinkDuringRemovalNeverRedirectsIt)
{
    // Just before the remover opens root/sub, sub is replaced by a link to a victim folder. A walk that
    // followed the link would empty the victim; this one removes the link and leaves the victim whole.
    const QString victim = m_dir.filePath(u"victim"_s);
    ASSERT_TRUE(QDir().mkpath(victim + u"/keep"_s));
    writeFile(victim + u"/precious.txt"_s, 1000);
    writeFile(victim + u"/keep/also.txt"_s, 1000);
    bool swapped = false;
    FileWalker::setBeforeOpenFolderHookForTesting([&](const QString& path) {
        // The hook acts only the first time sub is about to be opened, so the link it creates is
        // not swapped again.
        if (path != root + u"/sub"_s || swapped)
            return;
        // swapped is true only if both the rename and the symlink succeeded. The ASSERT below
        // makes sure the swap really happened before anything else is checked.
        swapped = QDir().rename(path, m_dir.filePath(u"sub-moved"_s)) &&
                  ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()) == 0;
    });
    const auto removal = FileWalker::removeTree(root);
    ASSERT_TRUE(swapped);
    EXPECT_TRUE(removal.removed);
    EXPECT_TRUE(removal.errors.isEmpty());
    EXPECT_FALSE(QFileInfo::exists(root));
    EXPECT_TRUE(QFileInfo::exists(victim + u"/precious.txt"_s));
    EXPECT_TRUE(QFileInfo::exists(victim + u"/keep/also.txt"_s));
    // The folder moved away by the swap is untouched too.
    EXPECT_TRUE(QFileInfo::exists(m_dir.filePath(u"sub-moved/b.bin"_s)));
}

// Both serial and four-thread walks must count only a.bin and .hidden once sub has become a link.
TEST_F(Tree, AFolderSwappedForALinkDuringMeasuringIsNotFollowed)
{
    // root/sub becomes a link to the 200 kB folder outside just before it is opened.
    for (int threads : {1, 4}) {
        const QString sub = root + u"/sub"_s;
        const QString moved = m_dir.filePath(u"sub-moved-%1"_s.arg(threads));
        bool swapped = false;
        FileWalker::setBeforeOpenFolderHookForTesting([&](const QString& path) {
            if (path != sub || swapped)
                return;
            swapped = QDir().rename(sub, moved) && ::symlink(QFile::encodeName(outside + u"/folder"_s).constData(),
                                                             QFile::encodeName(sub).constData()) == 0;
        });
        const auto m = FileWalker::measureParallel(root, threads);
        // The hook captures sub, moved and swapped by reference, and these die at the end of each
        // iteration, so it is cleared before the next round.
        FileWalker::setBeforeOpenFolderHookForTesting({});
        ASSERT_TRUE(swapped) << threads;
        // Under 200 kB proves that inside.bin, behind the link, was not counted.
        EXPECT_LT(m.bytes, 200'000) << threads;
        EXPECT_EQ(m.files, 2) << threads; // a.bin and .hidden; nothing behind the link
        // Put the folder back for the next round.
        ASSERT_TRUE(QFile::remove(sub));
        ASSERT_TRUE(QDir().rename(moved, sub));
    }
}

// Covers a link at the end of the path, a link followed by "/.", a regular file, a missing name, a
// ".." component and a relative path; each must fail with the errno listed.
TEST_F(Tree, OpenDirectoryNoFollowRefusesALinkAnywhereOnThePath)
{
    const int ok = FileWalker::openDirectoryNoFollow(root + u"/sub/deep"_s);
    EXPECT_GE(ok, 0);
    if (ok >= 0) {
        struct stat st {};
        // fstatat relative to the returned descriptor finds c.bin, which shows the descriptor
        // really refers to sub/deep.
        EXPECT_EQ(::fstatat(ok, "c.bin", &st, AT_SYMLINK_NOFOLLOW), 0);
        ::close(ok);
    }
    // Linux reports a link met with O_DIRECTORY | O_NOFOLLOW as ENOTDIR; other systems say ELOOP.
    const std::set<int> linkErrors = {ELOOP, ENOTDIR};
    const struct {
        QString path;
        std::set<int> errors;
    } refused[] = {
        {root + u"/link-to-dir"_s, linkErrors}, {root + u"/link-to-dir/."_s, linkErrors},
        {root + u"/a.bin"_s, {ENOTDIR}},        {root + u"/missing"_s, {ENOENT}},
        {root + u"/sub/../sub"_s, {EINVAL}},    {u"relative/path"_s, {EINVAL}},
    };
    for (const auto& c : refused) {
        // errno is reset so that a value left by an earlier call cannot satisfy the check.
        errno = 0;
        EXPECT_EQ(FileWalker::openDirectoryNoFollow(c.path), -1) << c.path.toStdString();
        EXPECT_TRUE(c.errors.contains(errno)) << c.path.toStdString() << " errno " << errno;
    }
    // A link in the middle of the path is refused as well.
    makeSymlink(root + u"/sub"_s, m_dir.filePath(u"sub-link"_s));
    errno = 0;
    EXPECT_EQ(FileWalker::openDirectoryNoFollow(m_dir.filePath(u"sub-link/deep"_s)), -1);
    EXPECT_TRUE(linkErrors.contains(errno)) << errno;
}

// Nests 300 folders named d below top and puts one 10-byte file at the bottom.
TEST(FileWalker, DeepTreesAreMeasuredAndRemoved)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QString path = dir.filePath(u"top"_s);
    const QString top = path;
    for (int i = 0; i < 300; ++i)
        path += u"/d"_s;
    ASSERT_TRUE(QDir().mkpath(path));
    writeFile(path + u"/leaf"_s, 10);
    const auto m = FileWalker::measure(top);
    // measure counts the 300 folders and the leaf but not top, giving 301. removeTree also counts
    // top, giving 302.
    EXPECT_EQ(m.entries, 301);
    EXPECT_EQ(m.files, 1);
    const auto r = FileWalker::removeTree(top);
    EXPECT_TRUE(r.removed);
    EXPECT_EQ(r.entries, 302);
    EXPECT_FALSE(QFileInfo::exists(top));
}
