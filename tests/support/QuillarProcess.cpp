#include "support/QuillarProcess.h"

#include <gtest/gtest.h>

#include "support/FixtureMac.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

QuillarRun runQuillar(const FixtureMac& mac, const QStringList& arguments, const QMap<QString, QString>& extra,
                      int limitMilliseconds)
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    QMap<QString, QString> variables = mac.environment();
    variables.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    variables.insert(extra);
    for (auto it = variables.cbegin(); it != variables.cend(); ++it)
        environment.insert(it.key(), it.value());

    QProcess quillar;
    quillar.setProcessEnvironment(environment);
    quillar.setWorkingDirectory(mac.home());
    quillar.start(qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app/Contents/MacOS/Quillar"_s, arguments);
    QuillarRun run;
    run.finished = quillar.waitForFinished(limitMilliseconds);
    if (!run.finished) {
        quillar.kill();
        quillar.waitForFinished();
    }
    run.exitStatus = quillar.exitStatus();
    run.exitCode = quillar.exitCode();
    run.standardOutput = QString::fromUtf8(quillar.readAllStandardOutput());
    run.standardError = QString::fromUtf8(quillar.readAllStandardError());
    return run;
}

QString reportOf(const FixtureMac& mac, const QString& taskId)
{
    const QMap<QString, QString> locale = {
        {u"LC_ALL"_s, u"en_US.UTF-8"_s}, {u"LANG"_s, u"en_US.UTF-8"_s}, {u"TZ"_s, u"UTC"_s}};
    const QuillarRun run = runQuillar(mac, {u"--report"_s, taskId}, locale, 60'000);
    EXPECT_TRUE(run.finished) << "Quillar did not finish";
    EXPECT_EQ(run.exitCode, 0);
    EXPECT_EQ(run.standardError.toStdString(), std::string());
    return run.standardOutput;
}

} // namespace quillar::test
