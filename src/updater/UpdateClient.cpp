#include "updater/UpdateClient.h"

#include <memory>
#include <variant>

#include <QCryptographicHash>
#include <QFuture>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QPromise>
#include <QTimer>

#include <QCoroFuture>

#include "platform/SystemVersion.h"
#include "updater/DownloadDestination.h"
#include "updater/UpdateError.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// What an operation on the client's thread hands back to the caller's thread: its value or its error.
template <typename T> using Outcome = std::variant<T, std::exception_ptr>;

template <typename T> using OutcomePromise = std::shared_ptr<QPromise<Outcome<T>>>;

template <typename T> T takeOutcome(const QFuture<Outcome<T>>& future)
{
    Outcome<T> outcome = future.result();
    if (auto* error = std::get_if<std::exception_ptr>(&outcome))
        std::rethrow_exception(*error);
    return std::get<T>(std::move(outcome));
}

// Scheme and host exactly as the address writes them.
bool isUpdateAddress(const UpdateAddress& address, const QString& updateHost)
{
    return address.isValid() && address.scheme() == u"https"_s && !address.host().isEmpty() &&
           address.host() == updateHost;
}

// A parsed address, for one that was resolved from checked parts: QUrl has lower-cased it already.
bool isUpdateUrl(const QUrl& url, const QString& updateHost)
{
    return url.scheme() == u"https"_s && !url.host().isEmpty() && url.host() == updateHost;
}

// What a redirect's Location header writes of scheme and host must be exactly https and the update
// host; what it leaves out is taken from the address it is resolved against, which was checked.
bool writesOnlyTheUpdateHost(const UpdateAddress& location, const QString& updateHost)
{
    return (location.scheme().isEmpty() || location.scheme() == u"https"_s) &&
           (location.host().isEmpty() || location.host() == updateHost);
}

} // namespace

// The client's half on its own thread: the network access manager (made there, on first use) and
// the transfers in flight, which are its children.
class UpdateSession : public QObject {
public:
    explicit UpdateSession(QSslConfiguration tls) : m_tls(std::move(tls)) {}

    // An ephemeral request: no cache, no cookies, the client's trust store, a time-out when nothing
    // moves for 15 s.
    QNetworkReply* get(const QUrl& url, const QList<std::pair<QByteArray, QByteArray>>& headers,
                       QNetworkRequest::RedirectPolicy redirects)
    {
        if (!m_network)
            m_network = new QNetworkAccessManager(this);
        QNetworkRequest request(url);
        request.setSslConfiguration(m_tls);
        request.setTransferTimeout(UpdateClient::requestTimeoutMs);
        request.setAttribute(QNetworkRequest::CacheLoadControlAttribute, QNetworkRequest::AlwaysNetwork);
        request.setAttribute(QNetworkRequest::CacheSaveControlAttribute, false);
        request.setAttribute(QNetworkRequest::CookieLoadControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::CookieSaveControlAttribute, QNetworkRequest::Manual);
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, redirects);
        for (const auto& [name, value] : headers)
            request.setRawHeader(name, value);
        return m_network->get(request);
    }

private:
    QSslConfiguration m_tls;
    QNetworkAccessManager* m_network = nullptr;
};

