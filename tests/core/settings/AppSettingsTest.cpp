/*
 * Tests how AppSettings reads, clamps, writes and reports settings through a Defaults store. The
 * stores are an in-memory FakeDefaults, the on-disk DefaultsIniFile and a FailingFromDefaults that
 * stops reading after a set number of looks. Values are clamped only when read, while setters
 * write the exact typed value and emit the change signal only after the store holds it. The
 * never-touch list keeps its text entries, and `~` is expanded only in snapshots. An empty,
 * damaged, unreadable or still-changing file yields a removal blocker, a notice and refused
 * writes. The fixture installs its FakeDefaults as the shared store, so the argument-less
 * `snapshot()` and `shared()` read it; tests outside the fixture pass a store explicitly or set
 * and clear the shared one themselves.
 */
#include <gtest/gtest.h>

#include <climits>
#include <functional>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "core/cleaner/Cleaner.h"
#include "core/settings/AppSettings.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/linux/DefaultsIniFile.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Each fixture test gets a fresh FakeDefaults as the shared store. TearDown clears it, so no later
// test reads a store left behind by a finished one.
class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Defaults::setShared(m_defaults); }
    void TearDown() override { Defaults::setShared(nullptr); }

    std::shared_ptr<FakeDefaults> m_defaults = std::make_shared<FakeDefaults>();
};

// These are the values a snapshot gives when the store holds nothing for these keys. The byte
// threshold is 250 MB at the 1'000'000 bytes per MB that the other cases show (10 MB gives
// 10'000'000).
void expectFallbacks(const AppSettings::Snapshot& s)
{
    EXPECT_EQ(s.cacheAgeDays, 7);
    EXPECT_TRUE(s.trashInsteadOfDelete);
    EXPECT_TRUE(s.excludedPaths.isEmpty());
    EXPECT_EQ(s.largeFileMinBytes, 250'000'000);
    EXPECT_EQ(s.oldDownloadsDays, 30);
}

// The snapshot field that a key feeds (largeFileMinMB feeds the byte threshold), or nothing.
QVariant snapshotField(const AppSettings::Snapshot& s, const QString& key)
{
    if (key == u"cacheAgeDays")
        return s.cacheAgeDays;
    if (key == u"trashInsteadOfDelete")
        return s.trashInsteadOfDelete;
    // The snapshot field for this key is in bytes, so a case's expected snapshot value here is the
    // MB value times 1'000'000.
    if (key == u"largeFileMinMB")
        return s.largeFileMinBytes;
    if (key == u"oldDownloadsDays")
        return s.oldDownloadsDays;
    // Keys without a snapshot field (refreshMinutes, confirmSafeTasks) give an invalid QVariant,
    // which matches the `{}` given as snapshotValue in the cases.
    return {};
}

} // namespace

// Registering the defaults must not change the fallbacks a snapshot gives. It also must not put
// anything in the stored layer; it only makes `value()` answer with the registered defaults, such
// as refreshMinutes 10.
TEST_F(AppSettingsTest, SnapshotFallsBackToTheDefaultsWhetherOrNotTheyAreRegistered)
{
    expectFallbacks(AppSettings::snapshot());
    AppSettings::registerDefaults(*m_defaults);
    expectFallbacks(AppSettings::snapshot());
    EXPECT_TRUE(m_defaults->stored().isEmpty()) << "registering must not write anything";
    EXPECT_EQ(m_defaults->value(u"refreshMinutes"_s), QVariant(10));
    EXPECT_EQ(m_defaults->value(u"confirmSafeTasks"_s), QVariant(false));
}

