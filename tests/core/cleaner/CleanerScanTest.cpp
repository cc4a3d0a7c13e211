/*
 * Exercises Cleaner's scanning side: turning targets into proposed items, measuring allocated
 * bytes and file counts, reading an item's own date, the age filter and its entry limit, "~"
 * expansion, the never-touch list, a simulated system root, cancellation, unreadable folders,
 * mount-table reads and the fixed cache-name set. The fixture installs a FakeDefaults with the
 * application's defaults registered, so neverTouch can set excludedPaths for one test, and gives
 * each test a temporary folder inside home. TearDown clears the shared defaults and the
 * system-root variable, so no test sees another's settings.
 */
#include <gtest/gtest.h>

#include <cerrno>
#include <cstring>
#include <future>

#include <dirent.h>
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QSet>
#include <QTemporaryDir>

#include "core/cleaner/Cleaner.h"
#include "core/concurrency/Detached.h"
#include "core/settings/AppSettings.h"
#include "platform/MountTable.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "support/FileTree.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// The names of a folder's entries in the order the file system lists them.
QStringList listingOrder(const QString& folder)
{
    // No sorting: this is the order readdir yields, which the scan also sees, so tests can predict
    // ties and which entries an age probe reaches; an unopenable folder gives an empty list.
    QStringList names;
    DIR* dir = ::opendir(QFile::encodeName(folder).constData());
    if (!dir)
        return names;
    while (const dirent* de = ::readdir(dir)) {
        const QByteArray name(de->d_name);
        if (name != "." && name != "..")
            names.append(QFile::decodeName(name));
    }
    ::closedir(dir);
    return names;
}

QStringList labelsOf(const QList<CleanupItem>& items)
{
    QStringList labels;
    for (const CleanupItem& item : items)
        labels.append(item.label);
    return labels;
}

// Uses lstat so a link's own date is read, not its target's; nanoseconds are cut to milliseconds,
// e.g. tv_sec 1600000000 with tv_nsec 123456789 gives 1600000000123. A failed lstat returns an
// invalid QDateTime.
QDateTime ownDate(const QString& path)
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return {};
    return QDateTime::fromMSecsSinceEpoch(qint64(st.st_mtim.tv_sec) * 1000 + st.st_mtim.tv_nsec / 1'000'000);
}

// Shorthand for a target proposing each entry of the folder as its own item.
Cleaner::Target children(const QString& path)
{
    return Cleaner::Target{.path = path, .granularity = Cleaner::Granularity::children()};
}

// Shorthand for a target proposing the path itself as one item.
Cleaner::Target whole(const QString& path)
{
    return Cleaner::Target{.path = path, .granularity = Cleaner::Granularity::whole()};
}

class CleanerScan : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Defaults are registered before the fake is made shared, so every key Cleaner reads
        // already has its application default.
        defaults = std::make_shared<FakeDefaults>();
        AppSettings::registerDefaults(*defaults);
        Defaults::setShared(defaults);
        ASSERT_TRUE(m_dir.isValid());
        base = m_dir.path();
    }
    void TearDown() override
    {
        // Undoes the system root set by the simulated-root test; left set, it would redirect later
        // tests' system paths.
        Defaults::setShared(nullptr);
        ::unsetenv("QUILLAR_SYSTEM_ROOT");
    }

    void neverTouch(const QStringList& paths) { defaults->setValue(u"excludedPaths"_s, paths); }

    std::shared_ptr<FakeDefaults> defaults;
    QString base; // inside the (private) home folder, so display forms begin with "~"

private:
    // The folder and everything in it are removed when the fixture is destroyed.
    QTemporaryDir m_dir{PathUtil::home() + u"/scan-XXXXXX"_s};
};

// ---- children targets: what is measured, what is filtered, how items read ----