namespace {

// One request on the session's thread. It settles its promise exactly once, then deletes itself; a
// transfer still running when the client goes away settles with an error.
template <typename T> class Transfer : public QObject {
public:
    Transfer(UpdateSession* session, OutcomePromise<T> promise) : QObject(session), m_promise(std::move(promise)) {}

    ~Transfer() override
    {
        if (!m_settled)
            settle(std::make_exception_ptr(PlatformError(u"The update request was stopped."_s)));
    }

protected:
    QNetworkReply* send(UpdateSession* session, const QUrl& url,
                        const QList<std::pair<QByteArray, QByteArray>>& headers,
                        QNetworkRequest::RedirectPolicy redirects)
    {
        m_reply = session->get(url, headers, redirects);
        m_reply->setParent(this);
        auto* limit = new QTimer(this);
        limit->setSingleShot(true);
        connect(limit, &QTimer::timeout, this, [this] {
            m_timedOut = true;
            m_reply->abort();
        });
        limit->start(UpdateClient::resourceTimeoutMs);
        return m_reply;
    }

    // Ends the request on purpose (the answer is already decided); not a transport error.
    void stop()
    {
        m_stopped = true;
        m_reply->abort();
    }

    bool stopped() const { return m_stopped; }

    // The HTTP status of the final response, or nothing when no HTTP response arrived.
    std::optional<int> status() const
    {
        const QVariant code = m_reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
        return code.isValid() ? std::optional<int>(code.toInt()) : std::nullopt;
    }

    // The network's own error, with the network's own text; a time-out of either limit reads as one.
    std::exception_ptr transportError() const
    {
        const QNetworkReply::NetworkError error = m_reply->error();
        if (m_timedOut || error == QNetworkReply::TimeoutError ||
            (error == QNetworkReply::OperationCanceledError && !m_stopped))
            return std::make_exception_ptr(PlatformError(u"The request timed out."_s));
        return std::make_exception_ptr(PlatformError(m_reply->errorString()));
    }

    void settle(Outcome<T> outcome)
    {
        if (m_settled)
            return;
        m_settled = true;
        m_promise->addResult(std::move(outcome));
        m_promise->finish();
        deleteLater();
    }

    QNetworkReply* m_reply = nullptr;

private:
    OutcomePromise<T> m_promise;
    bool m_settled = false;
    bool m_timedOut = false;
    bool m_stopped = false;
};

class ManifestFetch final : public Transfer<std::optional<UpdateRelease>> {
public:
    ManifestFetch(UpdateSession* session, OutcomePromise<std::optional<UpdateRelease>> promise,
                  UpdateManifestVerifier verifier, InstalledVersion installed)
        : Transfer(session, std::move(promise)), m_verifier(std::move(verifier)), m_installed(std::move(installed))
    {}

    void start(UpdateSession* session, const QUrl& endpoint)
    {
        const QByteArray userAgent =
            u"Quillar/%1 (build %2; macOS)"_s.arg(m_installed.version).arg(m_installed.build).toUtf8();
        send(session, endpoint, {{"Accept", "application/json"}, {"User-Agent", userAgent}},
             QNetworkRequest::UserVerifiedRedirectPolicy);
        // The network layer holds no more of the body than the cap while it waits to be read.
        m_reply->setReadBufferSize(UpdateManifestVerifier::maximumManifestSize + 1);
        // A redirect is followed only while it stays on https and the update host: another host is
        // never even asked.
        connect(m_reply, &QNetworkReply::redirected, this, [this](const QUrl& target) {
            const UpdateAddress location(QString::fromLatin1(m_reply->rawHeader("Location")));
            if (isUpdateUrl(target, m_verifier.updateHost()) &&
                writesOnlyTheUpdateHost(location, m_verifier.updateHost())) {
                emit m_reply->redirectAllowed();
            } else {
                m_refusedRedirect = true;
                stop();
            }
        });
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { read(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { finish(); });
    }

private:
    // Only the body of a 200 answer is kept, and never more than the manifest's cap.
    void read()
    {
        if (stopped() || status() != 200) {
            m_reply->readAll();
            return;
        }
        m_body.append(m_reply->read(UpdateManifestVerifier::maximumManifestSize + 1 - m_body.size()));
        if (m_body.size() > UpdateManifestVerifier::maximumManifestSize) {
            m_tooLarge = true;
            stop();
        }
    }

    void finish()
    {
        if (m_refusedRedirect)
            return settle(std::make_exception_ptr(UpdateError::invalidResponse()));
        const std::optional<int> code = status();
        if (!code)
            return settle(transportError());
        if (!isUpdateUrl(m_reply->url(), m_verifier.updateHost()))
            return settle(std::make_exception_ptr(UpdateError::invalidResponse()));
        if (*code == 204)
            return settle(std::optional<UpdateRelease>());
        if (*code != 200)
            return settle(std::make_exception_ptr(UpdateError::invalidResponse()));
        if (!m_tooLarge && m_reply->error() != QNetworkReply::NoError)
            return settle(transportError());
        if (m_tooLarge)
            return settle(std::make_exception_ptr(UpdateError::manifestTooLarge()));
        try {
            settle(m_verifier.availableRelease(m_body, m_installed, SystemVersion::current()));
        } catch (...) {
            settle(std::current_exception());
        }
    }

    UpdateManifestVerifier m_verifier;
    InstalledVersion m_installed;
    QByteArray m_body;
    bool m_tooLarge = false;
    bool m_refusedRedirect = false;
};

class ImageDownload final : public Transfer<QString> {
public:
    ImageDownload(UpdateSession* session, OutcomePromise<QString> promise, UpdateRelease release, QString fileName,
                  UpdateClient::Progress progress)
        : Transfer(session, std::move(promise)), m_release(std::move(release)), m_fileName(std::move(fileName)),
          m_progress(std::move(progress)), m_hash(QCryptographicHash::Sha256)
    {
        m_buffer.reserve(UpdateClient::chunkSize);
    }