// In each case a single stored value is read both as the Qt property of a fresh AppSettings and as
// the static snapshot of the same store. Clamps seen here: largeFileMinMB at least 10,
// refreshMinutes and oldDownloadsDays at least 1; cacheAgeDays is not clamped, so 0 and -3 pass
// through. Text is parsed after trimming (" 3 " gives 3, then 10). Unparsable values fall back to
// the defaults. An out-of-range number saturates to INT_MAX, and its byte value INT_MAX *
// 1'000'000 is computed as qint64.
TEST_F(AppSettingsTest, StoredValuesAreClampedOnlyWhereTheyAreRead)
{
    struct Case {
        QString key;
        QVariant stored;
        QVariant property;      // what the settings object shows after start-up
        QVariant snapshotValue; // invalid: the key has no snapshot field
    } cases[] = {
        {u"cacheAgeDays"_s, 0, 0, 0},
        {u"cacheAgeDays"_s, -3, -3, -3},
        {u"largeFileMinMB"_s, 3, 10, qint64(10'000'000)},
        {u"largeFileMinMB"_s, 500, 500, qint64(500'000'000)},
        {u"refreshMinutes"_s, 0, 1, {}},
        {u"refreshMinutes"_s, -5, 1, {}},
        {u"oldDownloadsDays"_s, 0, 1, 1},
        {u"oldDownloadsDays"_s, 45, 45, 45},
        {u"confirmSafeTasks"_s, true, true, {}},
        {u"trashInsteadOfDelete"_s, false, false, false},
        // The INI store hands every scalar back as text.
        {u"cacheAgeDays"_s, u"14"_s, 14, 14},
        {u"largeFileMinMB"_s, u" 3 "_s, 10, qint64(10'000'000)},
        {u"trashInsteadOfDelete"_s, u"false"_s, false, false},
        {u"confirmSafeTasks"_s, u"true"_s, true, {}},
        // Unreadable values count as absent rather than as zero or false.
        {u"cacheAgeDays"_s, u"soon"_s, 7, 7},
        {u"trashInsteadOfDelete"_s, u"maybe"_s, true, true},
        {u"refreshMinutes"_s, QStringList{u"5"_s}, 10, {}},
        // A number beyond the integer range saturates instead of wrapping or overflowing the bytes.
        {u"largeFileMinMB"_s, qint64(10'000'000'000'000), INT_MAX, qint64(INT_MAX) * 1'000'000},
        {u"oldDownloadsDays"_s, qint64(-10'000'000'000), 1, 1},
    };
    for (const auto& c : cases) {
        // Labels each failure with the key and its stored value, so a failing case in the loop can
        // be told apart.
        SCOPED_TRACE(c.key.toStdString() + " = " + c.stored.toString().toStdString());
        // A fresh store per case keeps one case's value from leaking into the next.
        auto defaults = std::make_shared<FakeDefaults>();
        defaults->setValue(c.key, c.stored);
        AppSettings settings(defaults);
        // The case key doubles as the Qt property name, looked up by its Latin-1 bytes through
        // `property()`.
        EXPECT_EQ(settings.property(c.key.toLatin1().constData()), c.property);
        // The store is passed explicitly, so the snapshot reads this case's store and not the
        // fixture's shared one.
        EXPECT_EQ(snapshotField(AppSettings::snapshot(*defaults), c.key), c.snapshotValue);
    }
}

// Setters store exactly what they are given (refreshMinutes 0, largeFileMinMB 3) as typed values.
// They signal only on a real change, and the shared snapshot is already current when the signal
// fires. Clamping shows up only when the values are read again, as the second settings object at
// the end shows.
TEST_F(AppSettingsTest, SettersWriteTypedUnclampedValuesThenSignal)
{
    AppSettings settings(m_defaults);
    QSignalSpy refreshSpy(&settings, &AppSettings::refreshMinutesChanged);
    bool snapshotCurrentAtSignal = false;
    // Runs at emit time and records whether the shared snapshot already holds the new value, which
    // means the store was written before the signal was emitted.
    QObject::connect(&settings, &AppSettings::trashInsteadOfDeleteChanged, &settings, [&](bool trash) {
        snapshotCurrentAtSignal = AppSettings::snapshot().trashInsteadOfDelete == trash;
    });

    settings.setRefreshMinutes(0);
    // Setting the same value again must emit nothing, which is why the spy expects exactly one
    // signal.
    settings.setRefreshMinutes(0); // unchanged: no second signal
    settings.setTrashInsteadOfDelete(false);
    settings.setExcludedPaths({u"~/Projects"_s});
    settings.setLargeFileMinMB(3);

    ASSERT_EQ(refreshSpy.count(), 1);
    EXPECT_EQ(refreshSpy.at(0).at(0).toInt(), 0);
    EXPECT_EQ(settings.refreshMinutes(), 0);
    EXPECT_TRUE(snapshotCurrentAtSignal);

    const QVariantMap stored = m_defaults->stored();
    // The store receives typed values (Int, Bool, QStringList), not text. The INI case further
    // down relies on the reader handling both forms.
    EXPECT_EQ(stored.value(u"refreshMinutes"_s).typeId(), QMetaType::Int);
    EXPECT_EQ(stored.value(u"refreshMinutes"_s).toInt(), 0);
    EXPECT_EQ(stored.value(u"trashInsteadOfDelete"_s).typeId(), QMetaType::Bool);
    EXPECT_EQ(stored.value(u"excludedPaths"_s).typeId(), QMetaType::QStringList);
    EXPECT_EQ(stored.value(u"largeFileMinMB"_s), QVariant(3));

    const auto snapshot = AppSettings::snapshot();
    EXPECT_FALSE(snapshot.trashInsteadOfDelete);
    // The snapshot expands the leading `~` to PathUtil::home(), while the property keeps the text
    // as written (see the last check).
    EXPECT_EQ(snapshot.excludedPaths, QStringList{PathUtil::home() + u"/Projects"_s});
    // The stored 3 MB is clamped to 10 when read, which gives 10'000'000 bytes.
    EXPECT_EQ(snapshot.largeFileMinBytes, 10'000'000);

    // A second settings object on the same store stands in for a restart. It reads the clamped
    // values: refresh 0 becomes 1, and 3 MB becomes 10.
    AppSettings nextStart(m_defaults);
    EXPECT_EQ(nextStart.refreshMinutes(), 1);
    EXPECT_EQ(nextStart.largeFileMinMB(), 10);
    EXPECT_FALSE(nextStart.trashInsteadOfDelete());
    EXPECT_EQ(nextStart.excludedPaths(), QStringList{u"~/Projects"_s});
}

// The list reader keeps every text element and drops the rest. A mixed list keeps its two strings,
// and a lone string becomes a one-element list. An empty entry stays in the property but is
// dropped from the snapshot, which also strips a trailing slash. An empty string or a non-text
// value alone gives an empty list.
TEST_F(AppSettingsTest, NeverTouchListKeepsItsTextEntries)
{
    const QString home = PathUtil::home();
    struct Case {
        QVariant stored;
        QStringList property;
        QStringList snapshot;
    } cases[] = {
        // One bad element must not lift every protection.
        {QVariantList{u"~/Keep"_s, 42, u"/srv/data"_s, QVariant()},
         {u"~/Keep"_s, u"/srv/data"_s},
         {home + u"/Keep"_s, u"/srv/data"_s}},
        {u"~/Only"_s, {u"~/Only"_s}, {home + u"/Only"_s}},
        {QStringList{u""_s, u"/srv/data/"_s}, {u""_s, u"/srv/data/"_s}, {u"/srv/data"_s}},
        {u""_s, {}, {}},
        {5, {}, {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.stored.toString().toStdString());
        auto defaults = std::make_shared<FakeDefaults>();
        defaults->setValue(u"excludedPaths"_s, c.stored);
        // A temporary AppSettings is enough here; only its constructor's reading of the list is
        // checked.
        EXPECT_EQ(AppSettings(defaults).excludedPaths(), c.property);
        EXPECT_EQ(AppSettings::snapshot(*defaults).excludedPaths, c.snapshot);
    }
}

// Writes through DefaultsIniFile, checks the text it produced, then reads a copy of that file back
// as a restarted process would, expecting the usual clamps on read.
TEST_F(AppSettingsTest, ReadsTheIniFormTheStoreWrites)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString written = dir.filePath(u"written.conf"_s);
    {
        // The block ends this settings object and its store before the file is opened for reading.
        AppSettings settings(std::make_shared<DefaultsIniFile>(written));
        settings.setExcludedPaths({u"/data/one"_s});
        settings.setRefreshMinutes(0);
        settings.setLargeFileMinMB(3);
        settings.setCacheAgeDays(14);
        settings.setTrashInsteadOfDelete(false);
    }
    QFile file(written);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    const QByteArray text = file.readAll();
    // The one-element list is stored as a plain string, which is what the reader must cope with.
    EXPECT_TRUE(text.contains("excludedPaths=/data/one\n")) << text.constData();

    // A copy under a new name is read back from its text, not from the writer's in-memory cache.
    const QString copy = dir.filePath(u"copy.conf"_s);
    // The copy has a name that no writer in this process used, so only its file text can supply
    // the values.
    ASSERT_TRUE(QFile::copy(written, copy));
    auto defaults = std::make_shared<DefaultsIniFile>(copy);
    AppSettings restarted(defaults);
    EXPECT_EQ(restarted.excludedPaths(), QStringList{u"/data/one"_s});
    // The raw values written (refresh 0, 3 MB) come back clamped to 1 and 10; cacheAgeDays 14 is
    // unclamped and comes back as written.
    EXPECT_EQ(restarted.refreshMinutes(), 1);
    EXPECT_EQ(restarted.largeFileMinMB(), 10);
    EXPECT_EQ(restarted.cacheAgeDays(), 14);
    EXPECT_FALSE(restarted.trashInsteadOfDelete());
    const auto snapshot = AppSettings::snapshot(*defaults);
    EXPECT_EQ(snapshot.excludedPaths, QStringList{u"/data/one"_s});
    EXPECT_EQ(snapshot.largeFileMinBytes, 10'000'000);
    EXPECT_EQ(snapshot.cacheAgeDays, 14);
}

// Reads an INI file written by hand, where every value is text and the list is a comma-separated
// line. Then the file is rewritten under the same size to check that the next snapshot reads the
// file again.
TEST_F(AppSettingsTest, ReadsAHandWrittenIniFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write("[General]\n"
               "cacheAgeDays=0\n"
               "confirmSafeTasks=true\n"
               "trashInsteadOfDelete=false\n"
               "excludedPaths=~/Projects, /srv/data\n"
               "refreshMinutes=0\n"
               "largeFileMinMB=3\n"
               "oldDownloadsDays=12\n");
    file.close();

    auto defaults = std::make_shared<DefaultsIniFile>(path);
    AppSettings settings(defaults);
    // cacheAgeDays has no lower clamp, so the 0 in the file is kept.
    EXPECT_EQ(settings.cacheAgeDays(), 0);
    EXPECT_TRUE(settings.confirmSafeTasks());
    EXPECT_FALSE(settings.trashInsteadOfDelete());
    EXPECT_EQ(settings.excludedPaths(), (QStringList{u"~/Projects"_s, u"/srv/data"_s}));
    // Same clamps as for stored values: refreshMinutes 0 reads as 1, and largeFileMinMB 3 reads as
    // 10.
    EXPECT_EQ(settings.refreshMinutes(), 1);
    EXPECT_EQ(settings.largeFileMinMB(), 10);
    EXPECT_EQ(settings.oldDownloadsDays(), 12);
    const auto snapshot = AppSettings::snapshot(*defaults);
    EXPECT_EQ(snapshot.excludedPaths, (QStringList{PathUtil::home() + u"/Projects"_s, u"/srv/data"_s}));
    EXPECT_EQ(snapshot.oldDownloadsDays, 12);

    // Another process of the user rewrites the file (same size, so only its date tells): the next
    // snapshot sees its values, not what this process read before.
    QTest::qWait(20);
    // The wait before this gives the rewrite a later modification time. The new text has the same
    // length (`9` for `0`, `/srv/dat2` for `/srv/data`), so only that time can reveal the change.
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write("[General]\n"
               "cacheAgeDays=9\n"
               "confirmSafeTasks=true\n"
               "trashInsteadOfDelete=false\n"
               "excludedPaths=~/Projects, /srv/dat2\n"
               "refreshMinutes=0\n"
               "largeFileMinMB=3\n"
               "oldDownloadsDays=12\n");
    file.close();
    // Must return the rewritten values (9 and `/srv/dat2`), not the values this store read before.
    const auto reread = AppSettings::snapshot(*defaults);
    EXPECT_EQ(reread.cacheAgeDays, 9);
    EXPECT_EQ(reread.excludedPaths, (QStringList{PathUtil::home() + u"/Projects"_s, u"/srv/dat2"_s}));
}

// `shared()` returns one instance on every call and lives in the application's thread. Creating it
// registers the defaults (largeFileMinMB 250) in the fixture's shared store without storing
// anything, and its setters feed the shared snapshot.
TEST_F(AppSettingsTest, SharedInstanceRegistersInTheSharedDefaultsOnce)
{
    AppSettings& settings = AppSettings::shared();
    EXPECT_EQ(&settings, &AppSettings::shared());
    EXPECT_EQ(settings.thread(), QCoreApplication::instance()->thread());
    EXPECT_EQ(m_defaults->value(u"largeFileMinMB"_s), QVariant(250));
    EXPECT_TRUE(m_defaults->stored().isEmpty());
    settings.setCacheAgeDays(3);
    EXPECT_EQ(AppSettings::snapshot().cacheAgeDays, 3);
}

namespace {

// Returns a marker text when the file cannot be opened, so a comparison with expected bytes fails
// rather than matching an empty file.
QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

// True only if the file opened and every byte was written. With empty bytes it creates or
// truncates the file, which the "empty" case relies on.
bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The generator has a fixed seed, so every run produces the same bytes and a failure can be
// reproduced.
QByteArray randomBytes(int size)
{
    QRandomGenerator random(57);
    QByteArray bytes;
    while (bytes.size() < size)
        bytes.append(char(random.bounded(256)));
    return bytes;
}

} // namespace

// Everything that can stand where the settings file is expected, as the user who owns the folder (modes
// bind): what the settings read, whether removals go ahead, what the notice says, and that nothing is
// written over a file that cannot be read. A pipe or a device that blocked or streamed would hang it.
TEST(AppSettingsFile, EveryKindOfFileGivesWhatItHoldsAndStopsRemovalsWhenTheListIsUnknown)
{
    // Each case gets its own numbered folder under `scratch`. The lambda returns "done" only after
    // its last case, and the check at the end of the test confirms that it ran through.
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        enum class Verdict {
            Usable,     // absent or read in full
            Damaged,    // read in part, a copy kept
            Unreadable, // the defaults, nothing written
            NotCopied,  // read in part, no copy could be kept: what read is in use, nothing written
            Empty,      // found empty and staying so: no list, no change but the list's own
        };
        struct Case {
            const char* name;
            QByteArray bytes; // what the file holds, when it is one
            std::function<void(const QString& folder, const QString& file)> make;
            Verdict verdict;
            QStringList list;      // the never-touch list read
            qint64 largeFileMinMB; // a value that is not the default where the file holds it
            bool removalsRun;
            QString reason; // Unreadable: the reason given
        };
        // A readable file whose list and byte threshold (100) both differ from the defaults, so a
        // case can tell read values from fallbacks.
        const QByteArray valid = "[General]\nexcludedPaths=/keep, /also\nlargeFileMinMB=100\n";
        // The readable file plus one line that does not parse as a setting, which makes the file
        // damaged while its list line stays whole.
        const QByteArray stray = valid + "\x01\x02 not a setting\n";
        const auto nothing = [](const QString&, const QString&) {};
        // Builds a make-step that sets the case folder's mode after the file is in place. Mode 0
        // forbids entering the folder; 0500 allows reading but not creating a copy beside the
        // file.
        const auto chmodFolder = [](mode_t mode) {
            return
                [mode](const QString& folder, const QString&) { ::chmod(QFile::encodeName(folder).constData(), mode); };
        };
        // Unreadable kinds give the defaults (250, empty list), stop removals and carry their
        // reason. A damaged file keeps what it could read and stops removals only when the list
        // line was lost. An empty file and a list stored as another type also stop removals. The
        // latter counts as Usable, with threshold 100, yet gives no list.
        const Case cases[] = {
            {"absent", {}, nothing, Verdict::Usable, {}, 250, true, {}},
            {"valid", valid, nothing, Verdict::Usable, {u"/keep"_s, u"/also"_s}, 100, true, {}},
            {"a dangling link",
             {},
             [](const QString& folder, const QString& path) {
                 ::symlink(QFile::encodeName(folder + u"/elsewhere/Quillar.conf"_s).constData(),
                           QFile::encodeName(path).constData());
             },
             Verdict::Unreadable,
             {},
             250,
             false,
             u"it is a link to a file that does not exist"_s},
            {"in a folder that cannot be entered",
             valid,
             chmodFolder(0),
             Verdict::Unreadable,
             {},
             250,
             false,
             u"Permission denied"_s},
            {"a named pipe",
             {},
             [](const QString&, const QString& path) { ::mkfifo(QFile::encodeName(path).constData(), 0600); },
             Verdict::Unreadable,
             {},
             250,
             false,
             u"it is a named pipe, not a file"_s},
            {"a link to /dev/zero",
             {},
             [](const QString&, const QString& path) { ::symlink("/dev/zero", QFile::encodeName(path).constData()); },
             Verdict::Unreadable,
             {},
             250,
             false,
             u"it is a device, not a file"_s},
            {"too large",
             valid + QByteArray(1 << 20, ';'),
             nothing,
             Verdict::Unreadable,
             {},
             250,
             false,
             u"it is larger than 1 MiB"_s},
            {"a folder",
             {},
             [](const QString&, const QString& path) { QDir().mkpath(path); },
             Verdict::Unreadable,
             {},
             250,
             false,
             u"it is a folder, not a file"_s},
            {"one stray line", stray, nothing, Verdict::Damaged, {u"/keep"_s, u"/also"_s}, 100, true, {}},
            {"a stray line where the list was",
             "[General]\nlargeFileMinMB=100\nexcludedPaths=\"/keep\n",
             nothing,
             Verdict::Damaged,
             {},
             100,
             false,
             {}},
            {"a list that is not UTF-8",
             "[General]\nlargeFileMinMB=100\nexcludedPaths=/Users/J\xf6rg\n",
             nothing,
             Verdict::Damaged,
             {},
             100,
             false,
             {}},
            {"random bytes", randomBytes(600), nothing, Verdict::Damaged, {}, 250, false, {}},
            {"empty",
             {},
             [](const QString&, const QString& path) { writeBytes(path, {}); },
             Verdict::Empty,
             {},
             250,
             false,
             {}},
            {"a list of another type",
             "[General]\nexcludedPaths=@ByteArray(/keep)\nlargeFileMinMB=100\n",
             nothing,
             Verdict::Usable,
             {},
             100,
             false,
             {}},
            {"one stray line in a folder the user cannot write",
             stray,
             chmodFolder(0500),
             Verdict::NotCopied,
             {u"/keep"_s, u"/also"_s},
             100,
             true,
             u"Permission denied"_s},
        };
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString folder = scratch + u"/case"_s + QString::number(n++);
            const QString path = folder + u"/Quillar.conf"_s;
            QDir().mkpath(folder);
            // Empty bytes are not written here, which leaves the file absent; the "empty" case
            // creates its empty file in its make-step instead.
            if (!c.bytes.isEmpty())
                writeBytes(path, c.bytes);
            // Runs after the bytes are written, so a folder mode change or a link replaces or
            // hides a file that already exists.
            c.make(folder, path);

            const auto defaults = std::make_shared<DefaultsIniFile>(path);
            // Registers the defaults in this case's store, as a fresh process would before taking
            // a snapshot.
            AppSettings::registerDefaults(*defaults);
            const AppSettings::Snapshot snapshot = AppSettings::snapshot(*defaults);
            EXPECT_EQ(snapshot.excludedPaths, c.list);
            // The expected bytes are the case's MB value (250 default or 100 read) times
            // kBytesPerMB.
            EXPECT_EQ(snapshot.largeFileMinBytes, c.largeFileMinMB * AppSettings::kBytesPerMB);
            EXPECT_EQ(snapshot.removalBlocker.has_value(), !c.removalsRun);
            // The standalone blocker query must give the same answer as the snapshot's field.
            EXPECT_EQ(AppSettings::removalBlocker(*defaults), snapshot.removalBlocker);
            const std::optional<QString> notice = AppSettings::fileNotice(*defaults);
            // A notice is expected for every verdict but Usable, and also for a Usable file whose
            // list cannot be used, as in the other-type case.
            EXPECT_EQ(notice.has_value(), c.verdict != Verdict::Usable || !c.removalsRun);
            if (notice) {
                EXPECT_TRUE(notice->contains(path)) << notice->toStdString();
            }

            switch (c.verdict) {
            case Verdict::Usable:
                EXPECT_FALSE(defaults->readFailure());
                EXPECT_FALSE(defaults->damage());
                break;
            case Verdict::Damaged: {
                EXPECT_FALSE(defaults->readFailure());
                const auto damage = defaults->damage();
                EXPECT_TRUE(damage.has_value());
                if (!damage)
                    break;
                // The kept copy must be byte-identical to the damaged file, and the file itself
                // must stay in place unchanged.
                EXPECT_EQ(contents(damage->keptAs), c.bytes);
                EXPECT_TRUE(notice && notice->contains(damage->keptAs));
                EXPECT_EQ(contents(path), c.bytes) << "the file stays in use, where it is";
                break;
            }
            case Verdict::Unreadable: {
                // The read failure must name this path together with the case's reason text.
                EXPECT_EQ(defaults->readFailure(), (Defaults::ReadFailure{path, c.reason}));
                EXPECT_TRUE(notice && notice->contains(c.reason));
                // The folder's entries are listed before the write attempts, so the later
                // comparison proves that nothing new was created next to an unreadable file.
                const QStringList present =
                    QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
                AppSettings settings(defaults);
                QSignalSpy failed(&settings, &AppSettings::saveFailed);
                // On an unreadable file both the setter and a direct `remove()` must be refused.
                // Exactly one saveFailed carries the reason, and the property keeps showing the
                // default 7 rather than the refused 3.
                settings.setCacheAgeDays(3);
                EXPECT_FALSE(defaults->remove(u"excludedPaths"_s));
                EXPECT_EQ(failed.count(), 1);
                EXPECT_TRUE(!failed.isEmpty() && failed.at(0).at(0).toString().contains(c.reason));
                EXPECT_EQ(settings.cacheAgeDays(), 7);
                EXPECT_EQ(QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot),
                          present);
                ::chmod(QFile::encodeName(folder).constData(), 0700);
                // Only cases that wrote bytes have content to compare; this check runs after the
                // folder mode was restored so the file can be opened.
                if (!c.bytes.isEmpty()) {
                    EXPECT_EQ(contents(path), c.bytes);
                }
                break;
            }
            case Verdict::Empty: {
                EXPECT_FALSE(defaults->readFailure());
                // `value_or` supplies an empty Damage, so a missing damage fails this comparison
                // instead of throwing.
                EXPECT_EQ(defaults->damage().value_or(Defaults::Damage{}).untrusted, Defaults::Untrusted::Empty);
                EXPECT_EQ(snapshot.removalBlocker,
                          u"Quillar's settings file %1 is empty, though Quillar never saves it empty, so the folders "
                          u"you asked never to touch are unknown: nothing is removed or moved until you save that "
                          u"list again in Settings."_s.arg(path));
                AppSettings settings(defaults);
                QSignalSpy failed(&settings, &AppSettings::saveFailed);
                // While the file is empty, a change to another key is refused with one saveFailed,
                // and the file stays empty.
                settings.setCacheAgeDays(3);
                EXPECT_EQ(failed.count(), 1);
                EXPECT_EQ(contents(path), QByteArray());
                EXPECT_EQ(settings.cacheAgeDays(), 7);
                // Saving the list, as the notice asks, lets removals go ahead again.
                settings.setExcludedPaths({});
                // Saving the list, even an empty one, is accepted: no further saveFailed, no
                // blocker and no notice. The empty list is written as `@Invalid()`.
                EXPECT_EQ(failed.count(), 1);
                EXPECT_FALSE(AppSettings::removalBlocker(*defaults));
                EXPECT_FALSE(settings.notice());
                EXPECT_EQ(contents(path), "[General]\nexcludedPaths=@Invalid()\n");
                break;
            }
            case Verdict::NotCopied: {
                EXPECT_FALSE(defaults->readFailure());
                const auto damage = defaults->damage();
                // The file is damaged but no copy exists: keptAs is empty and copyError holds the
                // reason. Writes are refused (the WriteOutcome tests false), so the only bytes of
                // the file are not overwritten.
                EXPECT_TRUE(damage && damage->keptAs.isEmpty() && damage->copyError == c.reason);
                EXPECT_FALSE(defaults->setValue(u"cacheAgeDays"_s, 3));
                ::chmod(QFile::encodeName(folder).constData(), 0700);
                // After the folder mode is restored, the file must still hold its original bytes.
                EXPECT_EQ(contents(path), c.bytes);
                break;
            }
            }
        }
        return QByteArray("done");
    });
    EXPECT_EQ(answer, QByteArray("done"));
}

