#include <gtest/gtest.h>

#include <functional>
#include <optional>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/settings/AppSettings.h"
#include "platform/Defaults.h"
#include "platform/linux/DefaultsIniFile.h"
#include "selftest/KeptNeverTouchList.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

const QString kKey = u"excludedPaths"_s;

// Defaults in memory that name a file, as the real store does, and may refuse every write.
class LocatedDefaults final : public Defaults {
public:
    explicit LocatedDefaults(QString location) : m_location(std::move(location)) {}
    QVariant value(const QString& key) const override { return m_stored.value(key); }
    WriteOutcome setValue(const QString& key, const QVariant& value) override
    {
        if (!writable)
            return {u"Read-only file system"_s};
        m_stored.insert(key, value);
        return {};
    }
    WriteOutcome remove(const QString& key) override
    {
        if (!writable)
            return {u"Read-only file system"_s};
        m_stored.remove(key);
        return {};
    }
    void registerDefaults(const QVariantMap&) override {}
    QString location() const override { return m_location; }

    bool writable = true;
    QVariantMap m_stored;

private:
    QString m_location;
};

// The bytes of a regular file (a named pipe here would block the test itself).
QByteArray contents(const QString& path)
{
    struct stat status {};
    if (::lstat(QFile::encodeName(path).constData(), &status) != 0 || !S_ISREG(status.st_mode))
        return {};
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(bytes);
}

// What an earlier version's engine test left beside the settings, and what a start makes of it. The kept
// list goes back only into the list it was taken from: the test's own, which the test never put back, or the
// kept one itself. A list saved since stays, and the kept file is set aside and named. What is left alone
// stays as it was; a start never blocks on it.
TEST(KeptNeverTouchList, AListLeftByAKilledTestGoesBackOnlyIntoTheTestsOwnList)
{
    const QStringList list = {u"/Users/me/Projects"_s, u"~/Music"_s};
    const QByteArray keptList = R"({"excludedPaths":["/Users/me/Projects","~/Music"]})";
    // The list stored when the start finds the kept file: the one the killed test put in place (stored as a
    // text, as the store keeps a list of one).
    const QVariant testList(u"/home/me/tmp/quillar-selftest-Xy12Ab/quillar-selftest/kept"_s);
    const QVariant savedSince(u"/Users/me/Current"_s);
    enum class Kept {
        Removed,
        LeftAlone,
        SetAside,
    };
    struct Case {
        const char* name;
        std::function<void(const QString& kept)> make;
        bool writable;
        std::optional<QVariant> stored; // the value stored afterwards (invalid: none); nothing: left as it was
        Kept kept;
        QVariant before = {}; // the value stored before; invalid: the test's list
    };
    int lockFd = -1;
    const Case cases[] = {
        {"a kept list", [&](const QString& kept) { writeBytes(kept, keptList); }, true, QVariant(list), Kept::Removed},
        {"a list of one kept as a text",
         [](const QString& kept) { writeBytes(kept, R"({"excludedPaths":"/Users/me/Only"})"); }, true,
         QVariant(u"/Users/me/Only"_s), Kept::Removed},
        {"nothing was stored", [](const QString& kept) { writeBytes(kept, R"({"excludedPaths":null})"); }, true,
         QVariant(), Kept::Removed},
        {"the kept list is back already", [&](const QString& kept) { writeBytes(kept, keptList); }, true,
         std::nullopt, Kept::Removed, QVariant(list)},
        {"a list saved since", [&](const QString& kept) { writeBytes(kept, keptList); }, true, std::nullopt,
         Kept::SetAside, savedSince},
        {"a list saved since that holds the test's folder and more",
         [&](const QString& kept) { writeBytes(kept, keptList); }, true, std::nullopt, Kept::SetAside,
         QVariant(QStringList{testList.toString(), u"/Users/me/Current"_s})},
        {"no list in it", [](const QString& kept) { writeBytes(kept, "{}"); }, true, std::nullopt, Kept::LeftAlone},
        {"another key only", [](const QString& kept) { writeBytes(kept, R"({"cacheAgeDays":3})"); }, true, std::nullopt,
         Kept::LeftAlone},
        {"nothing there", [](const QString&) {}, true, std::nullopt, Kept::LeftAlone},
        {"the settings cannot be written", [&](const QString& kept) { writeBytes(kept, keptList); }, false,
         std::nullopt, Kept::LeftAlone},
        {"held by a test still running or stopped",
         [&](const QString& kept) {
             writeBytes(kept, keptList);
             lockFd = ::open(QFile::encodeName(kept).constData(), O_RDONLY | O_CLOEXEC);
             ::flock(lockFd, LOCK_EX | LOCK_NB);
         },
         true, std::nullopt, Kept::LeftAlone},
        {"not a list", [](const QString& kept) { writeBytes(kept, R"({"excludedPaths":[1,2]})"); }, true, std::nullopt,
         Kept::LeftAlone},
        {"a named pipe", [](const QString& kept) { ::mkfifo(QFile::encodeName(kept).constData(), 0600); }, true,
         std::nullopt, Kept::LeftAlone},
        {"a folder", [](const QString& kept) { QDir().mkpath(kept); }, true, std::nullopt, Kept::LeftAlone},
        {"a link to an endless device",
         [](const QString& kept) { ::symlink("/dev/zero", QFile::encodeName(kept).constData()); }, true, std::nullopt,
         Kept::LeftAlone},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        LocatedDefaults defaults(dir.filePath(u"Quillar.conf"_s));
        const QVariant current = c.before.isValid() ? c.before : testList;
        defaults.m_stored.insert(kKey, current);
        defaults.writable = c.writable;
        const QString kept = KeptNeverTouchList::path(defaults);
        EXPECT_EQ(kept, dir.filePath(u"Quillar.conf.never-touch-kept"_s));
        c.make(kept);
        const QByteArray before = contents(kept);
        struct stat status {};
        const bool existed = ::lstat(QFile::encodeName(kept).constData(), &status) == 0;

        const std::optional<QString> said = KeptNeverTouchList::restore(defaults);

        EXPECT_EQ(defaults.value(kKey), c.stored.value_or(current));
        struct stat after {};
        const bool exists = ::lstat(QFile::encodeName(kept).constData(), &after) == 0;
        EXPECT_EQ(exists, existed && c.kept == Kept::LeftAlone);
        if (exists) {
            EXPECT_EQ(after.st_mode, status.st_mode);
            EXPECT_EQ(contents(kept), before);
        }
        const QStringList asides = QDir(dir.path()).entryList({u"Quillar.conf.never-touch-kept.not-restored-*"_s},
                                                              QDir::Files | QDir::Hidden);
        if (c.kept == Kept::SetAside) {
            ASSERT_EQ(asides.size(), 1);
            const QString aside = dir.filePath(asides.first());
            EXPECT_EQ(contents(aside), before);
            EXPECT_EQ(said, u"A never-touch list that an interrupted engine test kept aside in %1 was not put back, as "
                            u"the list in Quillar's settings file %2 was saved since and stays as it is. The kept list "
                            u"is set aside as %3."_s.arg(kept, defaults.location(), aside));
        } else {
            EXPECT_TRUE(asides.isEmpty());
            EXPECT_FALSE(said) << said->toStdString();
        }
        if (lockFd >= 0) {
            ::close(lockFd);
            lockFd = -1;
            // Once its test is gone, the next start puts the list back.
            KeptNeverTouchList::restore(defaults);
            EXPECT_EQ(defaults.value(kKey), QVariant(list));
            EXPECT_FALSE(QFileInfo::exists(kept));
        }
    }
}

