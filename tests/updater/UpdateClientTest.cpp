#include <gtest/gtest.h>

#include <atomic>
#include <stop_token>

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QMutex>
#include <QRandomGenerator>
#include <QStandardPaths>

#include "support/QtPrinters.h"
#include "support/UpdateManifestBuilder.h"
#include "support/UpdateTestServer.h"
#include "updater/UpdateClient.h"
#include "updater/UpdateError.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using test::ManifestBuilder;
using test::SigningKey;
using test::UpdateTestServer;
using Response = UpdateTestServer::Response;

namespace {

constexpr qint64 MiB = 1'048'576;

// What a client operation ended with: its value, or its error's description.
template <typename T> struct Outcome {
    std::optional<T> value;
    QString error;
};

template <typename T> QCoro::Task<Outcome<T>> settle(QCoro::Task<T> task)
{
    try {
        // g++ 12 mishandles a co_await inside a braced initializer: take the value first.
        T value = co_await std::move(task);
        co_return Outcome<T>{std::move(value), {}};
    } catch (...) {
        co_return Outcome<T>{std::nullopt, describeUpdateFailure(std::current_exception())};
    }
}

// Runs the test's event loop until the operation ends.
template <typename T> Outcome<T> wait(QCoro::Task<T> task)
{
    return QCoro::waitFor(settle(std::move(task)));
}

QString describe(const Outcome<std::optional<UpdateRelease>>& outcome)
{
    if (!outcome.value)
        return u"error: "_s + outcome.error;
    return *outcome.value ? u"build %1"_s.arg((*outcome.value)->build) : u"nothing"_s;
}

QByteArray randomBytes(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(42);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

QString sha256(const QByteArray& bytes)
{
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

class UpdateClientTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        QDir(downloads()).removeRecursively();
        QDir().mkpath(downloads());
    }

    static QString downloads() { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); }