// A damaged file that lost the never-touch list stops removals in every process until the list is saved
// in Settings, even unchanged; saving another setting meanwhile keeps the loss visible.
TEST(AppSettingsFile, AListLostToDamageStopsRemovalsUntilItIsSavedAgain)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    // The list line opens a quote that is never closed, so the list is lost while largeFileMinMB
    // still reads.
    ASSERT_TRUE(writeBytes(path, "[General]\nlargeFileMinMB=100\nexcludedPaths=\"/keep\n"));
    // Builds a separate store and registers it, as a new process would, so the blocker it returns
    // comes from the file's text and not from this process's state.
    const auto anotherProcess = [&path] {
        auto defaults = std::make_shared<DefaultsIniFile>(path);
        AppSettings::registerDefaults(*defaults);
        return AppSettings::removalBlocker(*defaults);
    };

    auto defaults = std::make_shared<DefaultsIniFile>(path);
    AppSettings settings(defaults);
    const auto blocker = AppSettings::removalBlocker(*defaults);
    ASSERT_TRUE(blocker.has_value());
    EXPECT_TRUE(blocker->contains(u"until you save that list again in Settings"_s)) << blocker->toStdString();
    // The damage stops removals but leaves the other settings in effect: largeFileMinMB reads 100.
    EXPECT_EQ(settings.largeFileMinMB(), 100);

    // Saving another key writes the file but must keep the damaged list line, so this process and
    // another still see the blocker.
    settings.setCacheAgeDays(3);
    EXPECT_TRUE(AppSettings::removalBlocker(*defaults).has_value());
    EXPECT_TRUE(anotherProcess().has_value());
    EXPECT_TRUE(contents(path).contains("excludedPaths=\"/keep\n"));

    QSignalSpy listChanged(&settings, &AppSettings::excludedPathsChanged);
    // Saving the list, even empty, emits one change and clears the blocker for every process. The
    // exact file text shows the damaged line replaced by `@Invalid()` after the appended
    // cacheAgeDays.
    settings.setExcludedPaths({});
    EXPECT_EQ(listChanged.count(), 1);
    EXPECT_FALSE(AppSettings::removalBlocker(*defaults));
    EXPECT_FALSE(anotherProcess());
    EXPECT_EQ(contents(path), "[General]\nlargeFileMinMB=100\ncacheAgeDays=3\nexcludedPaths=@Invalid()\n");
}