    void start(UpdateSession* session)
    {
        send(session, m_release.downloadURL.url(), {}, QNetworkRequest::NoLessSafeRedirectPolicy);
        // The network layer holds no more than one chunk ahead of what was written.
        m_reply->setReadBufferSize(UpdateClient::chunkSize);
        connect(m_reply, &QNetworkReply::readyRead, this, [this] { read(); });
        connect(m_reply, &QNetworkReply::finished, this, [this] { finish(); });
    }

    // The caller no longer wants the image: the transfer ends and what was written is removed.
    void cancel()
    {
        if (stopped())
            return;
        m_cancelled = true;
        stop();
    }

private:
    void read()
    {
        if (stopped())
            return;
        if (status() != 200) {
            // Nothing has been written: the answer is decided.
            m_httpError = true;
            stop();
            return;
        }
        if (!m_file && !openFile()) {
            stop();
            return;
        }
        while (m_reply->bytesAvailable() > 0) {
            m_buffer.append(m_reply->read(UpdateClient::chunkSize - m_buffer.size()));
            if (m_buffer.size() < UpdateClient::chunkSize)
                continue;
            if (!flush()) {
                stop();
                return;
            }
            report(std::min(double(m_received) / double(std::max<qint64>(m_release.size, 1)), 0.99));
            if (m_received > m_release.size) {
                // More than announced: no need to read the rest.
                m_overflow = true;
                stop();
                return;
            }
        }
    }

    bool openFile()
    {
        m_file = PartialDownload::create(DownloadDestination::folder(), m_fileName);
        if (m_file)
            return true;
        m_writeError = std::make_exception_ptr(UpdateError::downloadFailed(u"cannot write to Downloads"_s));
        return false;
    }

    bool flush()
    {
        m_hash.addData(m_buffer);
        if (!m_file->write(m_buffer.constData(), m_buffer.size())) {
            m_writeError = std::make_exception_ptr(PlatformError(m_file->errorString()));
            return false;
        }
        m_received += m_buffer.size();
        m_buffer.clear();
        return true;
    }

    void finish()
    {
        if (m_cancelled)
            return fail(std::make_exception_ptr(PlatformError(u"The download was cancelled."_s)));
        if (m_writeError)
            return fail(m_writeError);
        if (!m_overflow) {
            const std::optional<int> code = status();
            if (!code)
                return fail(transportError());
            if (m_httpError || *code != 200)
                return fail(std::make_exception_ptr(UpdateError::downloadFailed(u"HTTP error"_s)));
            if (m_reply->error() != QNetworkReply::NoError)
                return fail(transportError());
            if (!m_file && !openFile())
                return fail(m_writeError);
            if (!m_buffer.isEmpty() && !flush())
                return fail(m_writeError);
        }
        const QString digest = QString::fromLatin1(m_hash.result().toHex());
        if (m_overflow || m_received != m_release.size || digest != m_release.sha256)
            return fail(std::make_exception_ptr(UpdateError::checksumMismatch()));
        const std::optional<QString> path = m_file->keep();
        if (!path)
            return fail(std::make_exception_ptr(PlatformError(m_file->errorString())));
        report(1.0);
        settle(*path);
    }

