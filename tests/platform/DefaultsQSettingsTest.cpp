#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QRandomGenerator>

#include "platform/linux/DefaultsQSettings.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// Bytes as a damaged disk or another program might leave: every line holds "=", so only the control
// characters give them away.
QByteArray noise()
{
    QRandomGenerator random(53);
    QByteArray bytes;
    while (bytes.size() < 400) {
        bytes.append(char(random.bounded(256)));
        if (bytes.size() % 40 == 0)
            bytes.append("=x\n");
    }
    return bytes;
}

enum class Verdict {
    Readable,
    Unreadable,
    SetAside,
};

// Each case in a folder of its own, as the user who owns it (file modes bind): what the store makes of
// the file, that it never writes over it, and what it does with the next write.
TEST(DefaultsQSettings, AFileThatCannotBeReadOrParsedIsNeverWrittenOver)
{
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        struct Case {
            const char* name;
            QByteArray bytes;
            mode_t mode;
            bool folder; // a folder in the file's place
            Verdict verdict;
            QString reason;
        };
        const QByteArray valid = "; kept by hand\r\n[General]\r\nexcludedPaths=/Users/me/Big\r\nlargeFileMinMB=100\r\n";
        const Case cases[] = {
            {"readable, with a comment and CRLF", valid, 0600, false, Verdict::Readable, {}},
            {"mode 000", valid, 0000, false, Verdict::Unreadable, u"Permission denied"_s},
            {"a folder", {}, 0700, true, Verdict::Unreadable, u"Is a directory"_s},
            {"garbage", noise(), 0600, false, Verdict::SetAside, {}},
            {"junk and a broken section",
             "excludedPaths=/Users/me/Big\nsome junk\n[Gen\nlargeFileMinMB=100\n",
             0600,
             false,
             Verdict::SetAside,
             {}},
            {"a value with a raw control character",
             "[General]\nexcludedPaths=/a\x01\n",
             0600,
             false,
             Verdict::SetAside,
             {}},
        };
        int n = 0;
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            const QString folder = scratch + u"/case"_s + QString::number(n++);
            const QString path = folder + u"/Quillar.conf"_s;
            EXPECT_TRUE(QDir().mkpath(c.folder ? path : folder));
            if (!c.folder) {
                EXPECT_TRUE(writeBytes(path, c.bytes));
                ::chmod(QFile::encodeName(path).constData(), c.mode);
            }

            DefaultsQSettings defaults(path);
            defaults.registerDefaults({{u"largeFileMinMB"_s, 250}});
            const bool stored = defaults.setValue(u"cacheAgeDays"_s, 3);
            const QStringList files = QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);

            switch (c.verdict) {
            case Verdict::Readable:
                EXPECT_FALSE(defaults.readFailure());
                EXPECT_FALSE(defaults.setAside());
                EXPECT_EQ(defaults.value(u"largeFileMinMB"_s), QVariant(u"100"_s));
                EXPECT_TRUE(stored);
                break;
            case Verdict::Unreadable:
                EXPECT_EQ(defaults.readFailure(), (Defaults::ReadFailure{path, c.reason}));
                // Unknown values read as the registered ones; nothing reaches the file, not even a removal.
                EXPECT_EQ(defaults.value(u"largeFileMinMB"_s), QVariant(250));
                EXPECT_FALSE(stored);
                EXPECT_FALSE(defaults.remove(u"excludedPaths"_s));
                EXPECT_EQ(files, QStringList{u"Quillar.conf"_s});
                if (!c.folder) {
                    ::chmod(QFile::encodeName(path).constData(), 0600);
                    EXPECT_EQ(contents(path), c.bytes);
                }
                break;
            case Verdict::SetAside: {
                EXPECT_FALSE(defaults.readFailure());
                const auto aside = defaults.setAside();
                EXPECT_TRUE(aside.has_value());
                if (!aside)
                    break;
                EXPECT_EQ(aside->path, path);
                EXPECT_TRUE(aside->keptAs.startsWith(path + u".corrupt-"_s)) << aside->keptAs.toStdString();
                EXPECT_EQ(contents(aside->keptAs), c.bytes);
                // A fresh file holds the defaults and the new value, none of what was misread.
                EXPECT_EQ(defaults.value(u"largeFileMinMB"_s), QVariant(250));
                EXPECT_FALSE(defaults.value(u"excludedPaths"_s).isValid());
                EXPECT_TRUE(stored);
                EXPECT_EQ(contents(path), "[General]\ncacheAgeDays=3\n");
                EXPECT_EQ(files.size(), 2);
                break;
            }
            }
        }
        return QByteArray("done");
    });
    EXPECT_EQ(answer, QByteArray("done"));
}

// A file that goes bad while the store is open is looked at again before the next read and write.
TEST(DefaultsQSettings, AFileDamagedWhileInUseIsSetAsideBeforeTheNextWrite)
{
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        const QString path = scratch + u"/Quillar.conf"_s;
        DefaultsQSettings defaults(path);
        EXPECT_TRUE(defaults.setValue(u"excludedPaths"_s, QStringList{u"/a"_s, u"/b"_s}));
        const QByteArray damaged = "excludedPaths=/a, /b\n\x7f\x02junk\n";
        EXPECT_TRUE(writeBytes(path, damaged));
        EXPECT_TRUE(defaults.setValue(u"cacheAgeDays"_s, 3));
        const auto aside = defaults.setAside();
        EXPECT_TRUE(aside && contents(aside->keptAs) == damaged);
        EXPECT_EQ(contents(path), "[General]\ncacheAgeDays=3\n");

        // Unreadable now: the list is unknown rather than the one read before.
        ::chmod(QFile::encodeName(path).constData(), 0);
        EXPECT_FALSE(defaults.value(u"cacheAgeDays"_s).isValid());
        EXPECT_TRUE(defaults.readFailure().has_value());
        return QByteArray("done");
    });
    EXPECT_EQ(answer, QByteArray("done"));
}

} // namespace