// A damaged line of the never-touch list leaves the list unknown whatever its other lines read: a run removes
// nothing, and a change of another setting keeps the damaged line, the copy and the notice, until the list
// is saved in Settings.
TEST(AppSettingsFile, ADamagedLineOfTheListStopsRemovalsWhateverItsOtherLinesRead)
{
    struct Case {
        const char* name;
        QByteArray line; // %1: the protected folder
    };
    const Case cases[] = {
        {"open quote", "excludedPaths=\"%1, ~/Documents/My Files\n"},
        {"Latin-1 byte", "excludedPaths=%1, /Users/me/Caf\xe9\n"},
        {"continued onto a line that does not read", "excludedPaths=%1, \\\n/Users/me/Caf\xe9\n"},
        {"continued into an open quote", "excludedPaths=%1, \\\n\"~/Documents/My Files\n"},
        {"continued into another setting", "excludedPaths=%1\\\nrefreshMinutes=15\n"},
        {"a setting before it continued into it", "cacheAgeDays=7\\\nexcludedPaths=%1\n"},
    };
    for (const Case& c : cases) {
        // Each damaged line is tried alone and after a readable `excludedPaths` line, so the
        // earlier readable line must not stand in for the damaged one.
        for (const bool later : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (later ? ", after a line that reads" : ", the only line"));
            QTemporaryDir dir;
            ASSERT_TRUE(dir.isValid());
            const QString path = dir.filePath(u"Quillar.conf"_s);
            // A real folder holding a file lets the cleanup check prove that nothing was removed.
            const QString keep = dir.filePath(u"Caches/com.example.keep"_s);
            ASSERT_TRUE(QDir().mkpath(keep));
            ASSERT_TRUE(writeBytes(keep + u"/data"_s, "cached"));
            // Puts the protected folder's encoded path where the `%1` marker stands in the line.
            const QByteArray damaged = QByteArray(c.line).replace("%1", QFile::encodeName(keep));
            const QByteArray original =
                "[General]\n" + QByteArray(later ? "excludedPaths=/old/only\n" : "") + "largeFileMinMB=100\n" + damaged;
            ASSERT_TRUE(writeBytes(path, original));

            const auto anotherProcess = [&path] {
                DefaultsIniFile defaults(path);
                AppSettings::registerDefaults(defaults);
                return AppSettings::removalBlocker(defaults);
            };
            auto defaults = std::make_shared<DefaultsIniFile>(path);
            // Makes this store the shared one, so Cleaner and the argument-less snapshot read it.
            // The store is cleared at the end of each round.
            Defaults::setShared(defaults);
            AppSettings settings(defaults);
            EXPECT_EQ(settings.largeFileMinMB(), 100);
            const auto damage = defaults->damage();
            ASSERT_TRUE(damage.has_value());
            EXPECT_EQ(contents(damage->keptAs), original);

            // One permanent deletion of the protected folder must remove nothing, leave its file
            // in place and report a single failure carrying the blocker text.
            CleanupItem item;
            item.id = keep;
            item.path = keep;
            item.label = u"com.example.keep"_s;
            ExecutionContext context;
            context.progress = [](double, const std::optional<QString>&) {};
            context.isCancelled = [] { return false; };
            const Cleaner::Outcome run = Cleaner::deleteItems({item}, DeletionMode::Permanent, context);
            EXPECT_EQ(run.removed, 0);
            EXPECT_TRUE(QFile::exists(keep + u"/data"_s));
            ASSERT_EQ(run.failures.size(), 1);
            EXPECT_TRUE(run.failures.at(0).contains(u"until you save that list again in Settings"_s))
                << run.failures.at(0).toStdString();

            // Changing another key writes that value but keeps the damaged line, the blocker seen
            // by another process, the notice and the kept copy unchanged.
            settings.setCacheAgeDays(3);
            EXPECT_TRUE(contents(path).contains("cacheAgeDays=3\n"));
            EXPECT_TRUE(contents(path).contains(damaged)) << contents(path).constData();
            EXPECT_TRUE(anotherProcess().has_value());
            EXPECT_TRUE(settings.notice().value_or(QString()).contains(u"until you save that list again"_s));
            EXPECT_EQ(contents(damage->keptAs), original);

            // Saved in Settings, as it is shown: removals go ahead again and the damaged line is gone.
            settings.editExcludedPaths([&keep](const QStringList& shown) { return shown + QStringList{keep}; });
            EXPECT_FALSE(anotherProcess());
            EXPECT_FALSE(contents(path).contains(damaged));
            EXPECT_FALSE(settings.notice());
            EXPECT_TRUE(AppSettings::snapshot().isProtected(keep));
            Defaults::setShared(nullptr);
        }
    }
}

