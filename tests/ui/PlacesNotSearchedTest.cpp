// A place a storage search or Empty Trash could not enter is carried with the analysis and the result as
// data, named in the warnings, and never called clean by the run sheet, Run All or the run's summary.

#include <gtest/gtest.h>

#include <functional>
#include <iostream>
#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "catalog/TaskDefinitions.h"
#include "platform/FileWalker.h"
#include "platform/LeftOutDisks.h"
#include "platform/Mounts.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeRunningApplications.h"
#include "platform/fake/FakeStandardFolders.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FixtureFiles.h"
#include "ui/runall/RunAllSheet.h"
#include "ui/runsheet/RunSheetText.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

const QString kRefused = u"cannot be opened (Permission denied)"_s;

class PlacesNotSearchedTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        resetHome(home);
        defaults = std::make_shared<FakeDefaults>();
        Defaults::setShared(defaults);
        RunningApplications::setShared(std::make_shared<FakeRunningApplications>());
        temporary = qEnvironmentVariable("TMPDIR") + u"/not-searched-temp"_s;
        QDir(temporary).removeRecursively();
        makeFolder(temporary);
        StandardFolders::setShared(std::make_shared<FakeStandardFolders>(home + u"/support"_s, temporary));
        PrivilegeBroker::setShared(std::make_shared<FakePrivilegeBroker>());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
        Mounts::setListForTesting(QList<Mounts::Mount>{});
    }

    void TearDown() override
    {
        FileWalker::setFolderRefusalForTesting({});
        Mounts::setListForTesting(std::nullopt);
        const QByteArray trash = QFile::encodeName(home + u"/.Trash"_s);
        ::chmod(trash.constData(), 0700);
        resetHome(home);
        QDir(temporary).removeRecursively();
        PrivilegeBroker::setShared(nullptr);
        StandardFolders::setShared(nullptr);
        RunningApplications::setShared(nullptr);
        Defaults::setShared(nullptr);
    }

    // Every walk's open of the folder fails as a folder the account may not enter does, whoever runs.
    static void refuse(const QString& folder)
    {
        FileWalker::setFolderRefusalForTesting([folder = QDir::cleanPath(folder)](const QString& path) {
            return QDir::cleanPath(path) == folder ? EACCES : 0;
        });
    }

    static TaskAnalysis analyse(const QString& id)
    {
        const std::optional<MaintenanceTask> task = TaskDefinitions::task(id);
        EXPECT_TRUE(task.has_value()) << id.toStdString();
        return task ? task->analyze() : TaskAnalysis{};
    }

    static TaskResult run(const QString& id, const TaskAnalysis& analysis)
    {
        ExecutionContext context;
        context.analysis = analysis;
        return TaskDefinitions::task(id)->execute(context);
    }

    // What a task that found nothing shows for the analysis, in the sheet's card and the Run All row.
    static void expectNeverClean(const TaskAnalysis& analysis, const LeftOutPlace& place)
    {
        const RunSheetText::Look card = RunSheetText::nothingFound(analysis);
        EXPECT_EQ(card.symbol, u"exclamationmark.triangle.fill"_s);
        EXPECT_EQ(card.text, u"Nothing found in the places searched; 1 place not searched."_s);
        EXPECT_EQ(RunAllSheet::analysisStatus(analysis), place.line());
    }

    const QString home = PathUtil::home();
    QString temporary;
    std::shared_ptr<FakeDefaults> defaults;
};