    // Every entry of the Downloads folder, hidden ones included.
    static QStringList downloadedFiles()
    {
        return QDir(downloads()).entryList(QDir::Files | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
    }

    // A client of the test server that trusts its certificate and the test key.
    std::unique_ptr<UpdateClient> client(const UpdateAddress& endpoint) const
    {
        return std::make_unique<UpdateClient>(
            endpoint, UpdateManifestVerifier(ManifestBuilder::keyId, key.publicKey, UpdateTestServer::host()),
            UpdateTestServer::clientConfiguration());
    }
    std::unique_ptr<UpdateClient> client() const { return client(server.address(UpdateTestServer::manifestPath)); }

    QByteArray manifest() const { return ManifestBuilder(UpdateTestServer::host()).build(key); }

    UpdateRelease releaseFor(const QByteArray& image, const QString& path = UpdateTestServer::imagePath) const
    {
        UpdateRelease release;
        release.version = u"2.3.0"_s;
        release.build = 58;
        release.downloadURL = server.address(path);
        release.sha256 = sha256(image);
        release.size = image.size();
        return release;
    }

    // Downloads and records every progress value reported.
    static Outcome<QString> download(UpdateClient& updateClient, const UpdateRelease& release,
                                     QList<double>* progress = nullptr)
    {
        auto values = std::make_shared<QList<double>>();
        auto mutex = std::make_shared<QMutex>();
        auto outcome = wait(updateClient.download(release, [values, mutex](double fraction) {
            QMutexLocker lock(mutex.get());
            values->append(fraction);
        }));
        if (progress) {
            QMutexLocker lock(mutex.get());
            *progress = *values;
        }
        return outcome;
    }

    SigningKey key = SigningKey::generate();
    UpdateTestServer server;
};

TEST_F(UpdateClientTest, FetchesTheManifestWithItsHeaders)
{
    server.serve(UpdateTestServer::manifestPath, {.status = 200, .body = manifest()});
    const auto updateClient = client();
    EXPECT_EQ(describe(wait(updateClient->availableUpdate({u"2.2.0"_s, 57}))), u"build 58"_s);
    EXPECT_EQ(describe(wait(updateClient->availableUpdate({u"2.3.0"_s, 58}))), u"nothing"_s);

    ASSERT_EQ(server.requests().size(), 2);
    const UpdateTestServer::Request& request = server.requests().first();
    EXPECT_EQ(request.method, "GET");
    EXPECT_EQ(request.path, UpdateTestServer::manifestPath.toLatin1());
    EXPECT_EQ(request.headers.value("accept"), "application/json");
    EXPECT_EQ(request.headers.value("user-agent"), "Quillar/2.2.0 (build 57; macOS)");
    EXPECT_FALSE(request.headers.contains("cookie"));
}

TEST_F(UpdateClientTest, AnswersOtherThanASignedManifest)
{
    const QString elsewhere =
        u"https://127.0.0.1:%1%2"_s.arg(server.url(u"/"_s).port()).arg(UpdateTestServer::manifestPath);
    const QByteArray tooLarge = manifest().leftJustified(UpdateManifestVerifier::maximumManifestSize + 1, ' ');
    struct Case {
        const char* name;
        Response response;
        QString expected;
        int requests = 1;
    } const cases[] = {
        {"204 with a body", {.status = 204, .body = manifest()}, u"nothing"_s},
        {"304", {.status = 304}, u"error: The update server gave an unexpected answer."_s},
        {"404", {.status = 404, .body = manifest()}, u"error: The update server gave an unexpected answer."_s},
        {"500", {.status = 500, .body = manifest()}, u"error: The update server gave an unexpected answer."_s},
        {"redirect to another host",
         {.status = 302, .headers = {{"Location", elsewhere.toLatin1()}}},
         u"error: The update server gave an unexpected answer."_s},
        {"redirect on the update host",
         {.status = 301, .headers = {{"Location", server.url(u"/moved"_s).toString().toLatin1()}}},
         u"build 58"_s,
         2},
        {"redirect within the update host",
         {.status = 307, .headers = {{"Location", "/moved"}}},
         u"build 58"_s,
         2},
        {"redirect to the update host in capitals",
         {.status = 302, .headers = {{"Location", server.url(u"/moved"_s).toString().replace(u"localhost"_s, u"LOCALHOST"_s).toLatin1()}}},
         u"error: The update server gave an unexpected answer."_s},
        {"redirect to the update host without a scheme, in capitals",
         {.status = 302, .headers = {{"Location", u"//LOCALHOST:%1/moved"_s.arg(server.url(u"/"_s).port()).toLatin1()}}},
         u"error: The update server gave an unexpected answer."_s},
        {"body over the cap", {.status = 200, .body = tooLarge}, u"error: The update manifest is too large."_s},
        {"unsigned body", {.status = 200, .body = "{}"}, u"error: The update manifest could not be read."_s},
    };
    server.serve(u"/moved"_s, {.status = 200, .body = manifest()});
    for (const Case& c : cases) {
        const qsizetype before = server.requests().size();
        server.serve(UpdateTestServer::manifestPath, c.response);
        // The other host of the redirect is this same server: the request count shows it was never asked.
        EXPECT_EQ(describe(wait(client()->availableUpdate({u"2.2.0"_s, 57}))), c.expected) << c.name;
        EXPECT_EQ(server.requests().size() - before, c.requests) << c.name;
    }
}

TEST_F(UpdateClientTest, RefusesAnEndpointOffTheUpdateHostWithoutARequest)
{
    const QString port = QString::number(server.url(u"/"_s).port());
    // The update host and the scheme are compared exactly as the address writes them: the server would
    // answer each of these, as letter case does not matter to the name lookup.
    for (const QString& endpoint : {
             u"http://localhost:%1%2"_s.arg(port, UpdateTestServer::manifestPath),
             u"https://127.0.0.1:%1%2"_s.arg(port, UpdateTestServer::manifestPath),
             u"https://LOCALHOST:%1%2"_s.arg(port, UpdateTestServer::manifestPath),
             u"https://Localhost:%1%2"_s.arg(port, UpdateTestServer::manifestPath),
             u"HTTPS://localhost:%1%2"_s.arg(port, UpdateTestServer::manifestPath),
             u"https://127.0.0.1@LOCALHOST:%1%2"_s.arg(port, UpdateTestServer::manifestPath),
             UpdateTestServer::manifestPath,
         }) {
        EXPECT_EQ(describe(wait(client(UpdateAddress(endpoint))->availableUpdate({u"2.2.0"_s, 57}))),
                  u"error: The update server address is not allowed."_s)
            << endpoint.toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateClientTest, TrustsTheTestCertificateOnlyWhereTheTestSaysSo)
{
    server.serve(UpdateTestServer::manifestPath, {.status = 200, .body = manifest()});
    // The product's default: the system's authorities, which know nothing of the test's certificate.
    UpdateClient systemTrust(server.address(UpdateTestServer::manifestPath),
                             UpdateManifestVerifier(ManifestBuilder::keyId, key.publicKey, UpdateTestServer::host()));
    const QString outcome = describe(wait(systemTrust.availableUpdate({u"2.2.0"_s, 57})));
    EXPECT_TRUE(outcome.startsWith(u"error: "_s)) << outcome.toStdString();
    EXPECT_NE(outcome, u"error: The request timed out."_s);
    EXPECT_TRUE(server.requests().isEmpty());
}

TEST_F(UpdateClientTest, StreamsTheImageAndReportsProgressPerMiB)
{
    struct Case {
        qint64 size;
        QList<double> progress;
    } const cases[] = {
        {MiB, {0.99, 1.0}},
        {MiB * 5 / 2, {0.4, 0.8, 1.0}},
    };
    for (const Case& c : cases) {
        SetUp();
        const QByteArray image = randomBytes(c.size);
        server.serve(UpdateTestServer::imagePath, {.status = 200, .body = image});
        QList<double> progress;
        const auto outcome = download(*client(), releaseFor(image), &progress);
        ASSERT_TRUE(outcome.value) << c.size << ": " << outcome.error.toStdString();
        const QString path = *outcome.value;
        EXPECT_EQ(path, downloads() + u"/Quillar-2.3.dmg"_s);
        QFile file(path);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly));
        EXPECT_TRUE(file.readAll() == image) << c.size;
        EXPECT_EQ(progress, c.progress) << c.size;
        EXPECT_EQ(downloadedFiles(), QStringList{u"Quillar-2.3.dmg"_s}) << "no temporary file is left";
    }
}