// A change that cannot be written is said so with its reason, the setting shows what the file holds, and
// no cleanup stops for it.
TEST_F(AppSettingsTest, AFailedWriteIsReportedAndStopsNoCleanup)
{
    // The location feeds the path that the failure message names.
    m_defaults->setLocation(u"/home/me/.config/corvastell/Quillar.conf"_s);
    m_defaults->setValue(u"excludedPaths"_s, QStringList{u"/keep"_s});
    AppSettings settings(m_defaults);
    QSignalSpy failed(&settings, &AppSettings::saveFailed);
    QSignalSpy listChanged(&settings, &AppSettings::excludedPathsChanged);
    // Another process changed the file meanwhile: what is shown after the failure is what it holds now.
    m_defaults->setValue(u"excludedPaths"_s, QStringList{u"/keep"_s, u"/new"_s});
    m_defaults->setWriteFailure(u"No space left on device"_s);

    // The failed save emits one saveFailed naming the location and reason. The list then shows
    // what the store holds now, via one change signal. A failed write neither blocks removals nor
    // raises a file notice.
    settings.setExcludedPaths({});
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(), u"Your change could not be saved to "
                                             u"/home/me/.config/corvastell/Quillar.conf: No space left on device."_s);
    ASSERT_EQ(listChanged.count(), 1);
    EXPECT_EQ(listChanged.at(0).at(0).toStringList(), (QStringList{u"/keep"_s, u"/new"_s}));
    EXPECT_EQ(settings.excludedPaths(), (QStringList{u"/keep"_s, u"/new"_s}));
    EXPECT_FALSE(AppSettings::removalBlocker());
    EXPECT_FALSE(settings.fileNotice());
}

