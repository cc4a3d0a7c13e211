#pragma once

#include <memory>
#include <optional>

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QSslConfiguration>
#include <QString>
#include <QUrl>

#include "updater/UpdateAddress.h"

class QSslServer;

// A small HTTPS server on 127.0.0.1 for the updater's tests, answering fixed responses by path. Its
// certificate is self-signed for "localhost", made once per test run, and trusted only by clients
// given clientConfiguration(): the system's trust store knows nothing of it.
namespace quillar::test {

class UpdateTestServer {
public:
    struct Response {
        int status = 200;
        QByteArray body;
        QList<std::pair<QByteArray, QByteArray>> headers;
        // Announced instead of the body's real length; the connection closes after the body.
        std::optional<qint64> contentLength = std::nullopt;
    };
    struct Request {
        QByteArray method;
        QByteArray path;
        QMap<QByteArray, QByteArray> headers; // names in lower case
    };

    UpdateTestServer();
    ~UpdateTestServer();

    static QString host() { return QStringLiteral("localhost"); }
    // Where the tests publish the manifest and the disk image.
    static inline const QString manifestPath = QStringLiteral("/quillar/api/v1/update.json");
    static inline const QString imagePath = QStringLiteral("/quillar/downloads/Quillar-2.3.dmg");
    // https://localhost:<port><path>
    QUrl url(const QString& path) const;
    // The same, as the updater takes an address: written out.
    quillar::UpdateAddress address(const QString& path) const { return quillar::UpdateAddress(url(path).toString()); }
    void serve(const QString& path, Response response);

    // TLS settings that trust this server's certificate and nothing else.
    static QSslConfiguration clientConfiguration();
    // The certificate in PEM form, for programs the test starts.
    static QString certificateFile();

    const QList<Request>& requests() const { return m_requests; }

private:
    void answer(class QSslSocket* socket, const QByteArray& head);

    std::unique_ptr<QSslServer> m_server;
    QMap<QString, Response> m_responses;
    QList<Request> m_requests;
};

} // namespace quillar::test
