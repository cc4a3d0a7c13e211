#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRegularExpression>

#include "support/FixtureMac.h"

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
    return output.replace(elapsed, u"] #s — "_s);
}

TEST(AnalyzeAllCommand, AnalysesTheSimulatedMacAndExecutesNothing)
{
    const QString base = qEnvironmentVariable("TMPDIR") + u"/analyze-all-mac"_s;
    QDir(base).removeRecursively();
    QDir().mkpath(base);
    const test::FixtureMac mac(base);

    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    const QMap<QString, QString> fixture = mac.environment();
    for (auto it = fixture.cbegin(); it != fixture.cend(); ++it)
        environment.insert(it.key(), it.value());
    environment.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);

    QProcess quillar;
    quillar.setProcessEnvironment(environment);
    quillar.setWorkingDirectory(mac.home());
    quillar.start(qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app/Contents/MacOS/Quillar"_s,
                  {u"--analyze-all"_s});
    ASSERT_TRUE(quillar.waitForFinished(90'000)) << "Quillar did not finish";
    const QString output = QString::fromUtf8(quillar.readAllStandardOutput());
    EXPECT_EQ(quillar.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(quillar.exitCode(), 0);
    EXPECT_EQ(QString::fromUtf8(quillar.readAllStandardError()), QString());
    EXPECT_EQ(maskElapsed(output).toStdString(), readExpected(u"analyze-all.expected"_s).toStdString());

    // Nothing was executed: what the analyses offered is all still there.
    for (const QString& path :
         {mac.home() + u"/Library/Caches/com.example.Editor/Cache.db"_s, mac.home() + u"/.Trash/old.dmg"_s,
          mac.home() + u"/Movies/holiday.mov"_s, mac.systemRoot() + u"/private/var/log/system.log.0"_s,
          mac.temporary() + u"/leftover.tmp"_s})
        EXPECT_TRUE(QFile::exists(path)) << path.toStdString();
}

} // namespace
