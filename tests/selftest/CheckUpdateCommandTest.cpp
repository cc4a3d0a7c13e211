/*
 * Checks the update check end to end: an in-process test server publishes a manifest signed with a
 * freshly generated key plus a disk image, and a separate harness program is pointed at that
 * server, key and certificate authority through environment variables. The harness's standard
 * output is compared line by line and the file it downloaded is compared byte for byte with the
 * served image. A second test starts the real application bundle with a pretended build and checks
 * only its first output line, then kills it before any network result can matter.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QProcess>
#include <QTimer>

#include "core/format/SizeFormatter.h"
#include "platform/PlistReader.h"
#include "support/QtPrinters.h"
#include "support/UpdateManifestBuilder.h"
#include "support/UpdateTestServer.h"
#include "updater/UpdateClient.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using test::ManifestBuilder;
using test::SigningKey;
using test::UpdateTestServer;

namespace {

QString buildDir()
{
    return qEnvironmentVariable("QUILLAR_BUILD_DIR");
}

// Runs the test's event loop (which serves the update server) until the process has ended.
[[nodiscard]] bool waitForEnd(QProcess& process, int timeoutMs)
{
    // An already finished process returns at once, since its finished signal would never fire
    // again.
    if (process.state() == QProcess::NotRunning)
        return true;
    QEventLoop loop;
    QObject::connect(&process, &QProcess::finished, &loop, &QEventLoop::quit);
    // The timer ends the loop as well, so the state check below tells a timeout from a real end.
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return process.state() == QProcess::NotRunning;
}

// The application's dispatch and update check, built into a test program that takes its server, key
// and certificate authority from the test; the download lands in a home folder of its own.
TEST(CheckUpdateCommand, ChecksAndDownloadsFromTheTestServer)
{
    const SigningKey key = SigningKey::generate();
    UpdateTestServer server;
    const QByteArray image(4 * 1'048'576, 'i'); // progress at 25, 50, 75 and 99 per cent, then 100
    ManifestBuilder manifest(UpdateTestServer::host());
    // Size and checksum are taken from the exact bytes served, so the harness's SHA-256 check
    // passes.
    manifest.release[u"size"_s] = image.size();
    manifest.release[u"sha256"_s] =
        QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
    manifest.release[u"downloadURL"_s] = server.url(UpdateTestServer::imagePath).toString();
    // The manifest is signed with the private half of the key; the harness only gets the public
    // half and its id.
    server.serve(UpdateTestServer::manifestPath, {.status = 200, .body = manifest.build(key)});
    server.serve(UpdateTestServer::imagePath, {.status = 200, .body = image});

    const QString home = qEnvironmentVariable("TMPDIR") + u"/check-update-home"_s;
    QDir(home).removeRecursively();
    QDir().mkpath(home);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"HOME"_s, home);
    // With it removed, Qt's configuration location can only derive from the temporary HOME.
    environment.remove(u"XDG_CONFIG_HOME"_s);
    environment.insert(u"QUILLAR_TEST_UPDATE_ENDPOINT"_s, server.url(UpdateTestServer::manifestPath).toString());
    environment.insert(u"QUILLAR_TEST_UPDATE_HOST"_s, UpdateTestServer::host());
    environment.insert(u"QUILLAR_TEST_UPDATE_KEY"_s, QString::fromLatin1(key.publicKey.toBase64()));
    environment.insert(u"QUILLAR_TEST_UPDATE_KEY_ID"_s, ManifestBuilder::keyId);
    environment.insert(u"QUILLAR_TEST_UPDATE_CA"_s, UpdateTestServer::certificateFile());

    QProcess harness;
    harness.setProcessEnvironment(environment);
    // The "0" pretends an installed build 0, below the published build 58, so the release is
    // offered and downloaded.
    harness.start(buildDir() + u"/tests/UpdateCheckHarness"_s, {u"--check-update"_s, u"0"_s, u"--download"_s});
    ASSERT_TRUE(waitForEnd(harness, 60'000)) << "the update check did not end";
    EXPECT_EQ(harness.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(harness.exitCode(), 0);
    // Any warning or error on standard error fails the test, even if the exit code is 0.
    EXPECT_EQ(harness.readAllStandardError().toStdString(), std::string());

    // An unreadable Info.plist gives an empty map, so the expected version would be empty and the
    // first line would not match.
    const QVariantMap info = PlistReader::dictionaryAtPhysicalPath(buildDir() + u"/Quillar.app/Contents/Info.plist"_s)
                                 .value_or(QVariantMap());
    const QString downloaded = home + u"/Downloads/Quillar-2.3.dmg"_s;
    const QStringList expected = {
        u"Installed: %1 build 0 — endpoint %2"_s.arg(info.value(u"CFBundleShortVersionString"_s).toString(),
                                                     server.url(UpdateTestServer::manifestPath).toString()),
        u"Available: 2.3.0 build 58 — %1 — %2"_s.arg(SizeFormatter::file(image.size()),
                                                     server.url(UpdateTestServer::imagePath).toString()),
        u"Signature: verified with key test-key-1"_s,
        u"Notes (it): Scansioni più rapide."_s,
        u"  25%"_s,
        u"  50%"_s,
        u"  75%"_s,
        u"  100%"_s,
        u"Downloaded and SHA-256 verified: "_s + downloaded,
    };
    // SkipEmptyParts drops the final line feed's empty piece and any blank lines between.
    EXPECT_EQ(QString::fromUtf8(harness.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts), expected);
    QFile file(downloaded);
    ASSERT_TRUE(file.open(QIODevice::ReadOnly));
    EXPECT_TRUE(file.readAll() == image);
}

// The application itself always checks its own update host; its first line says so before any
// network access. What comes after depends on the network, so the test ends the process there.
TEST(CheckUpdateCommand, TheApplicationChecksItsOwnUpdateHost)
{
    QProcess quillar;
    // "+12" is read as build 12, as the expected first line shows.
    quillar.start(buildDir() + u"/Quillar.app/Contents/MacOS/Quillar"_s, {u"--check-update"_s, u"+12"_s});
    ASSERT_TRUE(quillar.waitForStarted(10'000));
    QString output;
    // Reads until the first line is complete, or until 20 seconds pass with no new output.
    while (!output.contains(u'\n') && quillar.waitForReadyRead(20'000))
        output += QString::fromUtf8(quillar.readAllStandardOutput());
    const QVariantMap info = PlistReader::dictionaryAtPhysicalPath(buildDir() + u"/Quillar.app/Contents/Info.plist"_s)
                                 .value_or(QVariantMap());
    EXPECT_EQ(output.section(u'\n', 0, 0),
              u"Installed: %1 build 12 — endpoint https://updates.corvastell.io/quillar/api/v1/update.json"_s.arg(
                  info.value(u"CFBundleShortVersionString"_s).toString()));
    EXPECT_EQ(UpdateClient::productionEndpoint().text(),
              u"https://updates.corvastell.io/quillar/api/v1/update.json"_s);
    // Killing here keeps the result independent of whether the real update host can be reached.
    quillar.kill();
    quillar.waitForFinished(10'000);
}

} // namespace
