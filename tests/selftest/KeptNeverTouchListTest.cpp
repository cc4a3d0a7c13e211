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

#include "platform/Defaults.h"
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

// What an earlier version's engine test left beside the settings, and what a start makes of it. What is
// left alone stays as it was; a start never blocks on it.
TEST(KeptNeverTouchList, AListLeftByAKilledTestGoesBackAndAnythingElseIsLeftAlone)
{
    const QStringList list = {u"/Users/me/Projects"_s, u"~/Music"_s};
    const QByteArray keptList = R"({"excludedPaths":["/Users/me/Projects","~/Music"]})";
    // The list stored when the start finds the kept file.
    const QVariant current(u"/Users/me/Current"_s);
    struct Case {
        const char* name;
        std::function<void(const QString& kept)> make;
        bool writable;
        std::optional<QVariant> stored; // the value stored afterwards (invalid: none); nothing: left as it was
        bool removed;
    };
    int lockFd = -1;
    const Case cases[] = {
        {"a kept list", [&](const QString& kept) { writeBytes(kept, keptList); }, true, QVariant(list), true},
        {"a list of one kept as a text",
         [](const QString& kept) { writeBytes(kept, R"({"excludedPaths":"/Users/me/Only"})"); }, true,
         QVariant(u"/Users/me/Only"_s), true},
        {"nothing was stored", [](const QString& kept) { writeBytes(kept, R"({"excludedPaths":null})"); }, true,
         QVariant(), true},
        {"no list in it", [](const QString& kept) { writeBytes(kept, "{}"); }, true, std::nullopt, false},
        {"another key only", [](const QString& kept) { writeBytes(kept, R"({"cacheAgeDays":3})"); }, true, std::nullopt,
         false},
        {"nothing there", [](const QString&) {}, true, std::nullopt, false},
        {"the settings cannot be written", [&](const QString& kept) { writeBytes(kept, keptList); }, false,
         std::nullopt, false},
        {"held by a test still running or stopped",
         [&](const QString& kept) {
             writeBytes(kept, keptList);
             lockFd = ::open(QFile::encodeName(kept).constData(), O_RDONLY | O_CLOEXEC);
             ::flock(lockFd, LOCK_EX | LOCK_NB);
         },
         true, std::nullopt, false},
        {"not a list", [](const QString& kept) { writeBytes(kept, R"({"excludedPaths":[1,2]})"); }, true, std::nullopt,
         false},
        {"a named pipe", [](const QString& kept) { ::mkfifo(QFile::encodeName(kept).constData(), 0600); }, true,
         std::nullopt, false},
        {"a folder", [](const QString& kept) { QDir().mkpath(kept); }, true, std::nullopt, false},
        {"a link to an endless device",
         [](const QString& kept) { ::symlink("/dev/zero", QFile::encodeName(kept).constData()); }, true, std::nullopt,
         false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        LocatedDefaults defaults(dir.filePath(u"Quillar.conf"_s));
        defaults.m_stored.insert(kKey, current);
        defaults.writable = c.writable;
        const QString kept = KeptNeverTouchList::path(defaults);
        EXPECT_EQ(kept, dir.filePath(u"Quillar.conf.never-touch-kept"_s));
        c.make(kept);
        const QByteArray before = contents(kept);
        struct stat status {};
        const bool existed = ::lstat(QFile::encodeName(kept).constData(), &status) == 0;

        KeptNeverTouchList::restore(defaults);

        EXPECT_EQ(defaults.value(kKey), c.stored.value_or(current));
        EXPECT_EQ(defaults.m_stored.contains(kKey), !c.stored || c.stored->isValid());
        struct stat after {};
        const bool exists = ::lstat(QFile::encodeName(kept).constData(), &after) == 0;
        EXPECT_EQ(exists, existed && !c.removed);
        if (exists) {
            EXPECT_EQ(after.st_mode, status.st_mode);
            EXPECT_EQ(contents(kept), before);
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

} // namespace