// Each storage search with one folder it may not enter that holds what it looks for: the folder is named with
// why, and neither the analysis nor the run says clean.
TEST_F(PlacesNotSearchedTest, EachStorageSearchNamesTheFolderItMayNotEnter)
{
    const QString caches = home + u"/Library/Caches"_s;
    const struct {
        const char* id;
        QString refused; // made holding an old 3 MB file, then refused
    } cases[] = {
        {"storage.userCaches", caches + u"/locked"_s},
        {"storage.userCaches", caches},
        {"storage.userLogs", home + u"/Library/Logs"_s},
        {"storage.userLogs", home + u"/Library/Logs/DiagnosticReports"_s},
        {"storage.tempFiles", temporary + u"/old-build"_s},
        {"storage.browserCaches", caches + u"/Google/Chrome"_s},
        {"storage.xcodeData", home + u"/Library/Developer/Xcode/DerivedData"_s},
        {"storage.mailDownloads", home + u"/Library/Containers/com.apple.mail/Data/Library/Mail Downloads"_s},
        {"storage.oldDownloads", home + u"/Downloads/old-project"_s},
        {"storage.largeFiles", home + u"/Movies"_s},
        {"storage.trash", home + u"/.Trash"_s},
    };
    for (const auto& c : cases) {
        const QString id = QString::fromLatin1(c.id);
        SCOPED_TRACE(c.id + (" " + c.refused.toStdString()));
        resetHome(home);
        QDir(temporary).removeRecursively();
        writeFile(c.refused + u"/inside/data.bin"_s, 3'000'000);
        setModifiedTree(c.refused, daysAgo(400));
        refuse(c.refused);

        const TaskAnalysis analysis = analyse(id);
        const LeftOutPlace place{PathUtil::abbreviate(c.refused), kRefused, {}};
        EXPECT_TRUE(analysis.items.isEmpty());
        EXPECT_EQ(analysis.leftOut, QList<LeftOutPlace>{place});
        EXPECT_TRUE(analysis.warnings.contains(place.line())) << analysis.warnings.join(u" | "_s).toStdString();
        expectNeverClean(analysis, place);

        const TaskResult result = run(id, analysis);
        EXPECT_EQ(result.leftOut, QList<LeftOutPlace>{place});
        EXPECT_EQ(result.details, u"Nothing removed: "_s + place.line() + u'.');
        EXPECT_FALSE(RunSheetText::completionHeader(result).symbol == u"checkmark.circle.fill"_s);
        EXPECT_TRUE(QFileInfo::exists(c.refused + u"/inside/data.bin"_s));
    }
}

// What was found is still offered beside a place left out, and the Run All row says both; many places are
// named a few at a time and counted.
TEST_F(PlacesNotSearchedTest, ItemsFoundBesideRefusedFoldersAreOfferedAndTheRestCounted)
{
    const QString caches = home + u"/Library/Caches"_s;
    writeFile(caches + u"/org.example.Old/data.bin"_s, 2'000'000);
    QStringList refused;
    for (int i = 0; i < 7; ++i) {
        refused.append(caches + u"/locked-%1"_s.arg(i));
        writeFile(refused.last() + u"/data.bin"_s, 2'000'000);
    }
    setModifiedTree(caches, daysAgo(400));
    FileWalker::setFolderRefusalForTesting([refused](const QString& path) {
        return refused.contains(QDir::cleanPath(path)) ? EACCES : 0;
    });

    const TaskAnalysis analysis = analyse(u"storage.userCaches"_s);
    ASSERT_EQ(analysis.items.size(), 1);
    EXPECT_EQ(analysis.items.first().label, u"org.example.Old"_s);
    ASSERT_EQ(analysis.leftOut.size(), 7);
    QStringList named;
    for (const QString& warning : analysis.warnings) {
        if (warning.contains(u"locked-"_s) || warning.contains(u"more place"_s))
            named.append(warning);
    }
    ASSERT_EQ(named.size(), LeftOutDisks::kNamed + 1);
    EXPECT_EQ(named.last(), u"…and 2 more places not searched"_s);
    EXPECT_EQ(RunAllSheet::analysisStatus(analysis),
              u"1 items · "_s + analysis.leftOut.first().line() + u" (and 6 more)"_s);
}