    void report(double fraction)
    {
        if (m_progress)
            m_progress(fraction);
    }

    // No partial or unverified image is left behind.
    void fail(std::exception_ptr error)
    {
        if (m_file)
            m_file->discard();
        settle(std::move(error));
    }

    UpdateRelease m_release;
    QString m_fileName;
    UpdateClient::Progress m_progress;
    QCryptographicHash m_hash;
    QByteArray m_buffer;
    qint64 m_received = 0;
    std::unique_ptr<PartialDownload> m_file;
    std::exception_ptr m_writeError;
    bool m_httpError = false;
    bool m_overflow = false;
    bool m_cancelled = false;
};

} // namespace

UpdateClient::UpdateClient(UpdateAddress endpoint, UpdateManifestVerifier verifier, QSslConfiguration tls)
    : m_endpoint(std::move(endpoint)), m_verifier(std::move(verifier)), m_session(new UpdateSession(std::move(tls)))
{
    m_thread.setObjectName(u"UpdateClient"_s);
    m_session->moveToThread(&m_thread);
    m_thread.start();
}

UpdateClient::~UpdateClient()
{
    // Transfers still running settle with an error as the session and its children go.
    QMetaObject::invokeMethod(
        m_session, [session = m_session] { delete session; }, Qt::BlockingQueuedConnection);
    m_thread.quit();
    m_thread.wait();
}

UpdateAddress UpdateClient::productionEndpoint()
{
    static const UpdateAddress endpoint(u"https://"_s + UpdateManifestVerifier::productionUpdateHost() +
                                        u"/quillar/api/v1/update.json"_s);
    return endpoint;
}

QCoro::Task<std::optional<UpdateRelease>> UpdateClient::availableUpdate(InstalledVersion installed)
{
    if (!isUpdateAddress(m_endpoint, m_verifier.updateHost()))
        throw UpdateError::invalidEndpoint();

    auto promise = std::make_shared<QPromise<Outcome<std::optional<UpdateRelease>>>>();
    promise->start();
    const QFuture<Outcome<std::optional<UpdateRelease>>> future = promise->future();
    QMetaObject::invokeMethod(
        m_session,
        [session = m_session, promise, verifier = m_verifier, installed = std::move(installed),
         endpoint = m_endpoint.url()] {
            auto* fetch = new ManifestFetch(session, promise, verifier, installed);
            fetch->start(session, endpoint);
        },
        Qt::QueuedConnection);
    co_await future;
    co_return takeOutcome(future);
}

QCoro::Task<QString> UpdateClient::download(UpdateRelease release, Progress progress, std::stop_token stop)
{
    // The scheme was required by the verifier; the host is checked again here, exactly as written.
    if (release.downloadURL.host().isEmpty() || release.downloadURL.host() != m_verifier.updateHost())
        throw UpdateError::invalidEndpoint();
    const std::optional<QString> fileName = DownloadDestination::imageFileName(release.downloadURL.url());
    if (!fileName)
        throw UpdateError::invalidEndpoint();

    auto promise = std::make_shared<QPromise<Outcome<QString>>>();
    promise->start();
    const QFuture<Outcome<QString>> future = promise->future();
    // Set and read on the session's thread only; the start is queued before any cancellation.
    auto running = std::make_shared<QPointer<ImageDownload>>();
    QMetaObject::invokeMethod(
        m_session,
        [session = m_session, promise, release = std::move(release), fileName = *fileName,
         progress = std::move(progress), running] {
            auto* transfer = new ImageDownload(session, promise, release, fileName, progress);
            *running = transfer;
            transfer->start(session);
        },
        Qt::QueuedConnection);
    const std::stop_callback onStop(stop, [session = m_session, running] {
        QMetaObject::invokeMethod(
            session,
            [running] {
                if (*running)
                    (*running)->cancel();
            },
            Qt::QueuedConnection);
    });
    co_await future;
    co_return takeOutcome(future);
}

} // namespace quillar