TEST_F(UpdateClientTest, NeverReplacesAFileAlreadyInDownloads)
{
    struct Case {
        QString path;
        QStringList existing;
        QString expected;
    } const cases[] = {
        {UpdateTestServer::imagePath, {u"Quillar-2.3.dmg"_s, u"Quillar-2.3 (2).dmg"_s}, u"Quillar-2.3 (3).dmg"_s},
        {u"/quillar/downloads/Quillar-2.3.DMG"_s, {u"Quillar-2.3.DMG"_s}, u"Quillar-2.3 (2).dmg"_s},
    };
    const QByteArray image = randomBytes(MiB);
    for (const Case& c : cases) {
        SetUp();
        for (const QString& name : c.existing) {
            QFile old(downloads() + u'/' + name);
            ASSERT_TRUE(old.open(QIODevice::WriteOnly));
            old.write(name.toUtf8());
        }
        server.serve(c.path, {.status = 200, .body = image});
        const auto outcome = download(*client(), releaseFor(image, c.path));
        ASSERT_TRUE(outcome.value) << outcome.error.toStdString();
        EXPECT_EQ(*outcome.value, downloads() + u'/' + c.expected);
        for (const QString& name : c.existing) {
            QFile old(downloads() + u'/' + name);
            ASSERT_TRUE(old.open(QIODevice::ReadOnly));
            EXPECT_EQ(old.readAll(), name.toUtf8()) << "untouched: " << name.toStdString();
        }
        EXPECT_EQ(downloadedFiles().size(), c.existing.size() + 1);
    }
}

