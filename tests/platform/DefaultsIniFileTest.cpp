#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <vector>

#include <sys/inotify.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSet>
#include <QSettings>
#include <QSize>
#include <QTemporaryDir>

#include "platform/IniFormat.h"
#include "platform/UniqueFd.h"
#include "platform/linux/DefaultsIniFile.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

QByteArray contents(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("<unreadable>");
}

bool writeBytes(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QStringList entries(const QString& folder)
{
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

const QString kEmptyRefusal = u"it is empty, and stayed so while Quillar waited for another program to finish saving "
                              u"it; written with this change alone it would lose every other setting, so nothing was "
                              u"written"_s;

// Values as the product stores them, and texts that test every escape and quote of the form.
QVariantMap sampleValues()
{
    const QStringList awkward = {
        u"/Users/me/with, comma"_s,
        u"/Users/me/\"quoted\""_s,
        u"  spaced at both ends  "_s,
        u"two\nlines\r\nand a\ttab"_s,
        u"@at the start"_s,
        u"@@two at signs"_s,
        u"/Users/me/Ærø ñ 日本 🎉"_s,
        u"back\\slash;semi=equals"_s,
        u"nul\u0000then 1f"_s,
        u"bell\a\u0001\u007f"_s,
        u""_s,
    };
    QVariantMap values;
    values.insert(u"excludedPaths"_s, awkward);
    values.insert(u"emptyList"_s, QStringList());
    values.insert(u"oneEntry"_s, QStringList{u"/only, one"_s});
    values.insert(u"oneAt"_s, QStringList{u"@x"_s});
    values.insert(u"cacheAgeDays"_s, 7);
    values.insert(u"largeFileMinMB"_s, qint64(10'000'000'000));
    values.insert(u"trashInsteadOfDelete"_s, false);
    values.insert(u"updates.lastCheck"_s, u"2025-01-02T03:04:05.678Z"_s);
    values.insert(u"bytes"_s, QByteArray("raw\x01\xff bytes", 12));
    values.insert(u"group/inner key"_s, u"in a group"_s);
    values.insert(u"General/x"_s, u"the group called General"_s);
    values.insert(u"100% sure ü"_s, u"odd key"_s);
    for (qsizetype i = 0; i < awkward.size(); ++i)
        values.insert(u"text%1"_s.arg(i), awkward.at(i));
    return values;
}

// What a list setting means whichever way it comes back: a one-entry list is stored as its text.
QStringList asList(const QVariant& value)
{
    return value.typeId() == QMetaType::QString ? QStringList{value.toString()} : value.toStringList();
}

// The file's values in both directions: what this store writes, QSettings reads back the same; what
// QSettings writes, this store reads as QSettings itself does, value for value and type for type.
TEST(DefaultsIniFile, ReadsAndWritesTheFormQSettingsReadsAndWrites)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QVariantMap values = sampleValues();

    const QString ours = dir.filePath(u"ours.conf"_s);
    {
        DefaultsIniFile store(ours);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            EXPECT_TRUE(store.setValue(it.key(), it.value())) << it.key().toStdString();
    }
    QSettings qt(ours, QSettings::IniFormat);
    EXPECT_EQ(qt.status(), QSettings::NoError);
    EXPECT_EQ(qt.allKeys().size(), values.size());
    for (auto it = values.cbegin(); it != values.cend(); ++it) {
        SCOPED_TRACE(it.key().toStdString());
        if (it.value().typeId() == QMetaType::QStringList)
            EXPECT_EQ(asList(qt.value(it.key())), it.value().toStringList());
        else
            EXPECT_EQ(qt.value(it.key()).toString(), it.value().toString());
    }
    EXPECT_EQ(qt.value(u"bytes"_s), values.value(u"bytes"_s));

    const QString theirs = dir.filePath(u"theirs.conf"_s);
    {
        QSettings writer(theirs, QSettings::IniFormat);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            writer.setValue(it.key(), it.value());
        writer.setValue(u"aSize"_s, QSize(3, 4));
    }
    const QByteArray written = contents(theirs);
    const IniFormat::Document document = IniFormat::parse(written);
    EXPECT_EQ(document.malformedLines, 0) << written.constData();
    // Read under a name QSettings has not written in this process: it would answer from its cache.
    const QString copy = dir.filePath(u"copy.conf"_s);
    ASSERT_TRUE(QFile::copy(theirs, copy));
    const QSettings reader(copy, QSettings::IniFormat);
    DefaultsIniFile store(copy);
    EXPECT_EQ(document.values.keys(), reader.allKeys());
    for (const QString& key : reader.allKeys()) {
        SCOPED_TRACE(key.toStdString());
        if (key == u"aSize")
            EXPECT_EQ(store.value(key).metaType(), QMetaType::fromType<IniFormat::ForeignValue>());
        else
            EXPECT_EQ(store.value(key), reader.value(key));
    }
    // Both files are the same bytes: the same values written the same way.
    QSettings(theirs, QSettings::IniFormat).remove(u"aSize"_s);
    EXPECT_EQ(contents(ours), contents(theirs));
}

// Files written by hand, in every form QSettings reads without complaint, read as QSettings reads them;
// a rewrite changes only the line of the key it writes.
TEST(DefaultsIniFile, ReadsHandWrittenFilesAsQSettingsDoesAndKeepsWhatItDoesNotChange)
{
    const QByteArray text = "\xef\xbb\xbf; a comment\r\n"
                            "[General]\r\n"
                            "  cacheAgeDays = 14 \r\n"
                            "excludedPaths=\"/a, b\",  /c ; trailing comment\r\n"
                            "quoted=\"first line\nsecond line\", x\r\n"
                            "escapes=\\x41\\102\\x1f600 \\q \\\"q\\\" tab\\t\r\n"
                            "continued=one\\\r\ntwo\r\n"
                            "empty=\r\n"
                            "invalid=@Invalid()\r\n"
                            "at=@@home\r\n"
                            "string=@String(x)\r\n"
                            "number=@Variant(\\0\\0\\0\\x2\\0\\0\\0*)\r\n"
                            "cacheAgeDays=15\r\n"
                            "\r\n"
                            "[Other%20Group]\r\n"
                            "weird\\key=  \"  kept as is \" , ;x\r\n"
                            "[general]\r\n"
                            "late=yes\r\n";
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    ASSERT_TRUE(writeBytes(path, text));
    {
        const QSettings reader(path, QSettings::IniFormat);
        ASSERT_EQ(reader.status(), QSettings::NoError);
        DefaultsIniFile store(path);
        EXPECT_FALSE(store.damage());
        EXPECT_EQ(IniFormat::parse(text).values.keys(), reader.allKeys());
        for (const QString& key : reader.allKeys()) {
            SCOPED_TRACE(key.toStdString());
            EXPECT_EQ(store.value(key), reader.value(key));
        }
        EXPECT_EQ(store.value(u"cacheAgeDays"_s), QVariant(u"15"_s));
        EXPECT_EQ(store.value(u"excludedPaths"_s), QVariant(QStringList{u"/a, b"_s, u"/c"_s}));

        EXPECT_TRUE(store.setValue(u"cacheAgeDays"_s, 3));
        EXPECT_TRUE(store.setValue(u"Other Group/new"_s, u"n"_s));
        EXPECT_TRUE(store.remove(u"late"_s));
    }
    QByteArray expected = text;
    expected.replace("  cacheAgeDays = 14 \r\n", "");
    expected.replace("cacheAgeDays=15\r\n", "cacheAgeDays=3\r\n");
    expected.replace(";x\r\n", ";x\r\nnew=n\r\n");
    expected.replace("late=yes\r\n", "");
    EXPECT_EQ(contents(path), expected);
}

// A change is made to the file as it is on disk, under its lock: another process's write survives it.
TEST(DefaultsIniFile, AChangeKeepsWhatAnotherProcessWroteMeanwhile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"corvastell/Quillar.conf"_s);
    DefaultsIniFile first(path);
    DefaultsIniFile second(path);
    EXPECT_TRUE(first.setValue(u"excludedPaths"_s, QStringList{u"/keep"_s, u"/also"_s}));
    EXPECT_TRUE(second.setValue(u"cacheAgeDays"_s, 3));
    EXPECT_EQ(first.value(u"cacheAgeDays"_s), QVariant(u"3"_s));
    EXPECT_EQ(second.value(u"excludedPaths"_s), QVariant(QStringList{u"/keep"_s, u"/also"_s}));
    EXPECT_EQ(contents(path), "[General]\nexcludedPaths=/keep, /also\ncacheAgeDays=3\n");
    // The new folder and the file are the user's alone.
    struct stat status {};
    ASSERT_EQ(::stat(QFile::encodeName(dir.filePath(u"corvastell"_s)).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0700u);
    ASSERT_EQ(::stat(QFile::encodeName(path).constData(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u);
}

// Every question is one reading of the file as it is then: a save in place at the same size, which keeps the
// inode and can share its timestamps with the save before it, is seen by the next question, as is a file
// replaced by another writer.
TEST(DefaultsIniFile, EveryQuestionReadsTheFileOnceAsItIsThen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    ASSERT_TRUE(writeBytes(path, "[General]\ncacheAgeDays=4\nexcludedPaths=/a, /b\n"));
    const UniqueFd watch(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
    ASSERT_TRUE(watch.isOpen());
    // Closes are watched too: the kernel folds an event into the one before it when they are alike.
    ASSERT_GE(::inotify_add_watch(watch.get(), QFile::encodeName(dir.path()).constData(), IN_OPEN | IN_CLOSE), 0);
    const auto opensOfTheFile = [&] {
        int opens = 0;
        alignas(inotify_event) char buffer[4096];
        for (ssize_t n; (n = ::read(watch.get(), buffer, sizeof buffer)) > 0;) {
            for (ssize_t at = 0; at < n;) {
                const auto* event = reinterpret_cast<const inotify_event*>(buffer + at);
                if ((event->mask & IN_OPEN) && event->len > 0 && qstrcmp(event->name, "Quillar.conf") == 0)
                    ++opens;
                at += ssize_t(sizeof(inotify_event) + event->len);
            }
        }
        return opens;
    };

    DefaultsIniFile store(path);
    constexpr int kSaves = 200;
    for (int i = 0; i < kSaves; ++i) {
        // As an editor saves: the same file, overwritten from its start, one digit changed.
        const QByteArray days = QByteArray::number(i % 10);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadWrite));
        ASSERT_TRUE(file.write("[General]\ncacheAgeDays=" + days + "\nexcludedPaths=/a, /b\n") > 0);
        file.close();
        const Defaults::Reading now = store.reading();
        EXPECT_EQ(now.value(u"cacheAgeDays"_s), QVariant(QString::fromLatin1(days)));
        EXPECT_EQ(now.value(u"excludedPaths"_s).toStringList().size(), 2);
        EXPECT_FALSE(now.failure);
        EXPECT_FALSE(now.damage);
    }
    // The store's first reading, then one for each save and one for each question.
    EXPECT_EQ(opensOfTheFile(), 1 + 2 * kSaves);

    // Replaced by another writer (a new file): its values are read.
    const QString other = dir.filePath(u"other"_s);
    ASSERT_TRUE(writeBytes(other, "[General]\ncacheAgeDays=5\n"));
    ASSERT_EQ(::rename(QFile::encodeName(other).constData(), QFile::encodeName(path).constData()), 0);
    for (int i = 0; i < 100; ++i)
        EXPECT_EQ(store.value(u"cacheAgeDays"_s), QVariant(u"5"_s));
    EXPECT_EQ(opensOfTheFile(), 100);
}

// A file that reads in part gives every value that read well, keeps one copy of its bytes beside it (a
// second start makes none), and is never renamed away; a later write drops the bad line, which the copy
// holds. A file damaged while in use is copied before the next write.
TEST(DefaultsIniFile, AFileThatReadsInPartKeepsWhatReadsAndOneCopy)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    const QByteArray damaged = "[General]\nexcludedPaths=/keep, /also\nlargeFileMinMB=100\n\x01 not a setting\n";
    ASSERT_TRUE(writeBytes(path, damaged));

    std::optional<Defaults::Damage> first;
    {
        DefaultsIniFile store(path);
        store.requireKey(u"excludedPaths"_s);
        first = store.damage();
        ASSERT_TRUE(first.has_value());
        EXPECT_EQ(first->path, path);
        EXPECT_TRUE(first->keptAs.startsWith(path + u".corrupt-"_s)) << first->keptAs.toStdString();
        EXPECT_TRUE(first->missing.isEmpty());
        EXPECT_EQ(contents(first->keptAs), damaged);
        EXPECT_EQ(store.value(u"excludedPaths"_s), QVariant(QStringList{u"/keep"_s, u"/also"_s}));
        EXPECT_EQ(store.value(u"largeFileMinMB"_s), QVariant(u"100"_s));
    }
    DefaultsIniFile again(path);
    again.requireKey(u"excludedPaths"_s);
    EXPECT_EQ(again.damage(), first);
    EXPECT_EQ(entries(dir.path()), (QStringList{u"Quillar.conf"_s, QFileInfo(first->keptAs).fileName()}));

    EXPECT_TRUE(again.setValue(u"cacheAgeDays"_s, 3));
    EXPECT_EQ(contents(path), "[General]\nexcludedPaths=/keep, /also\nlargeFileMinMB=100\ncacheAgeDays=3\n");
    EXPECT_FALSE(again.damage());

    // Damaged while in use: the copy is made at the next look, before the write goes ahead.
    const QByteArray broken = "[General]\nexcludedPaths=/keep\n\x01\x02garbage\n";
    ASSERT_TRUE(writeBytes(path, broken));
    EXPECT_TRUE(again.setValue(u"cacheAgeDays"_s, 4));
    const auto second = again.damage();
    EXPECT_FALSE(second.has_value());
    const QStringList copies = QDir(dir.path()).entryList({u"Quillar.conf.corrupt-*"_s}, QDir::Files);
    ASSERT_EQ(copies.size(), 2);
    EXPECT_TRUE(contents(dir.filePath(copies.at(0))) == broken || contents(dir.filePath(copies.at(1))) == broken);
    EXPECT_EQ(contents(path), "[General]\nexcludedPaths=/keep\ncacheAgeDays=4\n");
}

// What this store and QSettings read from a file, under a name QSettings has not read in this process.
QVariant qtValue(const QString& path, const QString& key)
{
    static int copies = 0;
    const QString copy = path + u".qt%1"_s.arg(++copies);
    QFile::copy(path, copy);
    const QVariant value = QSettings(copy, QSettings::IniFormat).value(key);
    QFile::remove(copy);
    return value;
}

// A hand-edited last line that continues (a trailing backslash, an open quote) never takes in what is
// written after it, and a note the user left (a '#' line, text without '=') is neither damage nor lost:
// after a write of the list and of a number, this store and QSettings both read every key as asked.
TEST(DefaultsIniFile, AWriteAfterAnyLastLineReadsBackAsAskedByBothReaders)
{
    struct Case {
        const char* name;
        QByteArray lastLine;
        bool damaged;   // the line itself does not read as a setting
        bool keepsLine; // its bytes stay in the file as they were
    };
    const Case cases[] = {
        {"a trailing backslash without a line end", "note=see C:\\", false, false},
        {"a trailing backslash", "note=see C:\\\n", false, false},
        {"a list whose last entry continues", "excludedPaths=/a, \\\n", false, false},
        {"an open quote", "note=\"see C:", true, false},
        {"a '#' comment", "# my folders", false, true},
        {"a '#' comment ending in a backslash", "# see C:\\", false, true},
        {"a line without '='", "my folders\n", false, true},
        {"no final line end", "note=plain", false, true},
    };
    const QStringList list = {u"/Users/me/Keep"_s, u"/Users/me/Also"_s};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(u"Quillar.conf"_s);
        // A setting comes first: a file of a header and a note alone holds no setting, which is no file to write.
        const QByteArray before = "[General]\nrefreshMinutes=15\n" + c.lastLine;
        ASSERT_TRUE(writeBytes(path, before));
        const QVariant note = qtValue(path, u"note"_s);
        {
            DefaultsIniFile store(path);
            store.requireKey(u"excludedPaths"_s);
            EXPECT_EQ(store.damage().has_value(), c.damaged);
            // Both keys are new: each goes after the last line of the group.
            EXPECT_TRUE(store.setValue(u"cacheAgeDays"_s, 3));
            EXPECT_TRUE(store.setValue(u"excludedPaths"_s, list));
        }
        const QByteArray after = contents(path);
        SCOPED_TRACE(after.toStdString());
        DefaultsIniFile reread(path);
        EXPECT_FALSE(reread.damage());
        EXPECT_EQ(reread.value(u"excludedPaths"_s), QVariant(list));
        EXPECT_EQ(reread.value(u"cacheAgeDays"_s), QVariant(u"3"_s));
        EXPECT_EQ(asList(qtValue(path, u"excludedPaths"_s)), list);
        EXPECT_EQ(qtValue(path, u"cacheAgeDays"_s), QVariant(u"3"_s));
        if (!c.damaged) {
            EXPECT_EQ(qtValue(path, u"note"_s), note);
            EXPECT_EQ(reread.value(u"note"_s), note);
        }
        if (c.keepsLine) {
            EXPECT_TRUE(after.contains(c.lastLine)) << c.lastLine.constData();
        }
    }
}

// A change whose file the reader would refuse, or that its owner made read-only, is not written, even
// by root: the reason is given and the file, the values and the next start are as before.
TEST(DefaultsIniFile, AChangeTheFileCannotTakeIsRefusedWithItsReason)
{
    QStringList longEntries;
    for (int i = 0; i < 215; ++i)
        longEntries.append(u"/Users/me/"_s + QString(5000, QChar(u'a' + i % 26)));
    QStringList shortEntries;
    for (int i = 0; i < 12'786; ++i)
        shortEntries.append(u"/Users/me/folder-%1"_s.arg(i, 5, 10, QChar(u'0')) + QString(70, u'x'));
    struct Case {
        const char* name;
        mode_t mode;
        QStringList list;
        QString reason;
    };
    const Case cases[] = {
        {"215 long entries", 0600, longEntries, u"the settings would be larger than 1 MiB"_s},
        {"12,786 short entries", 0600, shortEntries, u"the settings would be larger than 1 MiB"_s},
        {"a file its owner made read-only",
         0444,
         {u"/Users/me/New"_s},
         u"it is read-only (its owner may not write to it)"_s},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(u"Quillar.conf"_s);
        const QByteArray before = "[General]\nexcludedPaths=/Users/me/Keep\n";
        ASSERT_TRUE(writeBytes(path, before));
        ASSERT_EQ(::chmod(QFile::encodeName(path).constData(), c.mode), 0);
        DefaultsIniFile store(path);
        const Defaults::WriteOutcome refused = store.setValue(u"excludedPaths"_s, c.list);
        EXPECT_EQ(refused.failure, c.reason);
        EXPECT_EQ(contents(path), before);
        EXPECT_EQ(store.value(u"excludedPaths"_s), QVariant(u"/Users/me/Keep"_s));
        const DefaultsIniFile next(path);
        EXPECT_FALSE(next.readFailure());
        EXPECT_EQ(next.value(u"excludedPaths"_s), QVariant(u"/Users/me/Keep"_s));
    }
    // Just within the bound is written, and read back by the next start.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    DefaultsIniFile store(path);
    const QByteArray frame = "[General]\nexcludedPaths=\n";
    const QStringList fits = {QString(int(DefaultsIniFile::kSizeLimit - frame.size()), u'f')};
    EXPECT_TRUE(store.setValue(u"excludedPaths"_s, fits));
    EXPECT_EQ(QFileInfo(path).size(), DefaultsIniFile::kSizeLimit);
    EXPECT_EQ(DefaultsIniFile(path).value(u"excludedPaths"_s), QVariant(fits.first()));
}

// A change made through edit() applies to the value as the file holds it at that moment.
TEST(DefaultsIniFile, AnEditWorksOnTheValueTheFileHoldsThen)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    DefaultsIniFile window(path);
    EXPECT_TRUE(window.setValue(u"excludedPaths"_s, QStringList{u"/a"_s}));
    // Added by hand while the window is open.
    ASSERT_TRUE(writeBytes(path, "[General]\nexcludedPaths=/a, /by-hand\n"));
    const auto append = [](const Defaults::Reading& now) -> std::optional<QVariant> {
        return QVariant(now.value(u"excludedPaths"_s).toStringList() << u"/b"_s);
    };
    EXPECT_TRUE(window.edit(u"excludedPaths"_s, append));
    EXPECT_EQ(contents(path), "[General]\nexcludedPaths=/a, /by-hand, /b\n");
    // An edit that changes nothing writes nothing.
    ASSERT_TRUE(writeBytes(path, "[General]\nexcludedPaths=/a\n;kept as it is"));
    EXPECT_TRUE(window.edit(u"excludedPaths"_s, [](const Defaults::Reading&) { return std::nullopt; }));
    EXPECT_EQ(contents(path), "[General]\nexcludedPaths=/a\n;kept as it is");
}

// Another program that saves the file without the lock (an editor in place, a tool by rename, a folder
// swapped whole) between the read and the rename of a change keeps what it wrote: the change is worked out
// again from those bytes. One that keeps saving has the change refused, with its own bytes left in place.
TEST(DefaultsIniFile, AChangeIsWorkedOutAgainOnWhatAnotherProgramSavedMeanwhile)
{
    enum class Save {
        InPlace,
        ByRename,
        FolderByRename,
    };
    struct Case {
        const char* name;
        Save save;
        QByteArray theirs;
    };
    const QByteArray ours = "[General]\nexcludedPaths=/keep\n";
    const Case cases[] = {
        {"in place, same size", Save::InPlace, "[General]\nexcludedPaths=/kept\n"},
        {"truncated", Save::InPlace, ""},
        {"replaced by rename", Save::ByRename, "[General]\nexcludedPaths=/keep, /new\n"},
        {"its folder replaced by rename", Save::FolderByRename, "[General]\nexcludedPaths=/elsewhere\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString folder = dir.filePath(u"corvastell"_s);
        const QString path = folder + u"/Quillar.conf"_s;
        ASSERT_TRUE(QDir().mkpath(folder));
        ASSERT_TRUE(writeBytes(path, ours));
        const auto save = [&](const QByteArray& bytes) {
            switch (c.save) {
            case Save::InPlace: {
                // Overwritten from its start, then cut to the new length, as an editor saves.
                QFile file(path);
                ASSERT_TRUE(file.open(QIODevice::ReadWrite));
                ASSERT_EQ(file.write(bytes), bytes.size());
                ASSERT_TRUE(file.resize(bytes.size()));
                break;
            }
            case Save::ByRename:
                ASSERT_TRUE(writeBytes(path + u".new"_s, bytes));
                ASSERT_EQ(
                    ::rename(QFile::encodeName(path + u".new"_s).constData(), QFile::encodeName(path).constData()), 0);
                break;
            case Save::FolderByRename: {
                const QString next = dir.filePath(u"next"_s);
                ASSERT_TRUE(QDir().mkpath(next));
                ASSERT_TRUE(writeBytes(next + u"/Quillar.conf"_s, bytes));
                ASSERT_EQ(
                    ::rename(QFile::encodeName(folder).constData(),
                             QFile::encodeName(dir.filePath(u"old-%1"_s.arg(QDir(dir.path()).count()))).constData()),
                    0);
                ASSERT_EQ(::rename(QFile::encodeName(next).constData(), QFile::encodeName(folder).constData()), 0);
                break;
            }
            }
        };

        // Each new save of theirs is waited on until it holds still; the looks need not be a real time apart.
        DefaultsIniFile store(path, {{}, [](std::chrono::milliseconds) {}});
        ASSERT_EQ(store.value(u"excludedPaths"_s), QVariant(u"/keep"_s));
        int asked = 0;
        const Defaults::WriteOutcome once = store.edit(u"cacheAgeDays"_s, [&](const Defaults::Reading&) {
            if (++asked == 1)
                save(c.theirs);
            return std::optional<QVariant>(9);
        });
        if (c.theirs.isEmpty()) {
            // Left empty: nothing the change could be worked out from, so it is not asked again, and nothing
            // is written in its place.
            EXPECT_EQ(asked, 1);
            EXPECT_EQ(once.failure, kEmptyRefusal);
            EXPECT_EQ(contents(path), QByteArray());
            save(ours);
        } else {
            EXPECT_EQ(asked, 2);
            EXPECT_TRUE(once) << once.failure.value_or(QString()).toStdString();
            EXPECT_EQ(contents(path), c.theirs + "cacheAgeDays=9\n");
        }

        // A program that saves again and again: a few tries, then the change is refused and its bytes stay.
        asked = 0;
        const Defaults::WriteOutcome refused = store.edit(u"cacheAgeDays"_s, [&](const Defaults::Reading&) {
            save(c.theirs + "largeFileMinMB=" + QByteArray::number(++asked) + "\n");
            return std::optional<QVariant>(10);
        });
        EXPECT_EQ(refused.failure, UserFile::keptChangingText());
        EXPECT_EQ(asked, DefaultsIniFile::kAttempts);
        EXPECT_EQ(contents(path), c.theirs + "largeFileMinMB=" + QByteArray::number(asked) + "\n");
        EXPECT_EQ(store.value(u"largeFileMinMB"_s), QVariant(QString::number(asked)));
        // No temporary file is left behind (the lock stayed in the folder that was swapped away, if it was).
        for (const QString& name : entries(folder))
            EXPECT_TRUE(name == u"Quillar.conf" || name == u"Quillar.conf.lock") << name.toStdString();
    }
}

// Root running with another user's home (a sudo that keeps HOME) makes what that user's own run would
// have: the folders, the file and its lock are the user's, and a lock an earlier such run left as root's
// is given back, so that the user's next change can take it.
TEST(DefaultsIniFile, RootWithAnotherUsersHomeMakesEverythingTheirs)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "needs root";
    constexpr uid_t kUser = 65534;
    constexpr gid_t kGroup = 65534;
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString home = dir.filePath(u"home"_s);
    ASSERT_TRUE(QDir().mkpath(home));
    ASSERT_EQ(::chown(QFile::encodeName(home).constData(), kUser, kGroup), 0);
    const QString path = home + u"/.config/corvastell/Quillar.conf"_s;
    const auto ownerOf = [](const QString& made) {
        struct stat status {};
        return ::lstat(QFile::encodeName(made).constData(), &status) == 0 ? std::optional<uid_t>(status.st_uid)
                                                                          : std::nullopt;
    };
    EXPECT_TRUE(DefaultsIniFile(path).setValue(u"excludedPaths"_s, QStringList{u"~/Keep"_s}));
    for (const QString& made : {home + u"/.config"_s, home + u"/.config/corvastell"_s, path, path + u".lock"_s}) {
        SCOPED_TRACE(made.toStdString());
        EXPECT_EQ(ownerOf(made), kUser);
    }
    // A lock file left as root's.
    const QByteArray lock = QFile::encodeName(path + u".lock"_s);
    ASSERT_EQ(::chown(lock.constData(), 0, 0), 0);
    EXPECT_TRUE(DefaultsIniFile(path).setValue(u"cacheAgeDays"_s, 3));
    EXPECT_EQ(ownerOf(path + u".lock"_s), kUser);
    EXPECT_EQ(ownerOf(path), kUser);
}

// Every way a write can fail, on a disk of its own: the old file stays whole, the reason is given, the
// store reads what is on disk, and the refused value is never written later, not even by the next write
// of another key once the cause is gone.
TEST(DefaultsIniFile, AFailedWriteLeavesTheFileWholeAndIsNeverWrittenLater)
{
    const auto answer = test::runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString disk = scratch + u"/disk"_s;
        QDir().mkpath(disk);
        const QByteArray mountPoint = QFile::encodeName(disk);
        if (::mount("tmpfs", mountPoint.constData(), "tmpfs", 0, "size=64k") != 0)
            return "skip: no tmpfs";
        const QString path = disk + u"/Quillar.conf"_s;
        const QString lock = path + u".lock"_s;
        const QString filler = disk + u"/filler"_s;
        struct Case {
            const char* name;
            std::function<void()> cause;
            std::function<void()> cure;
            QString reason;
        };
        const Case cases[] = {
            {"a full disk", [&] { writeBytes(filler, QByteArray(128 * 1024, 'f')); }, [&] { QFile::remove(filler); },
             u"No space left on device"_s},
            {"a read-only disk",
             [&] { ::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT | MS_RDONLY, nullptr); },
             [&] { ::mount(nullptr, mountPoint.constData(), nullptr, MS_REMOUNT, nullptr); },
             u"its lock file %1 cannot be opened: Read-only file system"_s.arg(lock)},
            {"a lock that is a folder",
             [&] {
                 QFile::remove(lock);
                 QDir().mkpath(lock);
             },
             [&] { QDir().rmdir(lock); }, u"its lock file %1 is a folder, not a file"_s.arg(lock)},
            {"a lock that is a named pipe",
             [&] {
                 QFile::remove(lock);
                 ::mkfifo(QFile::encodeName(lock).constData(), 0600);
             },
             [&] { QFile::remove(lock); }, u"its lock file %1 is a named pipe, not a file"_s.arg(lock)},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(c.name);
            QFile::remove(path);
            DefaultsIniFile store(path);
            EXPECT_TRUE(store.setValue(u"excludedPaths"_s, QStringList{u"/keep"_s, u"/also"_s}));
            const QByteArray before = contents(path);
            c.cause();
            const Defaults::WriteOutcome refused = store.setValue(u"excludedPaths"_s, QStringList());
            EXPECT_FALSE(refused);
            EXPECT_EQ(refused.failure, c.reason);
            EXPECT_FALSE(store.readFailure());
            EXPECT_EQ(store.value(u"excludedPaths"_s), QVariant(QStringList{u"/keep"_s, u"/also"_s}));
            EXPECT_EQ(contents(path), before);
            c.cure();
            EXPECT_TRUE(DefaultsIniFile(path).setValue(u"cacheAgeDays"_s, 3));
            EXPECT_TRUE(store.setValue(u"largeFileMinMB"_s, 100));
            EXPECT_EQ(contents(path), "[General]\nexcludedPaths=/keep, /also\ncacheAgeDays=3\nlargeFileMinMB=100\n");
            EXPECT_EQ(entries(disk).filter(u"Quillar.conf"_s),
                      (QStringList{u"Quillar.conf"_s, u"Quillar.conf.lock"_s}));
        }
        return "done";
    });
    if (answer && answer->startsWith("skip"))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer, QByteArray("done"));
}

} // namespace