namespace {

// A store whose file turns unreadable from its n-th look on (a permission flipped, a network home that
// fails): each question asked of it is one look, and a reading is one look.
class FailingFromDefaults final : public Defaults {
public:
    // `failFrom` is the number of the first look that fails: looks 1 to failFrom - 1 succeed. With
    // failFrom 1 every look fails.
    explicit FailingFromDefaults(int failFrom) : m_failFrom(failFrom) {}
    // A failing look answers with the registered fallback, so a value read at that moment looks
    // like the default.
    QVariant value(const QString& key) const override { return look() ? m_stored.value(key) : m_registered.value(key); }
    // Writes and removals are always refused with a reason text; the test only reads.
    WriteOutcome setValue(const QString&, const QVariant&) override { return {u"not here"_s}; }
    WriteOutcome remove(const QString&) override { return {u"not here"_s}; }
    void registerDefaults(const QVariantMap& values) override { m_registered.insert(values); }
    // Asking for the read failure is itself a look, so it advances the count like any other
    // question.
    std::optional<ReadFailure> readFailure() const override
    {
        return look() ? std::nullopt : std::optional<ReadFailure>(ReadFailure{u"/c/Quillar.conf"_s, u"EIO"_s});
    }
    // One reading is one look. On failure it returns no stored values, the registered ones and a
    // ReadFailure for the same path.
    Reading reading(const QStringList&) const override
    {
        if (look())
            return {m_stored, m_registered, std::nullopt, std::nullopt, u"/c/Quillar.conf"_s};
        return {{}, m_registered, ReadFailure{u"/c/Quillar.conf"_s, u"EIO"_s}, std::nullopt, u"/c/Quillar.conf"_s};
    }