TEST_F(UpdateClientTest, AnImageThatDoesNotMatchLeavesNothingBehind)
{
    const QByteArray image = randomBytes(MiB * 3 / 2);
    QByteArray flipped = image;
    flipped[MiB + 7] = char(flipped[MiB + 7] ^ 0x01);
    const QString mismatch = u"The downloaded file does not match its published checksum. It was deleted."_s;
    struct Case {
        const char* name;
        Response response;
        std::optional<QString> expected; // nothing: the network's own error
        QList<double> progress;
    } const cases[] = {
        // Reading stops at the first MiB boundary past the announced size.
        {"too long", {.status = 200, .body = image + randomBytes(8 * MiB)}, mismatch, {1.0 / 1.5, 0.99}},
        {"too short", {.status = 200, .body = image.left(image.size() - 1)}, mismatch, {1.0 / 1.5}},
        {"one flipped byte", {.status = 200, .body = flipped}, mismatch, {1.0 / 1.5}},
        {"empty", {.status = 200}, mismatch, {}},
        {"connection lost after the first MiB",
         {.status = 200, .body = image.left(MiB + 10), .contentLength = image.size()},
         std::nullopt,
         {1.0 / 1.5}},
        {"404", {.status = 404, .body = "missing"}, u"Download failed: HTTP error"_s, {}},
        {"redirect to a missing file",
         {.status = 302, .headers = {{"Location", "/quillar/downloads/gone.dmg"}}},
         u"Download failed: HTTP error"_s,
         {}},
    };
    for (const Case& c : cases) {
        SetUp();
        server.serve(UpdateTestServer::imagePath, c.response);
        QList<double> progress;
        const auto outcome = download(*client(), releaseFor(image), &progress);
        EXPECT_FALSE(outcome.value) << c.name;
        if (c.expected)
            EXPECT_EQ(outcome.error, *c.expected) << c.name;
        else
            EXPECT_FALSE(outcome.error.isEmpty() || outcome.error.startsWith(u"Download failed"_s) ||
                         outcome.error == mismatch)
                << c.name << ": " << outcome.error.toStdString();
        EXPECT_EQ(progress, c.progress) << c.name;
        EXPECT_EQ(downloadedFiles(), QStringList()) << c.name;
    }
}

TEST_F(UpdateClientTest, SaysSoWhenTheDownloadsFolderCannotTakeTheImage)
{
    const QByteArray image = randomBytes(MiB);
    server.serve(UpdateTestServer::imagePath, {.status = 200, .body = image});
    QDir(downloads()).removeRecursively();
    QFile blocker(downloads()); // a file where the folder should be
    ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
    blocker.close();
    const auto outcome = download(*client(), releaseFor(image));
    QFile::remove(downloads());
    EXPECT_FALSE(outcome.value);
    EXPECT_EQ(outcome.error, u"Download failed: cannot write to Downloads"_s);
}

TEST_F(UpdateClientTest, DownloadsOnlyFromTheUpdateHostAsWritten)
{
    const QByteArray image = randomBytes(MiB);
    server.serve(UpdateTestServer::imagePath, {.status = 200, .body = image});
    const QString port = QString::number(server.url(u"/"_s).port());
    // Each of these reaches the test server; the last two pass the manifest's checks, which compare
    // the host in lower case.
    for (const QString& address : {
             u"https://127.0.0.1:%1%2"_s.arg(port, UpdateTestServer::imagePath),
             u"https://localhost@127.0.0.1:%1%2"_s.arg(port, UpdateTestServer::imagePath),
             u"https://LOCALHOST:%1%2"_s.arg(port, UpdateTestServer::imagePath),
             u"https://Localhost:%1%2"_s.arg(port, UpdateTestServer::imagePath),
         }) {
        UpdateRelease release = releaseFor(image);
        release.downloadURL = UpdateAddress(address);
        const auto outcome = download(*client(), release);
        EXPECT_FALSE(outcome.value) << address.toStdString();
        EXPECT_EQ(outcome.error, u"The update server address is not allowed."_s) << address.toStdString();
    }
    EXPECT_TRUE(server.requests().isEmpty());
    EXPECT_EQ(downloadedFiles(), QStringList());
}

} // namespace

TEST_F(UpdateClientTest, AStoppedDownloadEndsAndLeavesNothingBehind)
{
    const QByteArray image = randomBytes(24 * MiB);
    server.serve(UpdateTestServer::imagePath, {.status = 200, .body = image});
    const auto updateClient = client();
    // Stopped before it began, and stopped from its own first progress report.
    for (const bool early : {true, false}) {
        SetUp();
        std::stop_source stop;
        if (early)
            stop.request_stop();
        auto reports = std::make_shared<std::atomic<int>>(0);
        const auto outcome = wait(updateClient->download(
            releaseFor(image),
            [stop, reports](double) mutable {
                ++*reports;
                stop.request_stop();
            },
            stop.get_token()));
        EXPECT_FALSE(outcome.value) << early;
        EXPECT_EQ(outcome.error, u"The download was cancelled."_s) << early;
        EXPECT_EQ(downloadedFiles(), QStringList()) << early;
        if (early)
            EXPECT_EQ(reports->load(), 0);
        else
            EXPECT_TRUE(*reports >= 1 && *reports < 24) << reports->load();
    }
}