namespace {

// A reading as UserFile gives it of a regular file holding `bytes`; `save` tells one state from the next.
// How many looks a step apart make the file count as held still, and how many it is read at most.
constexpr int kStillLooks = int(UserFile::kHoldStill / UserFile::kStillStep);
constexpr int kCapLooks = int(UserFile::kStillCap / UserFile::kStillStep);

UserFile::Reading fileReading(const QByteArray& bytes, int save)
{
    UserFile::Reading reading;
    reading.state = UserFile::Reading::State::Read;
    reading.bytes = bytes;
    reading.identity = {1, 2, off_t(bytes.size()), save, save, S_IFREG | 0600};
    return reading;
}

} // namespace

// An editor that saves in place leaves the file empty for a moment: a reading that finds it so reads again
// a step apart and takes what the save wrote. A file that holds still empty holds no list (Quillar never
// writes it empty): it is damage that leaves every required key unknown, and the same empty file is not
// waited for twice. A file that is not there is nothing stored, without a pause.
TEST(DefaultsIniFile, AFileFoundEmptyIsReadAgainAndOneThatStaysEmptyHoldsNoList)
{
    const QByteArray full = "[General]\nexcludedPaths=/Users/me/Keep\n";
    struct Case {
        const char* name;
        int emptyReads; // reads that find the file empty before it is full
    };
    const Case cases[] = {
        {"full at the first look again", 1},
        {"full at the last look before it would have held still", kStillLooks},
        {"empty at every look", 1000},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        int reads = 0;
        std::vector<std::chrono::milliseconds> pauses;
        DefaultsIniFile::Io io;
        io.read = [&](const QString&, qint64) {
            return ++reads > c.emptyReads ? fileReading(full, 2) : fileReading({}, 1);
        };
        io.pause = [&](std::chrono::milliseconds pause) { pauses.push_back(pause); };
        DefaultsIniFile store(u"/Users/me/.config/corvastell/Quillar.conf"_s, io);
        store.requireKey(u"excludedPaths"_s);

        const bool staysEmpty = c.emptyReads > kStillLooks;
        const Defaults::Reading now = store.reading();
        EXPECT_FALSE(now.failure);
        if (staysEmpty) {
            EXPECT_EQ(now.damage, (Defaults::Damage{u"/Users/me/.config/corvastell/Quillar.conf"_s,
                                                    {},
                                                    {u"excludedPaths"_s},
                                                    {},
                                                    Defaults::Untrusted::Empty}));
            EXPECT_TRUE(now.stored.isEmpty());
        } else {
            EXPECT_FALSE(now.damage);
            EXPECT_EQ(now.value(u"excludedPaths"_s), QVariant(u"/Users/me/Keep"_s));
        }
        // Every look a step apart; an empty file counts once it held still for the whole time, and not before.
        EXPECT_EQ(int(pauses.size()), std::min(c.emptyReads, kStillLooks));
        EXPECT_EQ(std::count(pauses.cbegin(), pauses.cend(), UserFile::kStillStep), qsizetype(pauses.size()));
    }

    // On disk: an empty file is no list; one that is not there is nothing stored.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    int paused = 0;
    const DefaultsIniFile::Io counting{{}, [&paused](std::chrono::milliseconds) { ++paused; }};
    {
        DefaultsIniFile absent(path, counting);
        absent.requireKey(u"excludedPaths"_s);
        EXPECT_FALSE(absent.damage());
        EXPECT_FALSE(absent.readFailure());
        EXPECT_EQ(paused, 0);
    }
    ASSERT_TRUE(writeBytes(path, {}));
    DefaultsIniFile empty(path, counting);
    empty.requireKey(u"excludedPaths"_s);
    const auto damage = empty.damage();
    ASSERT_TRUE(damage.has_value());
    EXPECT_EQ(damage->untrusted, Defaults::Untrusted::Empty);
    EXPECT_EQ(damage->missing, QStringList{u"excludedPaths"_s});
    EXPECT_EQ(entries(dir.path()), QStringList{u"Quillar.conf"_s}) << "nothing to copy";
    ASSERT_TRUE(writeBytes(path, full));
    EXPECT_FALSE(empty.damage());
    EXPECT_EQ(empty.value(u"excludedPaths"_s), QVariant(u"/Users/me/Keep"_s));
}