TEST_F(CleanerScan, ChildrenTargetMeasuresEachEntryAndFiltersNames)
{
    const QString caches = base + u"/Caches"_s;
    test::writeFile(caches + u"/big/a.bin"_s, 50'000);
    test::writeFile(caches + u"/big/.hidden"_s, 20'000);
    test::writeFile(caches + u"/big/sub/deep/c.bin"_s, 5'000);
    // A second name for a.bin: the folder's size counts its blocks once, its file count counts
    // both names.
    test::makeHardLink(caches + u"/big/a.bin"_s, caches + u"/big/a-again.bin"_s);
    test::writeFile(base + u"/outside.bin"_s, 1'000'000);
    // A link leading out of the tree to a 1 MB file; the measurements below show it is never
    // followed.
    test::makeSymlink(base + u"/outside.bin"_s, caches + u"/big/out"_s);
    test::writeFile(caches + u"/Tool.app/Contents/MacOS/tool"_s, 7'000);
    test::makeFolder(caches + u"/empty"_s);
    test::writeFile(caches + u"/zero"_s, 0);
    // Expected lists never contain .DS_Store although it is the largest entry: that name is
    // filtered out without the target asking for it.
    test::writeFile(caches + u"/.DS_Store"_s, 100'000);
    test::makeSymlink(caches + u"/big"_s, caches + u"/link"_s);
    test::writeFile(caches + u"/skipme/x"_s, 10'000);
    test::writeFile(caches + u"/tmp-x"_s, 10'000);

    // The hard-linked file is stored once, however many of its names the folder holds.
    const qint64 bigBytes = test::allocatedBytes(caches + u"/big/a.bin"_s) +
                            test::allocatedBytes(caches + u"/big/.hidden"_s) +
                            test::allocatedBytes(caches + u"/big/sub/deep/c.bin"_s);
    const qint64 toolBytes = test::allocatedBytes(caches + u"/Tool.app/Contents/MacOS/tool"_s);
    ASSERT_GT(bigBytes, toolBytes);
    // Equal sizes keep the order in which they were found.
    QStringList zeroSized;
    // Only "zero" and "link" measure 0 among the surviving entries; the empty folder "empty" is
    // not proposed even at minSize 0.
    for (const QString& name : listingOrder(caches)) {
        if (name == u"zero" || name == u"link")
            zeroSized.append(name);
    }

    struct Case {
        qint64 minSize;
        QStringList labels;
    };
    // minSize is inclusive: bigBytes keeps "big" and bigBytes + 1 drops it, while 1 drops only the
    // zero-size entries.
    const Case cases[] = {
        {0, QStringList{u"big"_s, u"Tool.app"_s} + zeroSized},
        {1, {u"big"_s, u"Tool.app"_s}},
        {bigBytes, {u"big"_s}},
        {bigBytes + 1, {}},
    };
    Cleaner::Target filtered = children(caches);
    filtered.excludeNames = {u"skipme"_s};
    filtered.excludePrefixes = {u"tmp-"_s};
    for (const Case& c : cases) {
        Cleaner::Target target = filtered;
        target.minSize = c.minSize;
        const QList<CleanupItem> items = Cleaner::scan({target});
        EXPECT_EQ(labelsOf(items), c.labels) << "minSize " << c.minSize;
    }

    const QList<CleanupItem> items = Cleaner::scan({filtered});
    ASSERT_EQ(items.size(), 4);
    const CleanupItem& big = items[0];
    EXPECT_EQ(big.id, caches + u"/big"_s);
    EXPECT_EQ(big.path, caches + u"/big"_s);
    EXPECT_EQ(big.size, bigBytes);
    EXPECT_EQ(big.count, 4); // a.bin, a-again.bin, .hidden, c.bin; the link is not a file
    // Without a label, an item's detail is the display form of the folder it was found in.
    EXPECT_EQ(big.detail, PathUtil::abbreviate(caches));
    EXPECT_TRUE(big.detail->startsWith(u"~/"));
    EXPECT_EQ(big.modified, ownDate(caches + u"/big"_s));
    EXPECT_FALSE(big.requiresAdmin);
    EXPECT_EQ(items[1].size, toolBytes); // package contents are measured
    for (const CleanupItem& item : items.mid(2)) {
        EXPECT_EQ(item.size, 0) << item.label.toStdString();
        EXPECT_EQ(item.count, 1) << item.label.toStdString(); // an empty file, and a link counted as one
        EXPECT_EQ(item.modified, ownDate(*item.path)) << item.label.toStdString();
    }

    // A target's label replaces that detail on every item, and requiresAdmin is copied onto each.
    Cleaner::Target labelled = filtered;
    labelled.label = u"App caches"_s;
    labelled.requiresAdmin = true;
    const QList<CleanupItem> labelledItems = Cleaner::scan({labelled});
    EXPECT_EQ(labelsOf(labelledItems), labelsOf(items));
    for (const CleanupItem& item : labelledItems) {
        EXPECT_EQ(item.detail, u"App caches"_s);
        EXPECT_TRUE(item.requiresAdmin);
    }
}

// A scan reads the mount table once for all its age probes and measures, however many entries it judges,
// and a removal batch that follows with nothing mounted in between reads it not at all. A disk mounted
// first makes the scan read the table anew.
TEST_F(CleanerScan, AScanAndARemovalBatchReadTheMountTableOnce)
{
    const QString caches = base + u"/Caches"_s;
    const auto answer = test::runWithOwnMounts([&caches](const QString& scratch) -> QByteArray {
        for (int i = 0; i < 300; ++i)
            test::writeFile(caches + u"/entry"_s + QString::number(i) + u"/data.bin"_s, 100);
        Cleaner::Target target = children(caches);
        target.olderThanDays = -1; // every entry is probed for its age, then measured
        (void)Mounts::Table::current();
        const QByteArray disk = QFile::encodeName(scratch + u"/disk"_s);
        QDir().mkpath(QFile::decodeName(disk));
        if (::mount("tmpfs", disk.constData(), "tmpfs", 0, "size=64k") != 0)
            return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";

        // readsForTesting is a running count; differences before and after isolate each phase's
        // reads.
        const quint64 beforeScan = Mounts::Table::readsForTesting();
        const QList<CleanupItem> items = Cleaner::scan({target});
        const quint64 scanReads = Mounts::Table::readsForTesting() - beforeScan;
        const quint64 beforeRemoval = Mounts::Table::readsForTesting();
        const Cleaner::Outcome outcome = Cleaner::deleteItems(items, DeletionMode::Permanent, {});
        const quint64 removalReads = Mounts::Table::readsForTesting() - beforeRemoval;
        // One line carries all four numbers, so a mismatch shows them together.
        return QByteArray::number(items.size()) + " scanned with " + QByteArray::number(scanReads) + " read, " +
               QByteArray::number(outcome.removed) + " removed with " + QByteArray::number(removalReads) + " read";
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(), "300 scanned with 1 read, 300 removed with 0 read");
}

TEST_F(CleanerScan, ChildrenMatchingConsidersOnlyAcceptedNames)
{
    const QString folder = base + u"/Logs"_s;
    for (const QString& name : {u"a.log"_s, u"b.log"_s, u"c.txt"_s, u".DS_Store"_s})
        test::writeFile(folder + u'/' + name, 3'000);
    QStringList asked;
    const Cleaner::Target target{.path = folder,
                                 .granularity = Cleaner::Granularity::childrenMatching([&asked](const QString& name) {
                                     asked.append(name);
                                     return name.endsWith(u".log") || name == u".DS_Store";
                                 })};
    QStringList labels = labelsOf(Cleaner::scan({target}));
    labels.sort();
    EXPECT_EQ(labels, (QStringList{u"a.log"_s, u"b.log"_s}));
    EXPECT_FALSE(asked.contains(u".DS_Store"_s)); // the fixed name test runs before the predicate
}

// ---- measure and modificationDate ----

TEST_F(CleanerScan, MeasureCountsAllocatedBytesAndRegularFiles)
{
    test::writeFile(base + u"/file.bin"_s, 12'345);
    test::writeFile(base + u"/empty.bin"_s, 0);
    test::writeFile(base + u"/tree/.hidden/x"_s, 9'000);
    test::writeFile(base + u"/tree/y"_s, 100);
    test::makeHardLink(base + u"/tree/y"_s, base + u"/tree/y-twin"_s);
    test::makeSymlink(base + u"/file.bin"_s, base + u"/tree/link-to-file"_s);
    test::makeSymlink(base + u"/tree"_s, base + u"/link-to-tree"_s);
    test::makeSymlink(u"/nonexistent/target"_s, base + u"/dangling"_s);
    test::makeFolder(base + u"/hollow/a/b"_s);
    // A named pipe: measured as one entry of no size.
    ASSERT_EQ(::mkfifo(QFile::encodeName(base + u"/fifo"_s).constData(), 0600), 0);

    const qint64 fileBytes = test::allocatedBytes(base + u"/file.bin"_s);
    // Guards that allocated space covers the 12,345 bytes written, so the case below measures real
    // blocks.
    ASSERT_GT(fileBytes, 12'000);
    const qint64 treeBytes =
        test::allocatedBytes(base + u"/tree/.hidden/x"_s) + test::allocatedBytes(base + u"/tree/y"_s);

    struct Case {
        QString path;
        Cleaner::Measurement expected;
    };
    // A link, dangling or not, and a fifo count as one entry of zero bytes when they are the
    // measured path itself; a folder holding no files and a missing path both give {0, 0}.
    const Case cases[] = {
        {u"/file.bin"_s, {fileBytes, 1}}, {u"/empty.bin"_s, {0, 1}},
        {u"/tree"_s, {treeBytes, 3}}, // the twin is a second file name, not a second copy
        {u"/link-to-tree"_s, {0, 1}}, // a link is never followed
        {u"/dangling"_s, {0, 1}},         {u"/fifo"_s, {0, 1}},
        {u"/hollow"_s, {0, 0}},           {u"/missing"_s, {0, 0}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cleaner::measure(base + c.path), c.expected) << c.path.toStdString();

    // "~" is the caller's to expand.
    EXPECT_EQ(Cleaner::measure(u"~/"_s + QDir(PathUtil::home()).relativeFilePath(base + u"/file.bin"_s)),
              (Cleaner::Measurement{0, 0}));
}

TEST_F(CleanerScan, ModificationDateIsTheItemsOwnAndNeverFollowsALink)
{
    const QDateTime fileDate = QDateTime::fromMSecsSinceEpoch(1'600'000'000'123);
    const QDateTime linkDate = QDateTime::fromMSecsSinceEpoch(1'500'000'000'456);
    test::writeFile(base + u"/f"_s, 10);
    test::makeSymlink(base + u"/f"_s, base + u"/l"_s);
    test::setModified(base + u"/f"_s, fileDate);
    test::setModified(base + u"/l"_s, linkDate);

    // A symlink's result is its own date, not that of the file it points to; a missing path has no
    // date.
    EXPECT_EQ(Cleaner::modificationDate(base + u"/f"_s), fileDate);
    EXPECT_EQ(Cleaner::modificationDate(base + u"/l"_s), linkDate);
    EXPECT_EQ(Cleaner::modificationDate(base + u"/missing"_s), std::nullopt);
}

// ---- the age filter ----

TEST_F(CleanerScan, AgeFilterLooksAtTheNewestChangeInsideEachEntry)
{
    // Whole seconds, so dates set from it compare exactly with what the file system stores.
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    const QDateTime cutoff = now.addDays(-3);
    const QDateTime old = now.addDays(-10);
    const QString aged = base + u"/Aged"_s;

    // Each folder: its contents first, then every date, the folder's own last.
    auto folderWith = [&](const QString& name, const QDateTime& innerDate) {
        const QString folder = aged + u'/' + name;
        test::writeFile(folder + u"/deeper/inner.bin"_s, 4'000);
        test::setModified(folder + u"/deeper/inner.bin"_s, innerDate);
        test::setModified(folder + u"/deeper"_s, old);
        test::setModified(folder, old);
    };
    // The folders differ only in the date of inner.bin, since every folder level is set to old.
    folderWith(u"old"_s, old);
    folderWith(u"freshInside"_s, now.addSecs(-3600));
    // Exactly at the cutoff counts as old enough; secondAfter, one second later, does not.
    folderWith(u"atCutoff"_s, cutoff);
    folderWith(u"secondAfter"_s, cutoff.addSecs(1));
    test::writeFile(aged + u"/oldFile"_s, 4'000);
    test::setModified(aged + u"/oldFile"_s, old);
    // freshTarget lies outside Aged and is reached only through the link placed in Aged.
    test::writeFile(base + u"/freshTarget/new.bin"_s, 4'000);
    test::makeSymlink(base + u"/freshTarget"_s, aged + u"/oldLinkToFreshFolder"_s);
    test::setModified(aged + u"/oldLinkToFreshFolder"_s, old);

    Cleaner::Target target = children(aged);
    target.olderThanDays = 3;
    QStringList labels = labelsOf(Cleaner::scan({target}, now));
    labels.sort();
    EXPECT_EQ(labels, (QStringList{u"atCutoff"_s, u"old"_s, u"oldFile"_s}));

    // Without a cut-off everything is proposed.
    EXPECT_EQ(Cleaner::scan({children(aged)}, now).size(), 6);

    // A whole target is judged the same way; its label falls back to the display form of its path.
    Cleaner::Target oldWhole = whole(aged + u"/old"_s);
    oldWhole.olderThanDays = 3;
    oldWhole.excludeNames = {u"deeper"_s}; // names mean nothing to a whole target
    const QList<CleanupItem> items = Cleaner::scan({oldWhole}, now);
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].label, PathUtil::abbreviate(aged + u"/old"_s));
    EXPECT_EQ(items[0].detail, items[0].label);
    EXPECT_EQ(items[0].count, 1);
    // count is 1 for the single inner.bin; modified is the folder's own date.
    EXPECT_EQ(items[0].modified, old);

    Cleaner::Target freshWhole = whole(aged + u"/freshInside"_s);
    freshWhole.olderThanDays = 3;
    EXPECT_TRUE(Cleaner::scan({freshWhole}, now).isEmpty());
}

TEST_F(CleanerScan, AgeProbeStopsAfterTwentyFiveThousandEntries)
{
    const QDateTime now = QDateTime::fromSecsSinceEpoch(QDateTime::currentSecsSinceEpoch());
    const QDateTime old = now.addDays(-30);
    const QString folder = base + u"/Many"_s;
    test::makeFolder(folder);
    // 30,000 empty files made with raw open calls, each then dated old.
    for (int i = 0; i < 30'000; ++i) {
        const QByteArray path = QFile::encodeName(folder + u"/f%1"_s.arg(i));
        const int fd = ::open(path.constData(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
        ASSERT_GE(fd, 0);
        ::close(fd);
        test::setModified(QFile::decodeName(path), old);
    }
    const QStringList order = listingOrder(folder);
    ASSERT_EQ(order.size(), 30'000);

    Cleaner::Target target = whole(folder);
    target.olderThanDays = 7;
    struct Case {
        int freshIndex; // the one recent entry, by listing position
        bool proposed;
    };
    // Index 24,999 is the 25,000th listed entry, still probed, so its fresh date blocks the
    // proposal; from 25,000 on the recent entry lies past the limit and the folder is proposed.
    for (const Case c : {Case{24'999, false}, Case{25'000, true}, Case{29'999, true}}) {
        const QString fresh = folder + u'/' + order[c.freshIndex];
        test::setModified(fresh, now);
        // Resets the folder's own date each round so only the one recent entry can differ.
        test::setModified(folder, old);
        const QList<CleanupItem> items = Cleaner::scan({target}, now);
        EXPECT_EQ(items.size(), c.proposed ? 1 : 0) << "fresh entry at " << c.freshIndex;
        if (!items.isEmpty()) {
            // The limit applies only to the age probe; measuring still counts all 30,000 files.
            EXPECT_EQ(items[0].count, 30'000);
        }
        // Restores the entry so the next round has exactly one recent entry.
        test::setModified(fresh, old);
    }
}

// ---- paths, never-touch list, system root ----

TEST_F(CleanerScan, PathsBeginningWithTildeAreExpandedOnlyBeforeASlash)
{
    const QString home = PathUtil::home();
    const QString name = QDir(home).relativeFilePath(base) + u"/exp"_s;
    test::writeFile(base + u"/exp"_s, 2'000);

    // A bare "~" is the home folder itself; its item's detail stays "~".
    Cleaner::Target homeTarget = whole(u"~"_s);
    homeTarget.label = u"Home"_s;
    const QList<CleanupItem> homeItems = Cleaner::scan({homeTarget});
    ASSERT_EQ(homeItems.size(), 1);
    EXPECT_EQ(homeItems[0].path, home);
    EXPECT_EQ(homeItems[0].detail, u"~"_s);

    const QList<CleanupItem> expanded = Cleaner::scan({whole(u"~/"_s + name)});
    ASSERT_EQ(expanded.size(), 1);
    EXPECT_EQ(expanded[0].path, base + u"/exp"_s);

    // "~name" is an ordinary relative path: found in the current folder, never in the home folder.
    const QString previous = QDir::currentPath();
    ASSERT_TRUE(QDir::setCurrent(base));
    test::writeFile(base + u"/~exp"_s, 2'000);
    // "~exp" resolves against the current folder and keeps its literal path; "~nothing" does not
    // exist and yields no item.
    const QList<CleanupItem> literal = Cleaner::scan({whole(u"~exp"_s), whole(u"~nothing"_s)});
    // The current folder is restored before the assertion, which could otherwise return early and
    // leave it changed.
    QDir::setCurrent(previous);
    ASSERT_EQ(literal.size(), 1);
    EXPECT_EQ(literal[0].path, u"~exp"_s);
}

TEST_F(CleanerScan, NeverTouchListHidesEntriesAndEverythingHoldingThem)
{
    const QString root = base + u"/NT"_s;
    for (const QString& file :
         {u"/keep/a"_s, u"/keep-not/a"_s, u"/holder/inner/protected/a"_s, u"/holder/other"_s, u"/free/a"_s})
        test::writeFile(root + file, 3'000);
    // One entry in absolute form, one in "~" form: both are honoured.
    neverTouch({root + u"/keep"_s, PathUtil::abbreviate(root + u"/holder/inner/protected"_s)});

    // "keep-not" survives although its name begins with "keep", so entries match whole paths, not
    // string prefixes; "holder" goes because it holds a protected folder.
    QStringList labels = labelsOf(Cleaner::scan({children(root)}));
    labels.sort();
    EXPECT_EQ(labels, (QStringList{u"free"_s, u"keep-not"_s}));

    struct Case {
        Cleaner::Target target;
        qsizetype items;
    };
    const Case cases[] = {
        {whole(root), 0},                   // would take the protected folders with it
        {whole(root + u"/holder"_s), 0},    // likewise
        {whole(root + u"/keep"_s), 0},      // on the list
        {children(root + u"/keep"_s), 0},   // the folder itself is on the list
        {whole(root + u"/keep/a"_s), 0},    // below an entry
        {children(root + u"/holder"_s), 1}, // "other" only: "inner" holds a protected folder
        {whole(root + u"/free"_s), 1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(Cleaner::scan({c.target}).size(), c.items) << c.target.path.toStdString();
}

TEST_F(CleanerScan, SystemPathsStayLogicalWhileTheSimulatedRootIsRead)
{
    const QString sysroot = base + u"/sysroot"_s;
    test::writeFile(sysroot + u"/Library/Caches/com.example.app/data"_s, 6'000);
    test::writeFile(sysroot + u"/Library/Caches/com.example.keep/data"_s, 6'000);
    ::setenv("QUILLAR_SYSTEM_ROOT", QFile::encodeName(sysroot).constData(), 1);
    // The never-touch list is written in logical form, and it hides the matching entry under the
    // simulated root.
    neverTouch({u"/Library/Caches/com.example.keep"_s});

    const QList<CleanupItem> items = Cleaner::scan({children(u"/Library/Caches"_s)});
    ASSERT_EQ(items.size(), 1);
    EXPECT_EQ(items[0].id, u"/Library/Caches/com.example.app"_s);
    EXPECT_EQ(items[0].detail, u"/Library/Caches"_s);
    EXPECT_EQ(items[0].size, test::allocatedBytes(sysroot + u"/Library/Caches/com.example.app/data"_s));
    // measure and modificationDate take the logical path too and read through the simulated root.
    EXPECT_EQ(Cleaner::measure(u"/Library/Caches/com.example.app"_s).files, 1);
    EXPECT_TRUE(Cleaner::modificationDate(u"/Library/Caches/com.example.app"_s).has_value());
}

// ---- cancellation and unreadable folders ----

TEST_F(CleanerScan, CancellingReturnsWhatWasFoundSortedLargestFirst)
{
    const QString first = base + u"/First"_s;
    test::writeFile(first + u"/small"_s, 1'000);
    test::writeFile(first + u"/large"_s, 60'000);
    test::writeFile(base + u"/Second/folder/x"_s, 5'000);
    test::writeFile(base + u"/Third/y"_s, 90'000);

    std::promise<void> reached;
    std::promise<void> go;
    std::shared_future<void> goSignal = go.get_future().share();
    // Second holds one entry, so the predicate runs once: a second set_value on reached would
    // throw std::future_error. It then blocks until go is set.
    const Cleaner::Target pausing{.path = base + u"/Second"_s,
                                  .granularity =
                                      Cleaner::Granularity::childrenMatching([&reached, goSignal](const QString&) {
                                          reached.set_value();
                                          goSignal.wait();
                                          return true;
                                      })};
    // The scan runs on a detached task so the test thread can cancel it while it is paused inside
    // Second.
    auto task = detached(TaskPriority::UserInitiated, [&] {
        return Cleaner::scan({children(first), pausing, children(base + u"/Third"_s)});
    });
    // Cancelling only after the pause is reached puts the stop exactly inside the second target.
    reached.get_future().wait();
    task.cancel();
    go.set_value();
    // Third's 90,000-byte file would sort first, so its absence shows that nothing after the stop
    // was scanned.
    const QList<CleanupItem> items = task.result();
    // The folder being looked at when the stop came is dropped half-measured; nothing later is scanned.
    EXPECT_EQ(labelsOf(items), (QStringList{u"large"_s, u"small"_s}));
}

TEST_F(CleanerScan, UnreadableFolderYieldsNothing)
{
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        test::writeFile(scratch + u"/locked/x.bin"_s, 10'000);
        test::writeFile(scratch + u"/open/y.bin"_s, 10'000);
        ::chmod(QFile::encodeName(scratch + u"/locked"_s).constData(), 0);
        const QString locked = scratch + u"/locked"_s;
        const Cleaner::Measurement m = Cleaner::measure(locked);
        QStringList lines = {
            u"children %1"_s.arg(Cleaner::scan({children(locked)}).size()),
            u"whole %1"_s.arg(Cleaner::scan({whole(locked)}).size()),
            u"measure %1 %2"_s.arg(m.bytes).arg(m.files),
            u"dated %1"_s.arg(Cleaner::modificationDate(locked).has_value()),
            u"parent %1"_s.arg(labelsOf(Cleaner::scan({children(scratch)})).join(u',')),
        };
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    // Its own date still reads, since lstat needs only the parent's permissions, and the parent
    // scan proposes only "open".
    EXPECT_EQ(QString::fromUtf8(*answer), u"children 0\nwhole 0\nmeasure 0 0\ndated 1\nparent open"_s);
}

TEST(CacheExclusions, HoldsTheTwentyNineCacheNamesExactly)
{
    const QSet<QString>& names = CacheExclusions::alwaysKeep();
    // An exact count: an added or dropped name fails the test.
    EXPECT_EQ(names.size(), 29);
    for (const QString& name : {u"com.apple.bird"_s, u"JetBrains"_s, u"pip"_s, u"com.apple.FontRegistry"_s})
        EXPECT_TRUE(names.contains(name)) << name.toStdString();
    // Whole names only: a shared prefix such as "com.apple" is not in the set.
    EXPECT_FALSE(names.contains(u"com.apple"_s));
    EXPECT_FALSE(names.contains(u"homebrew"_s)); // case-sensitive
}

} // namespace
