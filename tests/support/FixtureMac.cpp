#include "support/FixtureMac.h"

#include <unistd.h>

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QTimeZone>

#include "support/FakeTools.h"
#include "support/FixtureFailure.h"
#include "support/FixtureFiles.h"
#include "support/FixtureMacApps.h"
#include "support/FixtureMacHealth.h"
#include "support/FixtureMacBackground.h"
#include "support/FixtureMacDev.h"
#include "support/FixtureMacMaintenance.h"
#include "support/FixtureMacNetwork.h"
#include "support/FixtureMacSecurity.h"
#include "support/FixtureMacTweaks.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

constexpr qint64 kBlock = 4096;

QDateTime oldDate()
{
    return QDateTime(QDate(2023, 1, 15), QTime(12, 0), QTimeZone::utc());
}

// One process of the simulated Mac's own process table (its "proc" folder, laid out like /proc): the
// file it runs, as a physical path, and its name.
void addProcess(const QString& root, int pid, const QString& executable, const QByteArray& name)
{
    const QString folder = root + u"/proc/"_s + QString::number(pid);
    makeFolder(folder);
    if (!QFile::link(executable, folder + u"/exe"_s))
        FixtureFailure() << "cannot link " << folder.toStdString() << "/exe";
    writeContent(folder + u"/comm"_s, name + '\n');
}

} // namespace

FixtureMac::FixtureMac(const QString& base) : m_base(base)
{
    const QString h = home();
    const QString r = systemRoot();
    const QString t = temporary();
    for (const QString& folder : {h + u"/.config/corvastell"_s, h + u"/.local/share"_s, h + u"/.cache"_s, r, t})
        makeFolder(folder);
    // Large files from 10 MB on, so the fixture's one large file qualifies.
    writeContent(h + u"/.config/corvastell/Quillar.conf"_s, QByteArray("[General]\nlargeFileMinMB=10\n"));

    // User caches: one old enough and big enough, one too small, one in use.
    writeFile(h + u"/Library/Caches/com.example.Editor/Cache.db"_s, 300 * kBlock);
    writeFile(h + u"/Library/Caches/com.example.Tiny/x"_s, 2 * kBlock);
    setModifiedTree(h + u"/Library/Caches"_s, oldDate());
    writeFile(h + u"/Library/Caches/com.example.Busy/now.db"_s, 300 * kBlock);
    writeFile(h + u"/Library/Containers/com.example.Notes/Data/Library/Caches/blob"_s, 2500 * kBlock);
    setModifiedTree(h + u"/Library/Containers"_s, oldDate());

    // Logs, the user's and the system's.
    writeFile(h + u"/Library/Logs/Editor/editor.log"_s, 2 * kBlock);
    writeFile(h + u"/Library/Logs/DiagnosticReports/Editor.crash"_s, kBlock);
    writeFile(r + u"/private/var/log/system.log"_s, kBlock);
    writeFile(r + u"/private/var/log/system.log.0"_s, 2 * kBlock);
    writeFile(r + u"/private/var/log/wifi.log.gz"_s, kBlock);
    writeFile(r + u"/Library/Logs/DiagnosticReports/kernel.panic"_s, kBlock);

    // Temporary files.
    writeFile(t + u"/leftover.tmp"_s, 3 * kBlock);
    writeFile(t + u"/com.apple.kept"_s, kBlock);
    setModifiedTree(t, oldDate());

    // Browsers and Xcode.
    writeFile(h + u"/Library/Caches/Google/Chrome/Default/Cache/data_0"_s, 4 * kBlock);
    writeFile(h + u"/Library/Caches/Firefox/Profiles/abc.default/cache2/entry"_s, 2 * kBlock);
    writeFile(h + u"/Library/Developer/Xcode/DerivedData/App-abc/Build/main.o"_s, 8 * kBlock);
    writeFile(h + u"/Library/Developer/Xcode/iOS DeviceSupport/17.4 (21E219)/Symbols/dyld"_s, 5 * kBlock);

    // A device backup with its property list, Mail attachment copies, the Trash, old downloads.
    const QString backup = h + u"/Library/Application Support/MobileSync/Backup/00008030-001A"_s;
    writeFile(backup + u"/Manifest.db"_s, 6 * kBlock);
    writeContent(backup + u"/Info.plist"_s,
                 plist({{u"Device Name"_s, u"Test iPhone"_s},
                        {u"Product Name"_s, u"iPhone 15"_s},
                        {u"Product Version"_s, u"17.4"_s},
                        {u"Last Backup Date"_s, QDateTime(QDate(2024, 2, 3), QTime(12, 0), QTimeZone::utc())}},
                       PlistForm::Binary));
    writeFile(h + u"/Library/Containers/com.apple.mail/Data/Library/Mail Downloads/F00D/invoice.pdf"_s, kBlock);
    writeFile(h + u"/.Trash/old.dmg"_s, 3 * kBlock);
    // The desktop's own Trash, where the application's Trash puts items: a large file and a folder with
    // view settings, each with its restore record, which Empty Trash lists and the walks leave alone.
    const QString desktopTrash = h + u"/.local/share/Trash"_s;
    for (const QString& name : {u"top-big.bin"_s, u"site"_s}) {
        writeContent(desktopTrash + u"/info/"_s + name + u".trashinfo"_s, "[Trash Info]\nPath=" + QFile::encodeName(h) +
                                                                              "/Projects/" + name.toUtf8() +
                                                                              "\nDeletionDate=2024-02-03T12:00:00\n");
    }
    writeFile(desktopTrash + u"/files/top-big.bin"_s, 2442 * kBlock);
    writeFile(desktopTrash + u"/files/site/.DS_Store"_s, kBlock);
    writeFile(r + u"/Volumes/External/.Trashes/"_s + QString::number(::getuid()) + u"/photo.jpg"_s, 2 * kBlock);
    writeFile(h + u"/Downloads/installer.zip"_s, 7 * kBlock);
    setModifiedTree(h + u"/Downloads/installer.zip"_s, oldDate());
    writeFile(h + u"/Downloads/today.pdf"_s, kBlock);

    // One large file.
    writeFile(h + u"/Movies/holiday.mov"_s, 2442 * kBlock);

    addMaintenanceFixture(*this);
    addAppsFixture(*this);
    addHealthFixture(*this);
    addNetworkFixture(*this);
    addBackgroundFixture(*this);
    addSecurityFixture(*this);
    addDevEnvironment(*this);
    addTweaksFixture(*this);

    // What runs on the simulated Mac: launchd, and the Finder in its bundle. No cache, task or
    // report of the fixture depends on them; nothing that runs on this machine shows there.
    addProcess(r, 1, r + u"/sbin/launchd"_s, "launchd");
    addProcess(r, 301, r + u"/System/Library/CoreServices/Finder.app/Contents/MacOS/Finder"_s, "Finder");
}