// A change never starts from an empty file: one an editor is still saving is read again once the save is
// done, and the change keeps what it wrote; one that stays empty takes no change but the one that stores
// the key it leaves unknown (it would read as holding nothing else), and is left as it is meanwhile.
TEST(DefaultsIniFile, NoChangeIsWorkedOutFromAnEmptyFile)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    ASSERT_TRUE(writeBytes(path, "[General]\nexcludedPaths=/Users/me/Old\n"));
    const QByteArray theirs = "[General]\nexcludedPaths=/Users/me/New, /Users/me/Keep\n";
    bool editorSaving = false;
    DefaultsIniFile::Io io;
    io.pause = [&](std::chrono::milliseconds) {
        // The editor finishes its save in place while Quillar waits.
        if (editorSaving) {
            editorSaving = false;
            QFile file(path);
            ASSERT_TRUE(file.open(QIODevice::ReadWrite));
            ASSERT_EQ(file.write(theirs), theirs.size());
        }
    };
    DefaultsIniFile store(path, io);
    store.requireKey(u"excludedPaths"_s);
    const auto editorTruncates = [&] {
        ASSERT_TRUE(QFile(path).resize(0));
        editorSaving = true;
    };

    editorTruncates();
    EXPECT_TRUE(store.setValue(u"cacheAgeDays"_s, 3));
    EXPECT_EQ(contents(path), theirs + "cacheAgeDays=3\n");
    editorTruncates();
    EXPECT_TRUE(store.edit(u"excludedPaths"_s, [](const Defaults::Reading& now) {
        return std::optional<QVariant>(now.value(u"excludedPaths"_s).toStringList() + QStringList{u"/Users/me/Added"_s});
    }));
    EXPECT_EQ(contents(path), "[General]\nexcludedPaths=/Users/me/New, /Users/me/Keep, /Users/me/Added\n");

    // Emptied for good.
    ASSERT_TRUE(QFile(path).resize(0));
    int asked = 0;
    const auto count = [&asked](const Defaults::Reading&) {
        ++asked;
        return std::optional<QVariant>(4);
    };
    EXPECT_EQ(store.edit(u"cacheAgeDays"_s, count).failure, kEmptyRefusal);
    EXPECT_EQ(asked, 0);
    EXPECT_EQ(store.remove(u"excludedPaths"_s).failure, kEmptyRefusal);
    EXPECT_EQ(contents(path), QByteArray());
    EXPECT_TRUE(store.damage().has_value());

    EXPECT_TRUE(store.setValue(u"excludedPaths"_s, QStringList{u"/Users/me/Keep"_s}));
    EXPECT_EQ(contents(path), "[General]\nexcludedPaths=/Users/me/Keep\n");
    EXPECT_FALSE(store.damage());
    EXPECT_TRUE(store.setValue(u"cacheAgeDays"_s, 5));
    EXPECT_EQ(contents(path), "[General]\nexcludedPaths=/Users/me/Keep\ncacheAgeDays=5\n");
}

