#include <gtest/gtest.h>

#include <climits>
#include <memory>

#include <QCoreApplication>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include "core/settings/AppSettings.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/linux/DefaultsQSettings.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

class AppSettingsTest : public ::testing::Test {
protected:
    void SetUp() override { Defaults::setShared(m_defaults); }
    void TearDown() override { Defaults::setShared(nullptr); }

    std::shared_ptr<FakeDefaults> m_defaults = std::make_shared<FakeDefaults>();
};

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
    if (key == u"largeFileMinMB")
        return s.largeFileMinBytes;
    if (key == u"oldDownloadsDays")
        return s.oldDownloadsDays;
    return {};
}

} // namespace

TEST_F(AppSettingsTest, SnapshotFallsBackToTheDefaultsWhetherOrNotTheyAreRegistered)
{
    expectFallbacks(AppSettings::snapshot());
    AppSettings::registerDefaults(*m_defaults);
    expectFallbacks(AppSettings::snapshot());
    EXPECT_TRUE(m_defaults->stored().isEmpty()) << "registering must not write anything";
    EXPECT_EQ(m_defaults->value(u"refreshMinutes"_s), QVariant(10));
    EXPECT_EQ(m_defaults->value(u"confirmSafeTasks"_s), QVariant(false));
}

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
        SCOPED_TRACE(c.key.toStdString() + " = " + c.stored.toString().toStdString());
        auto defaults = std::make_shared<FakeDefaults>();
        defaults->setValue(c.key, c.stored);
        AppSettings settings(defaults);
        EXPECT_EQ(settings.property(c.key.toLatin1().constData()), c.property);
        EXPECT_EQ(snapshotField(AppSettings::snapshot(*defaults), c.key), c.snapshotValue);
    }
}

TEST_F(AppSettingsTest, SettersWriteTypedUnclampedValuesThenSignal)
{
    AppSettings settings(m_defaults);
    QSignalSpy refreshSpy(&settings, &AppSettings::refreshMinutesChanged);
    bool snapshotCurrentAtSignal = false;
    QObject::connect(&settings, &AppSettings::trashInsteadOfDeleteChanged, &settings, [&](bool trash) {
        snapshotCurrentAtSignal = AppSettings::snapshot().trashInsteadOfDelete == trash;
    });

    settings.setRefreshMinutes(0);
    settings.setRefreshMinutes(0); // unchanged: no second signal
    settings.setTrashInsteadOfDelete(false);
    settings.setExcludedPaths({u"~/Projects"_s});
    settings.setLargeFileMinMB(3);

    ASSERT_EQ(refreshSpy.count(), 1);
    EXPECT_EQ(refreshSpy.at(0).at(0).toInt(), 0);
    EXPECT_EQ(settings.refreshMinutes(), 0);
    EXPECT_TRUE(snapshotCurrentAtSignal);

    const QVariantMap stored = m_defaults->stored();
    EXPECT_EQ(stored.value(u"refreshMinutes"_s).typeId(), QMetaType::Int);
    EXPECT_EQ(stored.value(u"refreshMinutes"_s).toInt(), 0);
    EXPECT_EQ(stored.value(u"trashInsteadOfDelete"_s).typeId(), QMetaType::Bool);
    EXPECT_EQ(stored.value(u"excludedPaths"_s).typeId(), QMetaType::QStringList);
    EXPECT_EQ(stored.value(u"largeFileMinMB"_s), QVariant(3));

    const auto snapshot = AppSettings::snapshot();
    EXPECT_FALSE(snapshot.trashInsteadOfDelete);
    EXPECT_EQ(snapshot.excludedPaths, QStringList{PathUtil::home() + u"/Projects"_s});
    EXPECT_EQ(snapshot.largeFileMinBytes, 10'000'000);

    AppSettings nextStart(m_defaults);
    EXPECT_EQ(nextStart.refreshMinutes(), 1);
    EXPECT_EQ(nextStart.largeFileMinMB(), 10);
    EXPECT_FALSE(nextStart.trashInsteadOfDelete());
    EXPECT_EQ(nextStart.excludedPaths(), QStringList{u"~/Projects"_s});
}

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
        EXPECT_EQ(AppSettings(defaults).excludedPaths(), c.property);
        EXPECT_EQ(AppSettings::snapshot(*defaults).excludedPaths, c.snapshot);
    }
}

TEST_F(AppSettingsTest, ReadsTheIniFormTheStoreWrites)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString written = dir.filePath(u"written.conf"_s);
    {
        AppSettings settings(std::make_shared<DefaultsQSettings>(written));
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
    ASSERT_TRUE(QFile::copy(written, copy));
    auto defaults = std::make_shared<DefaultsQSettings>(copy);
    AppSettings restarted(defaults);
    EXPECT_EQ(restarted.excludedPaths(), QStringList{u"/data/one"_s});
    EXPECT_EQ(restarted.refreshMinutes(), 1);
    EXPECT_EQ(restarted.largeFileMinMB(), 10);
    EXPECT_EQ(restarted.cacheAgeDays(), 14);
    EXPECT_FALSE(restarted.trashInsteadOfDelete());
    const auto snapshot = AppSettings::snapshot(*defaults);
    EXPECT_EQ(snapshot.excludedPaths, QStringList{u"/data/one"_s});
    EXPECT_EQ(snapshot.largeFileMinBytes, 10'000'000);
    EXPECT_EQ(snapshot.cacheAgeDays, 14);
}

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

    auto defaults = std::make_shared<DefaultsQSettings>(path);
    AppSettings settings(defaults);
    EXPECT_EQ(settings.cacheAgeDays(), 0);
    EXPECT_TRUE(settings.confirmSafeTasks());
    EXPECT_FALSE(settings.trashInsteadOfDelete());
    EXPECT_EQ(settings.excludedPaths(), (QStringList{u"~/Projects"_s, u"/srv/data"_s}));
    EXPECT_EQ(settings.refreshMinutes(), 1);
    EXPECT_EQ(settings.largeFileMinMB(), 10);
    EXPECT_EQ(settings.oldDownloadsDays(), 12);
    const auto snapshot = AppSettings::snapshot(*defaults);
    EXPECT_EQ(snapshot.excludedPaths, (QStringList{PathUtil::home() + u"/Projects"_s, u"/srv/data"_s}));
    EXPECT_EQ(snapshot.oldDownloadsDays, 12);

    // Another process of the user rewrites the file (same size, so only its date tells): the next
    // snapshot sees its values, not what this process read before.
    QTest::qWait(20);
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
    const auto reread = AppSettings::snapshot(*defaults);
    EXPECT_EQ(reread.cacheAgeDays, 9);
    EXPECT_EQ(reread.excludedPaths, (QStringList{PathUtil::home() + u"/Projects"_s, u"/srv/dat2"_s}));
}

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