// The real refusal, where the account is not root (root enters a folder of mode 000).
TEST_F(PlacesNotSearchedTest, AFolderOfModeZeroIsLeftOutForAnAccountThatIsNotRoot)
{
    if (::geteuid() == 0)
        GTEST_SKIP() << "root enters a folder of mode 000; the refusal is made another way above";
    const QString locked = home + u"/Library/Caches/locked"_s;
    writeFile(locked + u"/data.bin"_s, 3'000'000);
    setModifiedTree(locked, daysAgo(400));
    ASSERT_EQ(::chmod(QFile::encodeName(locked).constData(), 0), 0);
    const TaskAnalysis analysis = analyse(u"storage.userCaches"_s);
    ::chmod(QFile::encodeName(locked).constData(), 0700);
    const LeftOutPlace place{u"~/Library/Caches/locked"_s, kRefused, {}};
    EXPECT_EQ(analysis.leftOut, QList<LeftOutPlace>{place});
    expectNeverClean(analysis, place);
}

// A ~/.Trash that cannot be used, or that is a link leading anywhere but the desktop's Trash, is named and
// never emptied; "Trash is not emptied: …" never stands below a green check.
TEST_F(PlacesNotSearchedTest, ATrashThatCannotBeUsedOrIsALinkIsNamedAndNeverCalledClean)
{
    const QString trash = home + u"/.Trash"_s;
    const QString elsewhere = home + u"/Elsewhere"_s;
    const QString desktops = home + u"/.local/share/Trash"_s;
    const struct {
        const char* name;
        std::function<bool()> make; // false: this account cannot make the case
        QString why;                // empty: nothing left out
    } cases[] = {
        {"a file",
         [&] {
             writeFile(trash, 10);
             return true;
         },
         u"the Trash cannot be used (%1: not a folder)"_s.arg(trash)},
        {"a folder the account may not enter",
         [&] {
             writeFile(trash + u"/kept.bin"_s, 4096);
             return ::geteuid() != 0 && ::chmod(QFile::encodeName(trash).constData(), 0) == 0;
         },
         u"the Trash cannot be used (%1: Permission denied)"_s.arg(trash)},
        {"a link to a folder with files",
         [&] {
             writeFile(elsewhere + u"/kept.bin"_s, 4096);
             makeSymlink(elsewhere, trash);
             return true;
         },
         u"the Trash cannot be used (%1: a link, which is not followed)"_s.arg(trash)},
        {"a link to nowhere",
         [&] {
             makeSymlink(home + u"/gone"_s, trash);
             return true;
         },
         u"the Trash cannot be used (%1: a link, which is not followed)"_s.arg(trash)},
        {"a link to the desktop's Trash",
         [&] {
             writeFile(desktops + u"/files/kept.bin"_s, 4096);
             makeFolder(desktops + u"/info"_s);
             makeSymlink(desktops + u"/files"_s, trash);
             return true;
         },
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        ::chmod(QFile::encodeName(trash).constData(), 0700);
        resetHome(home);
        if (!c.make()) {
            std::cout << "skipped: " << c.name << " (root enters a folder of mode 000)\n";
            continue;
        }
        const TaskAnalysis analysis = analyse(u"storage.trash"_s);
        if (c.why.isEmpty()) {
            EXPECT_EQ(analysis.leftOut, QList<LeftOutPlace>{});
            ASSERT_EQ(analysis.items.size(), 1);
            EXPECT_EQ(analysis.items.first().label, u"kept.bin"_s);
            continue;
        }
        const LeftOutPlace place{u"~/.Trash"_s, c.why, u"Trash is not emptied: "_s + c.why};
        EXPECT_TRUE(analysis.items.isEmpty());
        EXPECT_EQ(analysis.leftOut, QList<LeftOutPlace>{place});
        EXPECT_TRUE(analysis.warnings.contains(place.line())) << analysis.warnings.join(u" | "_s).toStdString();
        expectNeverClean(analysis, place);

        const TaskResult result = run(u"storage.trash"_s, analysis);
        EXPECT_EQ(result.details, u"Nothing removed: "_s + place.line() + u'.');
        EXPECT_EQ(result.leftOut, QList<LeftOutPlace>{place});
        // What a link leads to is never emptied through it.
        if (QFileInfo::exists(elsewhere)) {
            EXPECT_TRUE(QFileInfo::exists(elsewhere + u"/kept.bin"_s));
        }
    }
    ::chmod(QFile::encodeName(trash).constData(), 0700);
}

} // namespace