void FixtureMac::grow(int files)
{
    const QString h = home();
    constexpr int kPerFolder = 500;
    for (int i = 0; i < files; ++i) {
        const int folder = i / kPerFolder;
        QString path;
        switch (folder % 3) {
        case 0:
            path = h + u"/Library/Caches/com.example.Grow%1/entries/"_s.arg(folder);
            break;
        case 1:
            path = h + u"/Library/Logs/Grow%1/"_s.arg(folder);
            break;
        default:
            path = h + u"/Documents/Project %1/src/"_s.arg(folder);
            break;
        }
        if (i % kPerFolder == 0)
            makeFolder(path);
        writeContent(path + u"f%1"_s.arg(i), QByteArray());
    }
    setModifiedTree(h + u"/Library/Caches"_s, oldDate());
}

FakeTool& FixtureMac::tool(const QString& logicalPath)
{
    if (!m_tools)
        m_tools = std::make_shared<FakeSystemRoot>(systemRoot());
    return m_tools->tool(logicalPath);
}

QMap<QString, QString> FixtureMac::environment() const
{
    return {
        {u"HOME"_s, home()},
        {u"XDG_CONFIG_HOME"_s, home() + u"/.config"_s},
        {u"XDG_DATA_HOME"_s, home() + u"/.local/share"_s},
        {u"XDG_CACHE_HOME"_s, home() + u"/.cache"_s},
        {u"TMPDIR"_s, temporary()},
        {u"QUILLAR_SYSTEM_ROOT"_s, systemRoot()},
    };
}

} // namespace quillar::test
