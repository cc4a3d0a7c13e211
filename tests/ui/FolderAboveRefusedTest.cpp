// Only absence is absence: a search whose target lies below a folder the account may not enter names that
// folder as a place not searched, and neither the analysis, the run, the run sheet nor Run All calls the
// task clean.

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>

#include <sys/stat.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLocale>

#include "catalog/TaskDefinitions.h"
#include "core/privilege/PrivilegeBroker.h"
#include "platform/PathUtil.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeRunningApplications.h"
#include "platform/fake/FakeStandardFolders.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FakeTools.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/Unprivileged.h"
#include "ui/runall/RunAllSheet.h"
#include "ui/runsheet/RunSheetText.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;

namespace {

bool setMode(const QString& path, mode_t mode)
{
    return ::chmod(QFile::encodeName(path).constData(), mode) == 0;
}

QString colourName(const QColor& colour)
{
    if (colour == Theme::safe())
        return u"safe"_s;
    if (colour == Theme::caution())
        return u"caution"_s;
    if (colour == Theme::elevated())
        return u"elevated"_s;
    return colour.name();
}

// What each place shows, one line per search: what it offers, the places it names, the run sheet's card, the
// Run All row before the run, the run's summary, the run sheet's header and the Run All row's colour after it,
// and whether what lay below the refused folder is still there.
QString verdicts(const QString& id, const TaskAnalysis& analysis, const TaskResult& result, bool kept)
{
    QStringList leftOut;
    for (const LeftOutPlace& place : analysis.leftOut)
        leftOut.append(place.line());
    return id + u": "_s + QString::number(analysis.items.size()) + u" items | "_s + leftOut.join(u"; "_s) +
           u" | "_s + RunSheetText::nothingFound(analysis).text + u" | "_s + RunAllSheet::analysisStatus(analysis) +
           u" | "_s + result.details + u" | "_s + RunSheetText::completionHeader(result).text + u" | "_s +
           colourName(RunAllSheet::resultStatusColor(result)) + (kept ? u" | kept"_s : u" | GONE"_s);
}

} // namespace

