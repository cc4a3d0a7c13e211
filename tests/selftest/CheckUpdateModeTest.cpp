/*
 * Tests the check-update mode in process rather than through a program. One table checks which
 * download fractions produce a progress line. The fixture installs a fake bundle reporting version
 * 2.2.0 build 58, serves a signed manifest and a 4 MiB image from a local server, and runs the
 * mode with a verifier built from the same generated key. Each printed line is collected through a
 * callback. The scenarios cover an up-to-date build, an offer without download, a verified
 * download, and the two ways a run fails.
 */
#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QStandardPaths>

#include "core/format/SizeFormatter.h"
#include "platform/fake/FakeBundle.h"
#include "selftest/CheckUpdateMode.h"
#include "support/QtPrinters.h"
#include "support/UpdateManifestBuilder.h"
#include "support/UpdateTestServer.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using test::ManifestBuilder;
using test::SigningKey;
using test::UpdateTestServer;

namespace {

constexpr qint64 MiB = 1'048'576;

TEST(CheckUpdateMode, PrintsProgressAtEveryQuarter)
{
    // Fractions below 1% print "  0%"; after that, only the exact quarter marks and 1.0 print. So
    // 0.01, 0.2499 and 0.99 print nothing.
    const std::pair<double, const char*> cases[] = {
        {0.0, "  0%"},  {0.009, "  0%"}, {0.01, nullptr}, {0.2499, nullptr}, {0.25, "  25%"},
        {0.5, "  50%"}, {0.75, "  75%"}, {0.99, nullptr}, {1.0, "  100%"},
    };
    for (const auto& [fraction, expected] : cases) {
        const std::optional<QString> line = CheckUpdateMode::progressLine(fraction);
        // A null expected text stands for no line at all.
        EXPECT_EQ(line, expected ? std::optional<QString>(QString::fromUtf8(expected)) : std::nullopt) << fraction;
    }
}

class CheckUpdateModeRun : public ::testing::Test {
protected:
    void SetUp() override
    {
        // Build 58 equals the build the manifest publishes, which is what makes the up-to-date
        // case up to date.
        Bundle::setShared(std::make_shared<FakeBundle>(
            u"/Applications/Quillar.app"_s,
            QVariantMap{{u"CFBundleShortVersionString"_s, u"2.2.0"_s}, {u"CFBundleVersion"_s, u"58"_s}}));
        // Clears earlier downloads so the existence and emptiness checks start from nothing.
        QDir(downloads()).removeRecursively();
    }
    // Resetting the shared bundle keeps the fake from leaking into other tests.
    void TearDown() override { Bundle::setShared(nullptr); }

    static QString downloads() { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); }

    // Serves a manifest for a 4 MiB image (one byte flipped in what is served when asked).
    void publish(ManifestBuilder manifest, bool flipByte = false)
    {
        QByteArray image(4 * MiB, 'q');
        manifest.release[u"size"_s] = image.size();
        manifest.release[u"sha256"_s] =
            QString::fromLatin1(QCryptographicHash::hash(image, QCryptographicHash::Sha256).toHex());
        manifest.release[u"downloadURL"_s] = server.url(UpdateTestServer::imagePath).toString();
        // The flip happens after the checksum was computed, so the served bytes ('q' turned to 'Q'
        // at index 7) no longer match it.
        if (flipByte)
            image[7] = 'Q';
        server.serve(UpdateTestServer::manifestPath, {.status = 200, .body = manifest.build(key)});
        server.serve(UpdateTestServer::imagePath, {.status = 200, .body = image});
    }

