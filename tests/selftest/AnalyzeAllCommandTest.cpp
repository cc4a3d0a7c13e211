#include <gtest/gtest.h>

#include <QDir>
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

TEST(AnalyzeAllCommand, AnalysesTheSimulatedMacAndExecutesNothing)
{
    const QString base = qEnvironmentVariable("TMPDIR") + u"/analyze-all-mac"_s;
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    const test::FixtureMac mac(base);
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
}

} // namespace
