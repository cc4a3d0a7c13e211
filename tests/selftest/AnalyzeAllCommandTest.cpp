#include <gtest/gtest.h>

#include <sys/stat.h>

#include <QCryptographicHash>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "support/FixtureMac.h"
#include "support/QuillarProcess.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Builds that do not run the mode yet say so on a line that begins "Quillar: " and names it not available.
QString readExpected(const QString& name)
{
    QFile file(qEnvironmentVariable("QUILLAR_SOURCE_DIR") + u"/tests/fixtures/"_s + name);
    if (!file.open(QIODevice::ReadOnly)) {
        ADD_FAILURE() << "cannot read " << file.fileName().toStdString();
        return {};
    }
    return QString::fromUtf8(file.readAll());
}

// Elapsed times differ from run to run: "] 0.3s — " becomes "] #s — ".
QString maskElapsed(QString output)
{
    static const QRegularExpression elapsed(u"\\] \\d+\\.\\ds — "_s);
    output.replace(elapsed, u"] #s — "_s);
    // The system report's length follows this machine's thermal state and time zone: on its line,
    // "report 412 chars" becomes "report # chars".
    static const QRegularExpression systemReport(u"(health\\.systemReport \\[report\\] #s — report )\\d+"_s);
    return output.replace(systemReport, u"\\1#"_s);
}

// A browser running on this machine as a bundle outside the simulated Mac, until the object goes.
class BrowserOutsideTheSimulatedMac {
public:
    explicit BrowserOutsideTheSimulatedMac(const QString& folder)
    {
        const QString bundle = folder + u"/Google Chrome.app"_s;
        const QString executable = bundle + u"/Contents/MacOS/Google Chrome"_s;
        QDir().mkpath(bundle + u"/Contents/MacOS"_s);
        QFile info(bundle + u"/Contents/Info.plist"_s);
        if (!info.open(QIODevice::WriteOnly) ||
            !info.write("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                        "<key>CFBundleIdentifier</key><string>com.google.Chrome</string>"
                        "<key>CFBundleName</key><string>Google Chrome</string></dict></plist>\n"))
            return;
        info.close();
        // A copy of sleep: the process table names the file the process runs, never a link to it.
        if (!QFile::copy(u"/bin/sleep"_s, executable))
            return;
        m_process.start(executable, {u"600"_s});
        m_process.waitForStarted();
    }
    ~BrowserOutsideTheSimulatedMac()
    {
        m_process.kill();
        m_process.waitForFinished();
    }
    bool running() const { return m_process.state() == QProcess::Running; }

private:
    QProcess m_process;
};

// Every entry below `base` as it stands: its kind, mode, size, modification time to the nanosecond and,
// for a file, a hash of its bytes; a link's target. The fake tools' own records are left out.
QMap<QString, QString> treeState(const QString& base)
{
    QMap<QString, QString> state;
    QDirIterator entries(base, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                         QDirIterator::Subdirectories);
    while (entries.hasNext()) {
        const QString path = entries.next();
        const QString name = path.mid(base.size());
        if (name.startsWith(u"/root/.fake-tool-"_s))
            continue;
        struct stat status {};
        if (::lstat(QFile::encodeName(path).constData(), &status) != 0) {
            state.insert(name, u"gone while looked at"_s);
            continue;
        }
        QString description = u"%1 %2 %3.%4"_s.arg(QString::number(status.st_mode, 8))
                                  .arg(status.st_size)
                                  .arg(status.st_mtim.tv_sec)
                                  .arg(status.st_mtim.tv_nsec);
        if (S_ISLNK(status.st_mode)) {
            description += u" -> "_s + QFile::symLinkTarget(path);
        } else if (S_ISREG(status.st_mode)) {
            QFile file(path);
            QCryptographicHash hash(QCryptographicHash::Sha256);
            description += file.open(QIODevice::ReadOnly) && hash.addData(&file)
                               ? u" "_s + QString::fromLatin1(hash.result().toHex())
                               : u" unreadable"_s;
        }
        state.insert(name, description);
    }
    return state;
}

// What differs between two states of a tree, one line per entry.
QStringList changes(const QMap<QString, QString>& before, const QMap<QString, QString>& after)
{
    QStringList lines;
    for (auto it = before.cbegin(); it != before.cend(); ++it) {
        if (!after.contains(it.key()))
            lines.append(u"gone: "_s + it.key());
        else if (after.value(it.key()) != it.value())
            lines.append(u"changed: "_s + it.key());
    }
    for (auto it = after.cbegin(); it != after.cend(); ++it) {
        if (!before.contains(it.key()))
            lines.append(u"made: "_s + it.key());
    }
    return lines;
}

QString freshBase(const QString& name)
{
    const QString base = qEnvironmentVariable("TMPDIR") + u'/' + name;
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    return base;
}

TEST(AnalyzeAllCommand, AnalysesTheSimulatedMacAndExecutesNothing)
{
    const QString base = freshBase(u"analyze-all-mac"_s);
    const test::FixtureMac mac(base);
    const QMap<QString, QString> before = treeState(base);
    // The simulated Mac's running applications are its own: a browser running on this machine would
    // warn about its caches if it counted.
    const BrowserOutsideTheSimulatedMac browser(qEnvironmentVariable("TMPDIR") + u"/outside-the-mac"_s);
    ASSERT_TRUE(browser.running());

    const test::QuillarRun run = test::runQuillar(mac, {u"--analyze-all"_s});
    ASSERT_TRUE(run.finished) << "Quillar did not finish";
    const QString& output = run.standardOutput;
    EXPECT_EQ(run.exitStatus, QProcess::NormalExit);
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardError, QString());
    EXPECT_EQ(maskElapsed(output).toStdString(), readExpected(u"analyze-all.expected"_s).toStdString());

    // Nothing was executed: what the analyses offered is all still there.
    for (const QString& path :
         {mac.home() + u"/Library/Caches/com.example.Editor/Cache.db"_s, mac.home() + u"/.Trash/old.dmg"_s,
          mac.home() + u"/.local/share/Trash/files/top-big.bin"_s,
          mac.home() + u"/.local/share/Trash/info/top-big.bin.trashinfo"_s, mac.home() + u"/Movies/holiday.mov"_s,
          mac.systemRoot() + u"/private/var/log/system.log.0"_s, mac.temporary() + u"/leftover.tmp"_s})
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
    // Nor did anything else change, the tools the analyses asked included: home, system and
    // temporary folder are byte for byte as they were.
    EXPECT_EQ(changes(before, treeState(base)), QStringList());
}

TEST(AnalyzeAllCommand, AnalysesLeaveAHomeWhereNoToolWasUsedAsItWas)
{
    // No keyring and no npm cache or configuration yet: gpg and npm, asked, would make theirs.
    const QString base = freshBase(u"analyze-all-new-home"_s);
    const test::FixtureMac mac(base);
    for (const QString& entry : {u"/.gnupg"_s, u"/.npm"_s})
        ASSERT_TRUE(QDir(mac.home() + entry).removeRecursively());
    ASSERT_TRUE(QFile::remove(mac.home() + u"/.npmrc"_s));
    const QMap<QString, QString> before = treeState(base);

    const test::QuillarRun run = test::runQuillar(mac, {u"--analyze-all"_s});
    ASSERT_TRUE(run.finished) << "Quillar did not finish";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_TRUE(run.standardOutput.contains(u"chars: No keyring in ~/.gnupg.\n"_s)) << run.standardOutput.toStdString();
    EXPECT_EQ(changes(before, treeState(base)), QStringList());
}

} // namespace
