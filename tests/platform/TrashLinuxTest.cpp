#include <gtest/gtest.h>

#include <cerrno>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "platform/linux/TrashLinux.h"
#include "support/FileTree.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Points the XDG data folder (where the home trash lives) at a folder of the test's own.
class TrashLinuxTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        base = m_dir.path();
        m_previousData = qEnvironmentVariable("XDG_DATA_HOME");
        dataHome = base + u"/data"_s;
        ::setenv("XDG_DATA_HOME", QFile::encodeName(dataHome).constData(), 1);
        m_previousCurrent = QDir::currentPath();
    }
    void TearDown() override
    {
        ::setenv("XDG_DATA_HOME", QFile::encodeName(m_previousData).constData(), 1);
        QDir::setCurrent(m_previousCurrent);
    }

    QString trashFiles() const { return dataHome + u"/Trash/files"_s; }
    QString infoOf(const QString& location) const
    {
        QFile info(dataHome + u"/Trash/info/"_s + QFileInfo(location).fileName() + u".trashinfo"_s);
        return info.open(QIODevice::ReadOnly) ? QString::fromUtf8(info.readAll()) : QString();
    }

    QString base;
    QString dataHome;

private:
    QTemporaryDir m_dir;
    QString m_previousData;
    QString m_previousCurrent;
};

TEST_F(TrashLinuxTest, MovesItemsIntoTheHomeTrashEvenWhenItsFolderIsMissing)
{
    // The data folder does not exist yet, and the current folder is one where a stray "files" folder
    // would show up.
    const QString scratch = base + u"/cwd"_s;
    test::makeFolder(scratch);
    ASSERT_TRUE(QDir::setCurrent(scratch));
    ASSERT_FALSE(QFileInfo::exists(dataHome));

    test::writeFile(base + u"/items/report.txt"_s, 100);
    test::writeFile(base + u"/items/Folder/inside.bin"_s, 100);
    TrashLinux trash;
    for (const QString& name : {u"report.txt"_s, u"Folder"_s}) {
        const Trash::Result result = trash.moveToTrash(base + u"/items/"_s + name);
        ASSERT_TRUE(result.ok) << name.toStdString() << ": " << result.message.toStdString();
        EXPECT_EQ(result.location, trashFiles() + u'/' + name);
        EXPECT_TRUE(QDir::isAbsolutePath(result.location));
        EXPECT_FALSE(test::existsNoFollow(base + u"/items/"_s + name));
        EXPECT_TRUE(test::existsNoFollow(result.location));
        EXPECT_TRUE(infoOf(result.location).contains(u"Path="_s + base + u"/items/"_s + name)) << name.toStdString();
    }
    EXPECT_TRUE(QFile::exists(trashFiles() + u"/Folder/inside.bin"_s));
    EXPECT_TRUE(QDir(scratch).isEmpty()); // nothing landed in ./files or ./info
}

TEST_F(TrashLinuxTest, TrashesLinksAsLinksAndKeepsTheirTargets)
{
    test::writeFile(base + u"/target/keep.bin"_s, 100);
    test::makeSymlink(base + u"/target"_s, base + u"/link-to-folder"_s);
    test::makeSymlink(u"/nonexistent/target"_s, base + u"/dangling"_s);
    test::makeFolder(base + u"/second"_s);
    test::makeSymlink(base + u"/target"_s, base + u"/second/link-to-folder"_s);

    TrashLinux trash;
    QStringList locations;
    for (const QString& path :
         {base + u"/link-to-folder"_s, base + u"/dangling"_s, base + u"/second/link-to-folder"_s}) {
        const Trash::Result result = trash.moveToTrash(path);
        ASSERT_TRUE(result.ok) << path.toStdString() << ": " << result.message.toStdString();
        EXPECT_FALSE(test::existsNoFollow(path));
        struct stat st {};
        ASSERT_EQ(::lstat(QFile::encodeName(result.location).constData(), &st), 0);
        EXPECT_TRUE(S_ISLNK(st.st_mode)) << result.location.toStdString();
        EXPECT_TRUE(infoOf(result.location).contains(u"Path="_s + path)) << path.toStdString();
        locations.append(result.location);
    }
    EXPECT_NE(locations[0], locations[2]); // two links of the same name both keep their place
    EXPECT_TRUE(QFile::exists(base + u"/target/keep.bin"_s));
}

TEST_F(TrashLinuxTest, FailuresSayWhy)
{
    TrashLinux trash;
    const Trash::Result missing = trash.moveToTrash(base + u"/missing"_s);
    EXPECT_FALSE(missing.ok);
    EXPECT_EQ(missing.error, ENOENT);

    // A folder whose entries the user may not move: run where permissions count.
    const auto answer = test::runUnprivileged([](const QString& scratch) {
        ::setenv("XDG_DATA_HOME", QFile::encodeName(scratch + u"/data"_s).constData(), 1);
        test::writeFile(scratch + u"/sealed/file.txt"_s, 10);
        test::makeSymlink(scratch + u"/sealed/file.txt"_s, scratch + u"/sealed/link"_s);
        ::chmod(QFile::encodeName(scratch + u"/sealed"_s).constData(), 0555);
        TrashLinux trash;
        QStringList lines;
        for (const QString& name : {u"file.txt"_s, u"link"_s}) {
            const Trash::Result result = trash.moveToTrash(scratch + u"/sealed/"_s + name);
            lines.append(u"%1 %2 %3"_s.arg(name).arg(result.ok).arg(result.error == EACCES || result.error == EPERM));
        }
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    EXPECT_EQ(QString::fromUtf8(*answer), u"file.txt 0 1\nlink 0 1"_s);
}

} // namespace