// Each search that scans targets, with one folder above them that refuses to be entered (mode 000) and holds
// what the search looks for. Root enters any folder, so the searches run as an ordinary user: as "nobody",
// started again for this test alone, when the test program runs as root.
TEST(FolderAboveRefused, EachSearchNamesTheRefusingFolderOnceAndIsNeverClean)
{
    const auto answer = runUnprivileged([](const QString& scratch) -> QByteArray {
        const QString h = PathUtil::home();
        FakeSystemRoot mac;
        const QString temporary = scratch + u"/held/T"_s;
        Defaults::setShared(std::make_shared<FakeDefaults>());
        RunningApplications::setShared(std::make_shared<FakeRunningApplications>());
        StandardFolders::setShared(std::make_shared<FakeStandardFolders>(h + u"/support"_s, temporary));
        PrivilegeBroker::setShared(std::make_shared<FakePrivilegeBroker>());
        QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));

        struct Row {
            QString task;
            QString locked;      // the folder above the targets that refuses
            QStringList files;   // what the search looks for, below it
            QString link = {};   // a target path that is a link ...
            QString linkTo = {}; // ... to a folder below the refusing one
        };
        const QString support = h + u"/Library/Application Support"_s;
        const QList<Row> rows = {
            {u"dev.packageCaches"_s, h + u"/.gradle"_s,
             {h + u"/.gradle/caches/modules-2/a.jar"_s, h + u"/.gradle/daemon/8.5/daemon.log"_s}},
            {u"apps.pip"_s, h + u"/.cache"_s, {h + u"/.cache/pip/http/a/b.whl"_s}},
            {u"storage.xcodeData"_s, h + u"/Library/Developer"_s,
             {h + u"/Library/Developer/Xcode/DerivedData/App-x/Build/a.o"_s,
              h + u"/Library/Developer/CoreSimulator/Caches/dyld/a"_s}},
            {u"storage.browserCaches"_s, h + u"/Library/Caches/Google"_s,
             {h + u"/Library/Caches/Google/Chrome/Default/Cache/a"_s}},
            {u"maint.diagnosticReports"_s, h + u"/Library/Logs"_s,
             {h + u"/Library/Logs/DiagnosticReports/App.crash"_s}},
            {u"storage.userLogs"_s, h + u"/Library"_s, {h + u"/Library/Logs/App/app.log"_s}},
            {u"storage.userCaches"_s, h + u"/Library"_s,
             {h + u"/Library/Caches/org.example.Old/data.bin"_s,
              h + u"/Library/Containers/org.example.App/Data/Library/Caches/data.bin"_s}},
            {u"storage.tempFiles"_s, scratch + u"/held"_s, {temporary + u"/old-build/a.o"_s}},
            {u"storage.iosBackups"_s, support + u"/MobileSync"_s,
             {support + u"/MobileSync/Backup/00008-ABC/Manifest.db"_s}},
            {u"storage.mailDownloads"_s, h + u"/Library/Containers/com.apple.mail"_s,
             {h + u"/Library/Containers/com.apple.mail/Data/Library/Mail Downloads/A1/a.pdf"_s}},
            {u"storage.oldDownloads"_s, h + u"/Stash"_s, {h + u"/Stash/Downloads/old.zip"_s}, h + u"/Downloads"_s,
             h + u"/Stash/Downloads"_s},
            {u"storage.systemLogs"_s, mac.physical(u"/private/var"_s),
             {mac.physical(u"/private/var/log/system.log.0"_s)}},
            {u"apps.adobe"_s, support + u"/Adobe"_s, {support + u"/Adobe/Common/Media Cache Files/a.cfa"_s}},
            {u"apps.davinci"_s, h + u"/Movies"_s, {h + u"/Movies/CacheClip/clip/a"_s}},
            {u"apps.logic"_s, h + u"/Library/Caches"_s,
             {h + u"/Library/Caches/AudioUnitCache/a"_s, h + u"/Library/Caches/com.apple.logic10/a"_s}},
            {u"apps.finalCut"_s, h + u"/Library"_s, {h + u"/Library/Caches/com.apple.FinalCut/a"_s}},
            {u"dev.nodeModules"_s, h + u"/Stash"_s, {h + u"/Stash/Projects/site/node_modules/x/index.js"_s},
             h + u"/Projects"_s, h + u"/Stash/Projects"_s},
        };
        QStringList lines;
        for (const Row& row : rows) {
            resetHome(h);
            QDir(scratch + u"/held"_s).removeRecursively();
            QDir(mac.physical(u"/private"_s)).removeRecursively();
            for (const QString& file : row.files)
                writeFile(file, 3'000'000);
            setModifiedTree(row.locked, daysAgo(400));
            if (!row.link.isEmpty())
                makeSymlink(row.linkTo, row.link);
            if (!setMode(row.locked, 0))
                return "cannot lock " + row.locked.toUtf8();

            const std::optional<MaintenanceTask> task = TaskDefinitions::task(row.task);
            if (!task)
                return "no task " + row.task.toUtf8();
            const TaskAnalysis analysis = task->analyze();
            ExecutionContext context;
            context.analysis = analysis;
            const TaskResult result = task->execute(context);

            setMode(row.locked, 0700);
            const bool kept = std::all_of(row.files.cbegin(), row.files.cend(),
                                          [](const QString& file) { return QFileInfo::exists(file); });
            lines.append(verdicts(row.task, analysis, result, kept));
        }
        PrivilegeBroker::setShared(nullptr);
        StandardFolders::setShared(nullptr);
        RunningApplications::setShared(nullptr);
        Defaults::setShared(nullptr);
        return lines.join(u'\n').replace(mac.root(), u"<root>"_s).replace(scratch, u"<scratch>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());

    const auto row = [](const QString& id, const QString& place) {
        const QString line = place + u" — not searched: cannot be opened (Permission denied)"_s;
        return id + u": 0 items | "_s + line + u" | Nothing found in the places searched; 1 place not searched. | "_s +
               line + u" | Nothing removed: "_s + line + u". | Completed; 1 place not searched | caution | kept"_s;
    };
    const QStringList expected = {
        row(u"dev.packageCaches"_s, u"~/.gradle"_s),
        row(u"apps.pip"_s, u"~/.cache"_s),
        row(u"storage.xcodeData"_s, u"~/Library/Developer"_s),
        row(u"storage.browserCaches"_s, u"~/Library/Caches/Google"_s),
        row(u"maint.diagnosticReports"_s, u"~/Library/Logs"_s),
        row(u"storage.userLogs"_s, u"~/Library"_s),
        row(u"storage.userCaches"_s, u"~/Library"_s),
        row(u"storage.tempFiles"_s, u"<scratch>/held"_s),
        row(u"storage.iosBackups"_s, u"~/Library/Application Support/MobileSync"_s),
        row(u"storage.mailDownloads"_s, u"~/Library/Containers/com.apple.mail"_s),
        row(u"storage.oldDownloads"_s, u"~/Stash"_s),
        row(u"storage.systemLogs"_s, u"/private/var"_s),
        row(u"apps.adobe"_s, u"~/Library/Application Support/Adobe"_s),
        row(u"apps.davinci"_s, u"~/Movies"_s),
        row(u"apps.logic"_s, u"~/Library/Caches"_s),
        row(u"apps.finalCut"_s, u"~/Library"_s),
        row(u"dev.nodeModules"_s, u"~/Stash"_s),
    };
    const QStringList lines = QString::fromUtf8(*answer).split(u'\n');
    ASSERT_EQ(lines.size(), expected.size()) << answer->toStdString();
    for (qsizetype i = 0; i < lines.size(); ++i)
        EXPECT_EQ(lines[i].toStdString(), expected[i].toStdString());
}
