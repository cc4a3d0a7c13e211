/*
 * Builds signed update manifests for tests from three editable JSON layers and a libsodium Ed25519
 * key pair. The constructor fills release, payload and envelope with valid values. Tests edit
 * those layers, then build() puts release into payload, serialises the payload compactly, signs
 * exactly those bytes and stores them base64-encoded in the envelope beside the signature. A field
 * a test has already set in a layer wins over the filled-in one, which lets tests plant a
 * different payload, release or signature.
 */
#include "support/UpdateManifestBuilder.h"

#include <sodium.h>

#include <QJsonArray>
#include <QJsonDocument>
#include <QSysInfo>

using namespace Qt::StringLiterals;

namespace quillar::test {

SigningKey SigningKey::generate()
{
    // sodium_init returns a negative value only on failure and is harmless when called again, so
    // repeated generate() calls are fine.
    if (sodium_init() < 0)
        qFatal("libsodium cannot start");
    // Both buffers are sized by libsodium's constants and written in place by crypto_sign_keypair.
    SigningKey key{QByteArray(crypto_sign_PUBLICKEYBYTES, '\0'), QByteArray(crypto_sign_SECRETKEYBYTES, '\0')};
    crypto_sign_keypair(reinterpret_cast<unsigned char*>(key.publicKey.data()),
                        reinterpret_cast<unsigned char*>(key.secretKey.data()));
    return key;
}

QByteArray SigningKey::sign(const QByteArray& message) const
{
    QByteArray signature(crypto_sign_BYTES, '\0');
    // A detached signature holds the signature alone, not the message; its length is fixed, so the
    // length output pointer is null.
    crypto_sign_detached(reinterpret_cast<unsigned char*>(signature.data()), nullptr,
                         reinterpret_cast<const unsigned char*>(message.constData()),
                         static_cast<unsigned long long>(message.size()),
                         reinterpret_cast<const unsigned char*>(secretKey.constData()));
    return signature;
}

ManifestBuilder::ManifestBuilder(const QString& host)
{
    // The architecture comes from QSysInfo, so the release matches whatever machine runs the test.
    release = QJsonObject{
        {u"version"_s, u"2.3.0"_s},
        {u"build"_s, 58},
        {u"minimumSystemVersion"_s, u"14.0"_s},
        {u"architectures"_s, QJsonArray{QSysInfo::buildCpuArchitecture()}},
        {u"mandatory"_s, false},
        {u"publishedAt"_s, u"2026-11-30T10:00:00Z"_s},
        {u"notes"_s, QJsonObject{{u"en"_s, u"Faster scans."_s}, {u"it"_s, u"Scansioni più rapide."_s}}},
        {u"downloadURL"_s, u"https://%1/quillar/downloads/Quillar-2.3.dmg"_s.arg(host)},
        {u"sha256"_s, QString(64, u'a')},
        {u"size"_s, 88'300'000},
    };
    payload = QJsonObject{
        {u"schema"_s, 1},
        {u"channel"_s, u"stable"_s},
        {u"generatedAt"_s, u"2026-11-30T10:00:00Z"_s},
    };
    envelope = QJsonObject{
        {u"schema"_s, 1},
        {u"algorithm"_s, u"Ed25519"_s},
        {u"keyId"_s, keyId},
    };
}

QByteArray ManifestBuilder::payloadBytes() const
{
    QJsonObject document = payload;
    // A release a test put in payload directly is kept as it is.
    if (!document.contains(u"release"_s))
        document.insert(u"release"_s, release);
    // Compact JSON: these exact bytes are both signed and embedded.
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

QByteArray ManifestBuilder::build(const SigningKey& key) const
{
    // Computed once, so the embedded payload and the signed message are the same bytes.
    const QByteArray bytes = payloadBytes();
    QJsonObject document = envelope;
    if (!document.contains(u"payload"_s))
        document.insert(u"payload"_s, QString::fromLatin1(bytes.toBase64()));
    if (!document.contains(u"signature"_s))
        document.insert(u"signature"_s, QString::fromLatin1(key.sign(bytes).toBase64()));
    return QJsonDocument(document).toJson(QJsonDocument::Compact);
}

} // namespace quillar::test
