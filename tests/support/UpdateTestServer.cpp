/*
 * Runs a local HTTPS server for update tests on the test's own thread. A certificate for localhost
 * is made once per run with the openssl command; the server, clientConfiguration() and
 * certificateFile() all share it, so clients can trust it. Each connection collects bytes until a
 * blank line ends the request head. answer() then records the parsed request, looks up the
 * response registered with serve() for its path (404 otherwise) and streams it back in pieces. The
 * connection is closed after each reply.
 */
#include "support/UpdateTestServer.h"

#include <algorithm>
#include <memory>

#include <QFile>
#include <QProcess>
#include <QSslCertificate>
#include <QSslKey>
#include <QSslServer>
#include <QSslSocket>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

// The temporary folder keeps the PEM files for as long as the program runs; certificatePath points
// into it for clients that need the certificate as a file.
struct TestCertificate {
    QTemporaryDir folder;
    QString certificatePath;
    QSslCertificate certificate;
    QSslKey key;
};

// Made once per test run with the openssl command: an EC key and a certificate for "localhost"
// (and 127.0.0.1) valid for two days.
const TestCertificate& testCertificate()
{
    // A function-local static, so it is made on the first call only and kept until the program
    // ends.
    static const std::unique_ptr<TestCertificate> made = [] {
        auto made = std::make_unique<TestCertificate>();
        const QString keyPath = made->folder.filePath(u"key.pem"_s);
        made->certificatePath = made->folder.filePath(u"certificate.pem"_s);
        QProcess openssl;
        openssl.start(u"openssl"_s, {u"req"_s, u"-x509"_s, u"-newkey"_s, u"ec"_s, u"-pkeyopt"_s,
                                     u"ec_paramgen_curve:prime256v1"_s, u"-nodes"_s, u"-days"_s, u"2"_s, u"-subj"_s,
                                     u"/CN=localhost"_s, u"-addext"_s, u"subjectAltName=DNS:localhost,IP:127.0.0.1"_s,
                                     u"-keyout"_s, keyPath, u"-out"_s, made->certificatePath});
        // Waits up to 30 seconds; a missing openssl, a timeout or a failed command stops the whole
        // run through qFatal.
        if (!openssl.waitForFinished(30'000) || openssl.exitCode() != 0)
            qFatal("openssl could not make the test certificate: %s", openssl.readAllStandardError().constData());
        QFile certificate(made->certificatePath);
        QFile key(keyPath);
        if (!certificate.open(QIODevice::ReadOnly) || !key.open(QIODevice::ReadOnly))
            qFatal("cannot read the test certificate");
        made->certificate = QSslCertificate(certificate.readAll(), QSsl::Pem);
        // The key type must be given explicitly; QSsl::Ec matches the EC key requested from
        // openssl.
        made->key = QSslKey(key.readAll(), QSsl::Ec, QSsl::Pem);
        if (made->certificate.isNull() || made->key.isNull())
            qFatal("the test certificate does not load");
        return made;
    }();
    return *made;
}

} // namespace

UpdateTestServer::UpdateTestServer() : m_server(std::make_unique<QSslServer>())
{
    const TestCertificate& certificate = testCertificate();
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.setLocalCertificate(certificate.certificate);
    configuration.setPrivateKey(certificate.key);
    configuration.setPeerVerifyMode(QSslSocket::VerifyNone); // clients show no certificate
    m_server->setSslConfiguration(configuration);
    // Port 0 lets the system pick a free port; url() reads it back through serverPort().
    if (!m_server->listen(QHostAddress::LocalHost, 0))
        qFatal("the test update server cannot listen");

    QObject::connect(m_server.get(), &QTcpServer::pendingConnectionAvailable, m_server.get(), [this] {
        // Every waiting connection is taken, since a single signal can stand for several.
        while (QTcpSocket* connection = m_server->nextPendingConnection()) {
            auto* socket = static_cast<QSslSocket*>(connection);
            // Each socket gets its own buffer, shared by pointer so that every readyRead of that
            // socket appends to the same bytes.
            auto head = std::make_shared<QByteArray>();
            QObject::connect(socket, &QSslSocket::readyRead, socket, [this, socket, head] {
                head->append(socket->readAll());
                // Only a complete head, ended by a blank line, is answered: a request split over
                // two reads is answered on the second. Clearing afterwards discards anything read
                // past the head.
                if (head->contains("\r\n\r\n")) {
                    answer(socket, *head);
                    head->clear();
                }
            });
            // The socket is freed once the connection ends, whether the client closes it or
            // disconnectFromHost() does.
            QObject::connect(socket, &QSslSocket::disconnected, socket, &QObject::deleteLater);
        }
    });
}

UpdateTestServer::~UpdateTestServer() = default;

QUrl UpdateTestServer::url(const QString& path) const
{
    return QUrl(u"https://%1:%2%3"_s.arg(host()).arg(m_server->serverPort()).arg(path));
}

void UpdateTestServer::serve(const QString& path, Response response)
{
    // A later serve() for the same path replaces the earlier response.
    m_responses.insert(path, std::move(response));
}

QSslConfiguration UpdateTestServer::clientConfiguration()
{
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    // Only the test certificate is trusted as an authority, so a client using this configuration
    // accepts the server's self-signed certificate.
    configuration.setCaCertificates({testCertificate().certificate});
    return configuration;
}

QString UpdateTestServer::certificateFile()
{
    return testCertificate().certificatePath;
}

void UpdateTestServer::answer(QSslSocket* socket, const QByteArray& head)
{
    // The head is split on '\n' and each piece is trimmed, so both CRLF and bare LF line endings
    // parse; the first line is the request line.
    const QList<QByteArray> lines = head.left(head.indexOf("\r\n\r\n")).split('\n');
    Request request;
    // Missing parts give empty values through value(): a blank first line gives an empty method
    // and path.
    const QList<QByteArray> requestLine = lines.value(0).trimmed().split(' ');
    request.method = requestLine.value(0);
    request.path = requestLine.value(1);
    for (qsizetype i = 1; i < lines.size(); ++i) {
        const qsizetype colon = lines[i].indexOf(':');
        // colon > 0 skips lines that have no colon or no name; names are lowered, so lookups
        // ignore case.
        if (colon > 0)
            request.headers.insert(lines[i].left(colon).trimmed().toLower(), lines[i].mid(colon + 1).trimmed());
    }
    m_requests.append(request);

    // The path is matched exactly, including any query string.
    const Response response =
        m_responses.value(QString::fromUtf8(request.path), Response{.status = 404, .body = "not found"});
    QByteArray reply = "HTTP/1.1 " + QByteArray::number(response.status) + " Test\r\n";
    for (const auto& [name, value] : response.headers)
        reply += name + ": " + value + "\r\n";
    // 204 and 304 replies carry neither Content-Length nor a body; contentLength, when set,
    // replaces the real size, so a test can announce a length that differs from the body.
    if (response.status != 204 && response.status != 304)
        reply +=
            "Content-Length: " + QByteArray::number(response.contentLength.value_or(response.body.size())) + "\r\n";
    reply += "Connection: close\r\n\r\n";
    if (response.status != 204 && response.status != 304)
        reply += response.body;

    // The server shares the test's thread: the reply is encrypted and sent a piece at a time as the
    // client takes it, never all at once, which for a large image would keep the thread (and so every
    // byte of the reply) from the client for longer than its limit without progress on a slow machine.
    static constexpr qsizetype kPiece = 256 * 1024;
    auto sent = std::make_shared<qsizetype>(0);
    // The reply is captured by value, so each call sends from the lambda's own copy; the shared
    // counter makes each call continue where the last one stopped.
    const auto sendMore = [socket, reply, sent] {
        // A new piece is written only while at most one piece is still queued, plain and encrypted
        // together: with 300 KiB queued, nothing is added until encryptedBytesWritten reports
        // progress.
        if (*sent >= reply.size() || socket->encryptedBytesToWrite() + socket->bytesToWrite() > kPiece)
            return;
        const qsizetype piece = std::min(kPiece, reply.size() - *sent);
        socket->write(reply.constData() + *sent, piece);
        *sent += piece;
        if (*sent >= reply.size())
            socket->disconnectFromHost();
    };
    QObject::connect(socket, &QSslSocket::encryptedBytesWritten, socket, sendMore);
    // The first piece goes out at once; each later piece follows an encryptedBytesWritten signal.
    sendMore();
}

} // namespace quillar::test