    // What a successful read yields: a one-entry list and a non-default cacheAgeDays (3), so a
    // snapshot built from them can be told from the defaults.
    QVariantMap m_stored{{u"excludedPaths"_s, QStringList{u"/keep"_s}}, {u"cacheAgeDays"_s, 3}};

private:
    // Counts every call, including those from const methods, and fails from look number
    // `m_failFrom` on.
    bool look() const { return ++m_looks < m_failFrom; }

    const int m_failFrom;
    // Mutable because the looks are counted in const query methods.
    mutable int m_looks = 0;
    QVariantMap m_registered;
};

} // namespace

// Whenever the file stops reading, a snapshot either has the list or stops every removal: never the
// default (empty) list without a blocker.
TEST(AppSettingsReading, AFileThatStopsReadingMidwayNeverGivesTheDefaultListWithoutABlocker)
{
    // Each round moves the first failing look one step later, so every point at which the
    // snapshot's questions can start failing is covered.
    for (int failFrom = 1; failFrom <= 12; ++failFrom) {
        SCOPED_TRACE(failFrom);
        FailingFromDefaults defaults(failFrom);
        AppSettings::registerDefaults(defaults);
        const AppSettings::Snapshot s = AppSettings::snapshot(defaults);
        // The only allowed outcomes are a blocker naming the path and EIO, or the full stored
        // values. The default empty list without a blocker would fail.
        if (s.removalBlocker) {
            EXPECT_TRUE(s.removalBlocker->contains(u"cannot read its settings file /c/Quillar.conf: EIO"_s));
        } else {
            EXPECT_EQ(s.excludedPaths, QStringList{u"/keep"_s});
            EXPECT_EQ(s.cacheAgeDays, 3);
        }
    }
}

// The window's changes to the list apply to the file as it is: an entry added by hand (or by another
// process) while the window is open stays, and the window shows it once it looks again. A change that
// would make the file larger than the reader takes is refused with that reason.
TEST(AppSettingsFile, AnEntryAddedToTheFileMeanwhileSurvivesTheWindowsChanges)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    // The file does not exist yet; the first edit creates it.
    AppSettings settings(std::make_shared<DefaultsIniFile>(path));
    QSignalSpy failed(&settings, &AppSettings::saveFailed);
    // Builds an editor that appends one entry to whatever list it is handed.
    const auto append = [](const QString& entry) {
        return [entry](const QStringList& stored) { return stored + QStringList{entry}; };
    };

    // The hand-written file that follows adds `/by-hand`, and the next edit must apply to that
    // file text, not to the list this window last saw.
    settings.editExcludedPaths(append(u"/a"_s));
    ASSERT_TRUE(writeBytes(path, "[General]\nexcludedPaths=/a, /by-hand\n"));
    settings.editExcludedPaths(append(u"/b"_s));
    EXPECT_EQ(settings.excludedPaths(), (QStringList{u"/a"_s, u"/by-hand"_s, u"/b"_s}));
    // A removal also applies to the file's current list. The exact text shows the comma-separated
    // form, and a fresh store reads it back the same.
    settings.editExcludedPaths([](QStringList stored) {
        stored.removeAll(u"/a"_s);
        return stored;
    });
    EXPECT_EQ(contents(path), "[General]\nexcludedPaths=/by-hand, /b\n");
    EXPECT_EQ(AppSettings::snapshot(DefaultsIniFile(path)).excludedPaths, (QStringList{u"/by-hand"_s, u"/b"_s}));

    ASSERT_TRUE(writeBytes(path, "[General]\nexcludedPaths=/by-hand, /b, /typed\n"));
    QSignalSpy listChanged(&settings, &AppSettings::excludedPathsChanged);
    // `reload` picks up an entry typed into the file while the window was open, with one change
    // signal and no failure.
    settings.reload();
    ASSERT_EQ(listChanged.count(), 1);
    EXPECT_EQ(settings.excludedPaths(), (QStringList{u"/by-hand"_s, u"/b"_s, u"/typed"_s}));
    EXPECT_EQ(failed.count(), 0);

    const QByteArray before = contents(path);
    // An entry as long as the size limit would push the file past it. The change is refused with
    // that reason, and both the file and the shown list stay as they were.
    settings.editExcludedPaths(append(QString(int(DefaultsIniFile::kSizeLimit), u'x')));
    ASSERT_EQ(failed.count(), 1);
    EXPECT_EQ(failed.at(0).at(0).toString(),
              u"Your change could not be saved to %1: the settings would be larger than 1 MiB."_s.arg(path));
    EXPECT_EQ(contents(path), before);
    EXPECT_EQ(settings.excludedPaths(), (QStringList{u"/by-hand"_s, u"/b"_s, u"/typed"_s}));
}

