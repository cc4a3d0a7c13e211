#pragma once

#include <functional>

#include <QByteArray>
#include <QJsonObject>
#include <QString>

// Signed update manifests for tests, with a key pair made for the test run.
namespace quillar::test {

// An Ed25519 key pair made at test time.
struct SigningKey {
    QByteArray publicKey; // 32 bytes
    QByteArray secretKey; // 64 bytes

    static SigningKey generate();
    QByteArray sign(const QByteArray& message) const; // 64 bytes
};

// A manifest in its three layers, each an editable JSON object; build() signs the payload.
struct ManifestBuilder {
    static inline const QString keyId = QStringLiteral("test-key-1");

    // A valid release on `host` for this machine's architecture: version 2.3.0, build 58,
    // "Quillar-2.3.dmg", 88,300,000 bytes, notes in "en" and "it", macOS 14.0 or later.
    explicit ManifestBuilder(const QString& host);

    QJsonObject release;
    QJsonObject payload;  // "release" is filled in from `release` when built
    QJsonObject envelope; // "payload" and "signature" are filled in when built, unless set already

    // The payload document's bytes, as signed.
    QByteArray payloadBytes() const;
    // The envelope document, its payload signed with `key`.
    QByteArray build(const SigningKey& key) const;
};

} // namespace quillar::test