// The same on the settings file itself, as a start finds it: while the file is empty the list is unknown and
// the kept file waits; once the user saved a list in Settings, that list wins at the next start. A file that
// still holds the test's own list takes the kept one back.
TEST(KeptNeverTouchList, AListSavedInSettingsWhileTheRestoreWaitedWins)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString settingsFile = dir.filePath(u"Quillar.conf"_s);
    const QString kept = settingsFile + u".never-touch-kept"_s;
    const QByteArray keptList = R"({"excludedPaths":["~/Library/Caches/com.example.old"]})";
    writeBytes(kept, keptList);
    writeBytes(settingsFile, {});
    const DefaultsIniFile::Io noWait{{}, [](std::chrono::milliseconds) {}};
    const auto start = [&] {
        auto defaults = std::make_shared<DefaultsIniFile>(settingsFile, noWait);
        AppSettings::registerDefaults(*defaults);
        return std::pair(defaults, KeptNeverTouchList::restore(*defaults));
    };

    {
        const auto [defaults, said] = start();
        EXPECT_FALSE(said);
        EXPECT_EQ(contents(settingsFile), QByteArray());
        EXPECT_EQ(contents(kept), keptList);
        AppSettings settings(defaults);
        settings.setExcludedPaths({u"~/Library/Caches/com.example.keep"_s});
    }
    const QByteArray saved = "[General]\nexcludedPaths=~/Library/Caches/com.example.keep\n";
    ASSERT_EQ(contents(settingsFile), saved);
    {
        const auto [defaults, said] = start();
        EXPECT_EQ(contents(settingsFile), saved);
        EXPECT_FALSE(QFileInfo::exists(kept));
        const QStringList asides =
            QDir(dir.path()).entryList({u"Quillar.conf.never-touch-kept.not-restored-*"_s}, QDir::Files);
        ASSERT_EQ(asides.size(), 1);
        EXPECT_EQ(contents(dir.filePath(asides.first())), keptList);
        EXPECT_TRUE(said && said->endsWith(u"The kept list is set aside as %1."_s.arg(dir.filePath(asides.first()))));
    }

    // A kept null over the test's own list: the key goes back to holding nothing.
    writeBytes(kept, R"({"excludedPaths":null})");
    writeBytes(settingsFile, "[General]\nexcludedPaths=/tmp/quillar-selftest-Xy12Ab/quillar-selftest/kept\n");
    const auto [defaults, said] = start();
    EXPECT_FALSE(said);
    EXPECT_FALSE(QFileInfo::exists(kept));
    EXPECT_EQ(contents(settingsFile), "[General]\nexcludedPaths=@Invalid()\n");
    EXPECT_FALSE(AppSettings::removalBlocker(*defaults));
    EXPECT_TRUE(AppSettings::snapshot(*defaults).excludedPaths.isEmpty());
}

} // namespace