// A damaged file whose list reads whole, in a folder where no copy of it can be kept: the list is in
// effect and removals go ahead; the notice says that no copy could be kept, and a change is refused
// for that reason rather than written over the only bytes there are.
TEST(AppSettingsFile, ADamagedFileThatCannotBeCopiedBlocksNoRemovalAndTakesNoChange)
{
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        const QString folder = scratch + u"/corvastell"_s;
        QDir().mkpath(folder);
        const QString path = folder + u"/Quillar.conf"_s;
        // A stray line damages the file, but its list line reads whole.
        const QByteArray damaged = "[General]\nexcludedPaths=/keep, /also\n\x01\x02 not a setting\n";
        writeBytes(path, damaged);
        writeBytes(path + u".lock"_s, {});
        ::chmod(QFile::encodeName(folder).constData(), 0555);

        // The folder was made read-only just before this, so no copy of the damaged file can be
        // kept beside it.
        auto defaults = std::make_shared<DefaultsIniFile>(path);
        AppSettings settings(defaults);
        const AppSettings::Snapshot s = AppSettings::snapshot(*defaults);
        // The list read whole, so no blocker; only the notice reports that no copy could be kept.
        EXPECT_FALSE(s.removalBlocker) << s.removalBlocker.value_or(QString()).toStdString();
        EXPECT_EQ(s.excludedPaths, (QStringList{u"/keep"_s, u"/also"_s}));
        EXPECT_EQ(settings.fileNotice(),
                  u"Part of Quillar's settings file %1 could not be read, and no copy of the file could be kept "
                  u"beside it: Permission denied. Every setting that could be read is in effect; no change is "
                  u"saved until a copy can be kept."_s.arg(path));

        QSignalSpy failed(&settings, &AppSettings::saveFailed);
        // A change is refused for that reason, the file keeps its bytes, and cacheAgeDays still
        // shows the default 7.
        settings.setCacheAgeDays(3);
        EXPECT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.value(0).value(0).toString(),
                  u"Your change could not be saved to %1: part of it does not read as settings, and no copy of it "
                  u"could be kept beside it: Permission denied."_s.arg(path));
        EXPECT_EQ(contents(path), damaged);
        EXPECT_EQ(settings.cacheAgeDays(), 7);
        ::chmod(QFile::encodeName(folder).constData(), 0755);
        return QByteArray("done");
    });
    EXPECT_EQ(answer, QByteArray("done"));
}

namespace {

// A file that holds no setting and one another program is still saving leave the never-touch list unknown:
// removals stop, and the blocker and the notice say why in the user's words. No change of another key is
// saved; saving the list is, except while the file keeps changing.
TEST(AppSettingsFile, AFileWithoutASettingOrStillBeingSavedStopsRemovalsAndSaysWhy)
{
    struct Case {
        const char* name;
        QByteArray bytes;
        bool keepsChanging; // an editor adds a byte to the last line at every pause
        QString blocker;
        QString notice;
        QString refusal;
    };
    // The first case's file has no key at all; the second ends mid-line, and its pause hook makes
    // it keep growing.
    const Case cases[] = {
        {"comments and a group header only", "; my settings\n[General]\n", false,
         u"Quillar's settings file %1 holds no setting, though Quillar never saves it without one, so the folders "
         u"you asked never to touch are unknown: nothing is removed or moved until you save that list again in "
         u"Settings."_s,
         u"Quillar's settings file %1 holds no setting: another program may have emptied it, as Quillar never saves "
         u"it without one. The default settings are shown; the folders you asked never to touch are unknown, so "
         u"nothing is removed or moved and no other change is saved until you save that list again in Settings."_s,
         u"it holds no setting, and stayed so while Quillar waited for another program to finish saving it; written "
         u"with this change alone it would lose every other setting, so nothing was written"_s},
        {"a last line still being written", "[General]\nrefreshMinutes=15\nexcludedPaths=/Users/me/Libr", true,
         u"Quillar's settings file %1 kept changing while Quillar read it, as another program is still saving it, "
         u"so the folders you asked never to touch are unknown: nothing is removed or moved until the file holds "
         u"still."_s,
         u"Quillar's settings file %1 kept changing while Quillar read it: another program is still saving it. The "
         u"default settings are shown; the folders you asked never to touch are unknown, so nothing is removed or "
         u"moved and no change is saved until the file holds still."_s,
         u"another program is still saving it (it kept changing while Quillar waited for it to hold still), so "
         u"nothing was written"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(u"Quillar.conf"_s);
        ASSERT_TRUE(writeBytes(path, c.bytes));
        // The store calls this pause hook while it waits for the file to hold still. In the
        // changing case each pause appends a byte, so the file never holds still.
        DefaultsIniFile::Io io;
        io.pause = [&](std::chrono::milliseconds) {
            if (!c.keepsChanging)
                return;
            QFile file(path);
            EXPECT_TRUE(file.open(QIODevice::Append) && file.write("a") == 1);
        };
        const auto defaults = std::make_shared<DefaultsIniFile>(path, io);
        AppSettings settings(defaults);
        const AppSettings::Snapshot snapshot = AppSettings::snapshot(*defaults);
        // Both cases leave the list unknown: the blocker names the path, the list is empty and the
        // notice says why.
        EXPECT_EQ(snapshot.removalBlocker, c.blocker.arg(path));
        EXPECT_EQ(snapshot.excludedPaths, QStringList());
        EXPECT_EQ(settings.notice(), c.notice.arg(path));

        QSignalSpy failed(&settings, &AppSettings::saveFailed);
        const QByteArray before = contents(path);
        // A change to another key is refused in both cases and the property keeps its default 7.
        // The file is compared only when nothing appends to it.
        settings.setCacheAgeDays(3);
        ASSERT_EQ(failed.count(), 1);
        EXPECT_EQ(failed.at(0).at(0).toString(), u"Your change could not be saved to %1: %2."_s.arg(path, c.refusal));
        EXPECT_EQ(settings.cacheAgeDays(), 7);
        if (!c.keepsChanging) {
            EXPECT_EQ(contents(path), before);
        }

        // Saving the list succeeds on the static file, clearing the blocker and appending its
        // line. On the changing file it is refused too, with a second saveFailed, and the blocker
        // remains.
        settings.setExcludedPaths({u"/Users/me/keep"_s});
        EXPECT_EQ(failed.count(), c.keepsChanging ? 2 : 1);
        EXPECT_EQ(AppSettings::removalBlocker(*defaults).has_value(), c.keepsChanging);
        if (!c.keepsChanging) {
            EXPECT_EQ(contents(path), c.bytes + "excludedPaths=/Users/me/keep\n");
        }
    }
}

} // namespace