// A '\' at a line's end joins the next line into it. Where the joined line would stand on its own (a
// `key=value`, a group header), no writer of the form made it: the line is damage of its own key and of
// every key it swallowed, whatever QSettings makes of it. A change of another key keeps its bytes and
// goes after it, so both readers read the change as written and the swallowed key stays unknown; the
// line goes when the unknown key itself is written. A continuation into nothing, or into text that is no
// setting, joins as it always has.
TEST(DefaultsIniFile, AContinuedLineThatSwallowsASettingIsDamageOfEveryKeyInIt)
{
    struct Case {
        const char* name;
        QByteArray lines;
        QStringList damagedKeys; // empty: the lines read as sound
        const char* changed;     // another key changed while the list is unknown
    };
    const Case cases[] = {
        {"the list continued into another setting",
         "excludedPaths=/Users/me/keep\\\nrefreshMinutes=15\n",
         {u"excludedPaths"_s, u"refreshMinutes"_s},
         "refreshMinutes"},
        {"a setting continued into the list",
         "cacheAgeDays=7\\\nexcludedPaths=/Users/me/keep\n",
         {u"cacheAgeDays"_s, u"excludedPaths"_s},
         "cacheAgeDays"},
        {"a setting continued into the list's empty line", "cacheAgeDays=7\\\r\nexcludedPaths=\r\n",
         {u"cacheAgeDays"_s, u"excludedPaths"_s}, "largeFileMinMB"},
        {"a note continued into the list", "# my folders \\\nexcludedPaths=/Users/me/keep\n", {u"excludedPaths"_s},
         "cacheAgeDays"},
        {"the list continued into a group header", "excludedPaths=/Users/me/keep\\\n[Other]\nx=1\n",
         {u"excludedPaths"_s}, "cacheAgeDays"},
        {"the list continued onto more folders", "excludedPaths=/Users/me/keep, \\\n  /Users/me/also\n", {}, ""},
        {"an escaped backslash at the end", "note=C:\\\\\nexcludedPaths=/Users/me/keep\n", {}, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QByteArray before = "[General]\n" + c.lines;
        const IniFormat::Document document = IniFormat::parse(before);
        EXPECT_EQ(QSet<QString>(c.damagedKeys.cbegin(), c.damagedKeys.cend()), document.damagedKeys);
        EXPECT_EQ(document.malformedLines, c.damagedKeys.isEmpty() ? 0 : 1);
        if (c.damagedKeys.isEmpty())
            continue;

        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(u"Quillar.conf"_s);
        ASSERT_TRUE(writeBytes(path, before));
        DefaultsIniFile store(path);
        store.requireKey(u"excludedPaths"_s);
        const auto damage = store.damage();
        ASSERT_TRUE(damage.has_value());
        EXPECT_EQ(damage->missing, QStringList{u"excludedPaths"_s});
        EXPECT_EQ(contents(damage->keptAs), before);

        const QString changed = QString::fromLatin1(c.changed);
        EXPECT_TRUE(store.setValue(changed, 42));
        const QByteArray after = contents(path);
        SCOPED_TRACE(after.toStdString());
        for (const IniFormat::Line& line : document.lines) {
            if (line.kind == IniFormat::Line::Kind::Malformed) {
                EXPECT_TRUE(after.contains(line.raw)) << line.raw.constData();
            }
        }
        EXPECT_EQ(qtValue(path, changed), QVariant(u"42"_s));
        EXPECT_EQ(DefaultsIniFile(path).value(changed), QVariant(u"42"_s));
        DefaultsIniFile next(path);
        next.requireKey(u"excludedPaths"_s);
        EXPECT_EQ(next.damage().value_or(Defaults::Damage{}).missing, QStringList{u"excludedPaths"_s});
        EXPECT_EQ(contents(damage->keptAs), before);

        EXPECT_TRUE(store.setValue(u"excludedPaths"_s, QStringList{u"/Users/me/keep"_s}));
        EXPECT_FALSE(store.damage());
        EXPECT_EQ(qtValue(path, u"excludedPaths"_s), QVariant(u"/Users/me/keep"_s));
        EXPECT_EQ(qtValue(path, changed), QVariant(u"42"_s));
    }
}

// Three files whose bytes do not say what they seem to: a save in place caught between two of its writes (a
// last line without its line end), a file that holds no setting, and a stray continuation that takes a group
// header into a line. `shown(look)` is what the file holds at each look: look 0 first, the next after each
// pause, while an editor writes it in place meanwhile. A file caught midway is read again until it is whole
// or holds still; one that keeps changing, or holds no setting, leaves the list unknown and takes no change of
// another key; a hand edit without a final line end and a joined header read as they are, and the header's
// line stays through a change of another key. Bytes taken are not waited on again.
TEST(DefaultsIniFile, AFileCaughtMidSaveHoldingNoSettingOrJoiningAHeaderReadsAsItIs)
{
    const QByteArray whole = "[General]\nexcludedPaths=/Users/me/Library/Caches/com.example.keep\nrefreshMinutes=15\n";
    const QByteArray cut = "[General]\nexcludedPaths=/Users/me/Libr";
    const QByteArray wholeNoEnd = whole.chopped(1);
    const QByteArray changed = "[General]\nexcludedPaths=/Users/me/Library/Caches/com.example.keep\nrefreshMinutes=20\n";
    const QByteArray joined = "[General]\nexcludedPaths=/Users/me/keep\nnote=abc\\\n[Other]\nx=1\n";
    const QVariant list(u"/Users/me/Library/Caches/com.example.keep"_s);
    const QString changingRefusal = u"another program is still saving it (it kept changing while Quillar waited for "
                                    u"it to hold still), so nothing was written"_s;
    const QString noSettingRefusal = u"it holds no setting, and stayed so while Quillar waited for another program to "
                                     u"finish saving it; written with this change alone it would lose every other "
                                     u"setting, so nothing was written"_s;
    const auto states = [](std::vector<QByteArray> shown) {
        return [shown](int look) { return shown.at(std::min<std::size_t>(std::size_t(look), shown.size() - 1)); };
    };
    using Untrusted = Defaults::Untrusted;
    struct Case {
        const char* name;
        std::function<QByteArray(int look)> shown;
        int pauses; // the first reading's
        Untrusted untrusted;
        QVariant list;          // as read; invalid: unknown
        QByteArray afterChange; // the file once refreshMinutes is set to 20; empty: the change is refused
        QString refusal;
    };
    const Case cases[] = {
        {"a cut last line, whole at the next look", states({cut, whole}), 1, Untrusted::No, list, changed, {}},
        {"a cut last line that keeps growing", [&cut](int look) { return cut + QByteArray(look + 1, 'a'); },
         kCapLooks, Untrusted::Changing, {}, {}, changingRefusal},
        {"a cut last line, then a save without a final line end", states({cut, wholeNoEnd}), 1 + kStillLooks,
         Untrusted::No, list, changed, {}},
        {"a hand edit without a final line end", states({wholeNoEnd}), kStillLooks, Untrusted::No, list, changed, {}},
        {"a group header, then the rest of the save", states({"[General]\n", whole}), 1, Untrusted::No, list, changed,
         {}},
        {"a byte-order mark alone", states({"\xef\xbb\xbf"}), kStillLooks, Untrusted::NoSetting, {}, {},
         noSettingRefusal},
        {"a group header alone", states({"[General]\n"}), kStillLooks, Untrusted::NoSetting, {}, {}, noSettingRefusal},
        {"blank lines and comments", states({"\xef\xbb\xbf\n; my settings\n\n# kept by hand\n[General]\n"}),
         kStillLooks, Untrusted::NoSetting, {}, {}, noSettingRefusal},
        {"a note continued into a group header", states({joined}), 0, Untrusted::No, QVariant(u"/Users/me/keep"_s),
         joined + "refreshMinutes=20\n", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(u"Quillar.conf"_s);
        // The editor writes in place, as editors that keep the file's inode do: truncated, then written again.
        const auto show = [&path](const QByteArray& bytes) {
            QFile file(path);
            return file.open(QIODevice::ReadWrite | QIODevice::Truncate) && file.write(bytes) == bytes.size();
        };
        int look = 0;
        ASSERT_TRUE(show(c.shown(look)));
        int pauses = 0;
        DefaultsIniFile::Io io;
        io.pause = [&](std::chrono::milliseconds) {
            ++pauses;
            // Written only when it changes: a rewrite of the same bytes is a change too (the file's times move).
            if (c.shown(look + 1) != c.shown(look)) {
                EXPECT_TRUE(show(c.shown(look + 1)));
            }
            ++look;
        };
        DefaultsIniFile store(path, io);
        store.requireKey(u"excludedPaths"_s);
        EXPECT_EQ(pauses, c.pauses);

        const Defaults::Reading now = store.reading();
        const bool trusted = c.untrusted == Untrusted::No;
        EXPECT_FALSE(now.failure);
        EXPECT_EQ(now.value(u"excludedPaths"_s), c.list);
        EXPECT_EQ(now.damage.value_or(Defaults::Damage{}).untrusted, c.untrusted);
        EXPECT_EQ(now.damage.value_or(Defaults::Damage{}).missing,
                  trusted ? QStringList() : QStringList{u"excludedPaths"_s});
        // Taken once, the same bytes are not waited on again; a file still being saved is, at every question.
        const int taken = pauses;
        EXPECT_EQ(store.damage(), now.damage);
        EXPECT_EQ(pauses, c.untrusted == Untrusted::Changing ? taken + kCapLooks : taken);

        const QByteArray before = contents(path);
        EXPECT_EQ(store.setValue(u"refreshMinutes"_s, 20).failure.value_or(QString()), c.refusal);
        if (c.afterChange.isEmpty()) {
            EXPECT_EQ(contents(path), c.untrusted == Untrusted::Changing ? c.shown(look) : before);
        } else {
            EXPECT_EQ(contents(path), c.afterChange);
            EXPECT_EQ(DefaultsIniFile(path).value(u"refreshMinutes"_s), QVariant(u"20"_s));
            EXPECT_EQ(qtValue(path, u"refreshMinutes"_s), QVariant(u"20"_s));
        }
        if (c.untrusted == Untrusted::NoSetting) {
            // Saving the list lets removals go ahead again: it goes after the lines the file holds.
            EXPECT_TRUE(store.setValue(u"excludedPaths"_s, QStringList{u"/Users/me/keep"_s}));
            EXPECT_FALSE(store.damage());
            EXPECT_EQ(DefaultsIniFile(path).value(u"excludedPaths"_s), QVariant(u"/Users/me/keep"_s));
            EXPECT_TRUE(contents(path).startsWith(before)) << contents(path).constData();
        }
        if (now.damage && trusted) {
            // The joined line is still damage, and the copy of the file as it was is still the one named.
            EXPECT_EQ(store.damage().value_or(Defaults::Damage{}).keptAs, now.damage->keptAs);
            EXPECT_EQ(contents(now.damage->keptAs), c.shown(0));
        }
    }
}

// Quillar never leaves a file without a setting (it would read as one another program emptied): removing the
// last key leaves it holding no value, which reads as none stored.
TEST(DefaultsIniFile, RemovingTheLastKeyLeavesAKeyThatHoldsNoValue)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    ASSERT_TRUE(writeBytes(path, "; mine\n[General]\nupdates.deferredBuild=120\n"));
    DefaultsIniFile store(path);
    store.requireKey(u"excludedPaths"_s);
    store.registerDefaults({{u"updates.deferredBuild"_s, 0}});
    EXPECT_TRUE(store.remove(u"updates.deferredBuild"_s));
    EXPECT_EQ(contents(path), "; mine\n[General]\nupdates.deferredBuild=@Invalid()\n");
    EXPECT_EQ(store.value(u"updates.deferredBuild"_s), QVariant(0));
    EXPECT_FALSE(DefaultsIniFile(path).damage());
    EXPECT_FALSE(qtValue(path, u"updates.deferredBuild"_s).isValid());
}

// Bytes found again with the same identity (the file's change time included) as when they were first found
// have held still since: a change to a file that has been as read for the hold time is written without
// another wait, one made sooner waits only what remains of it, and a file saved again meanwhile (even with
// the same bytes) is waited on whole. Whether bytes are whole is asked again of the keys required since.
TEST(DefaultsIniFile, AFileFoundUnchangedForTheHoldTimeIsNotWaitedOnAgain)
{
    using namespace std::chrono_literals;
    const QByteArray theirs = "[General]\nexcludedPaths=/Users/me/Keep\n";
    struct Case {
        const char* name;
        std::chrono::milliseconds since; // from the first reading to the change
        bool savedAgain;                 // the same bytes saved by another program just before the change
        int pauses;                      // the change's
    };
    const Case cases[] = {
        {"changed as soon as it was read", 0ms, false, kStillLooks},
        {"changed a second after it was read", 1000ms, false, int((UserFile::kHoldStill - 1000ms) / UserFile::kStillStep)},
        {"changed once it has been as read for the hold time", UserFile::kHoldStill, false, 0},
        {"changed an hour after it was read", 3600s, false, 0},
        {"the same bytes saved again by another program", 3600s, true, kStillLooks},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        QTemporaryDir dir;
        ASSERT_TRUE(dir.isValid());
        const QString path = dir.filePath(u"Quillar.conf"_s);
        ASSERT_TRUE(writeBytes(path, theirs));
        std::chrono::steady_clock::time_point clock{std::chrono::hours(1)};
        int pauses = 0;
        DefaultsIniFile::Io io;
        io.pause = [&](std::chrono::milliseconds pause) {
            ++pauses;
            clock += pause;
        };
        io.now = [&clock] { return clock; };
        DefaultsIniFile store(path, io);
        store.requireKey(u"excludedPaths"_s);
        // Whole: taken at once, and asked again halfway without a wait.
        clock += c.since / 2;
        EXPECT_EQ(store.value(u"excludedPaths"_s), QVariant(u"/Users/me/Keep"_s));
        EXPECT_EQ(pauses, 0);
        clock += c.since - c.since / 2;
        if (c.savedAgain) {
            ASSERT_TRUE(writeBytes(path + u".new"_s, theirs));
            ASSERT_EQ(::rename(QFile::encodeName(path + u".new"_s).constData(), QFile::encodeName(path).constData()), 0);
        }
        EXPECT_TRUE(store.setValue(u"cacheAgeDays"_s, 3));
        EXPECT_EQ(pauses, c.pauses);
        EXPECT_EQ(contents(path), theirs + "cacheAgeDays=3\n");
    }

    // Bytes taken at once before a key was required lack it: asked again, they are waited on.
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    const QString path = dir.filePath(u"Quillar.conf"_s);
    ASSERT_TRUE(writeBytes(path, "[General]\ncacheAgeDays=7\n"));
    int pauses = 0;
    DefaultsIniFile store(path, {{}, [&pauses](std::chrono::milliseconds) { ++pauses; }});
    EXPECT_EQ(pauses, 0);
    store.requireKey(u"excludedPaths"_s);
    EXPECT_EQ(store.value(u"cacheAgeDays"_s), QVariant(u"7"_s));
    EXPECT_EQ(pauses, kStillLooks);
}