    // With no build given, the bundle's build 58 is reported as installed; a given build is
    // reported instead, as installedLine shows.
    QStringList run(std::optional<qint64> asBuild, bool download)
    {
        // Shared pointers keep the list and mutex alive for the callback's copy; every append and
        // the final read are made under the lock.
        auto lines = std::make_shared<QStringList>();
        auto mutex = std::make_shared<QMutex>();
        const CheckUpdateMode::Setup setup{
            server.address(UpdateTestServer::manifestPath),
            UpdateManifestVerifier(ManifestBuilder::keyId, key.publicKey, UpdateTestServer::host()),
            UpdateTestServer::clientConfiguration(),
        };
        QCoro::waitFor(CheckUpdateMode::run(asBuild, download, setup, [lines, mutex](const QString& line) {
            QMutexLocker lock(mutex.get());
            lines->append(line);
        }));
        QMutexLocker lock(mutex.get());
        return *lines;
    }

    QString installedLine(qint64 build) const
    {
        return u"Installed: 2.2.0 build %1 — endpoint %2"_s.arg(build).arg(
            server.url(UpdateTestServer::manifestPath).toString());
    }

    SigningKey key = SigningKey::generate();
    UpdateTestServer server;
};

TEST_F(CheckUpdateModeRun, ThePublishedBuildIsTheInstalledOne)
{
    publish(ManifestBuilder(UpdateTestServer::host()));
    // Asked to download, the mode still stops at "Up to date" and leaves no file.
    EXPECT_EQ(run(std::nullopt, true),
              QStringList({installedLine(58), u"Up to date (no newer build on the channel)."_s}));
    EXPECT_FALSE(QFile::exists(downloads() + u"/Quillar-2.3.dmg"_s));
}

TEST_F(CheckUpdateModeRun, APretendedBuildIsOfferedTheRelease)
{
    ManifestBuilder manifest(UpdateTestServer::host());
    manifest.release[u"notes"_s] = QJsonObject{{u"en"_s, u"Faster scans."_s}};
    publish(manifest);
    // With only English notes the Italian notes line is empty, and without download the output
    // ends there.
    EXPECT_EQ(run(0, false), QStringList({
                                 installedLine(0),
                                 u"Available: 2.3.0 build 58 — %1 — %2"_s.arg(
                                     SizeFormatter::file(4 * MiB), server.url(UpdateTestServer::imagePath).toString()),
                                 u"Signature: verified with key test-key-1"_s,
                                 u"Notes (it): "_s,
                             }));
}

TEST_F(CheckUpdateModeRun, DownloadsTheVerifiedImage)
{
    publish(ManifestBuilder(UpdateTestServer::host()));
    const QStringList lines = run(0, true);
    // 9 lines: installed, available, signature, notes, four progress marks and the download
    // result.
    ASSERT_EQ(lines.size(), 9) << lines.join(u'\n').toStdString();
    EXPECT_EQ(lines[3], u"Notes (it): Scansioni più rapide."_s);
    EXPECT_EQ(lines.mid(4),
              QStringList({u"  25%"_s, u"  50%"_s, u"  75%"_s, u"  100%"_s,
                           u"Downloaded and SHA-256 verified: "_s + downloads() + u"/Quillar-2.3.dmg"_s}));
    EXPECT_EQ(QFile(downloads() + u"/Quillar-2.3.dmg"_s).size(), 4 * MiB);
}

TEST_F(CheckUpdateModeRun, FailuresEndTheModeOnOneLine)
{
    // A 500 answer ends the run straight after the installed line.
    server.serve(UpdateTestServer::manifestPath, {.status = 500});
    EXPECT_EQ(run(0, true), QStringList({installedLine(0), u"FAILED: The update server gave an unexpected answer."_s}));

    publish(ManifestBuilder(UpdateTestServer::host()), /*flipByte=*/true);
    const QStringList lines = run(0, true);
    ASSERT_FALSE(lines.isEmpty());
    EXPECT_EQ(lines.last(), u"FAILED: The downloaded file does not match its published checksum. It was deleted."_s);
    // No "100%" line appears when the checksum check fails.
    EXPECT_FALSE(lines.contains(u"  100%"_s));
    // Hidden files are listed too, so no partial download survives either.
    EXPECT_EQ(QDir(downloads()).entryList(QDir::Files | QDir::Hidden), QStringList());
}

} // namespace
