#pragma once

#include <optional>

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

#include "updater/UpdateAddress.h"

namespace quillar {

// One published release, as the signed manifest describes it. Only ever decoded, never written.
struct UpdateRelease {
    QString version;              // marketing version, "2.3.0"
    qint64 build = 0;             // the only value compared with the installed build
    QString minimumSystemVersion; // "14.0"
    QStringList architectures;    // "arm64", "x86_64"
    bool mandatory = false;       // a mandatory release cannot be put off
    QString publishedAt;
    QMap<QString, QString> notes; // language code -> release notes
    UpdateAddress downloadURL; // as the manifest writes it
    QString sha256; // 64 lower-case hexadecimal digits of the disk image's SHA-256
    qint64 size = 0;

    bool operator==(const UpdateRelease&) const = default;

    // The notes to show in the user's first preferred language.
    QString localizedNotes() const;
    // "it" notes for a first preferred language that begins with "it", else (or when missing) "en".
    QString localizedNotes(const QStringList& preferredLanguages) const;
};

// The signed envelope around the payload.
struct UpdateEnvelope {
    qint64 schema = 0;
    QString algorithm;
    QString keyId;
    QString payload;   // standard Base64 of the payload document's bytes
    QString signature; // standard Base64 of the 64-byte Ed25519 signature over those bytes

    // Nothing when the bytes are not a JSON object with every key present and of its own type.
    static std::optional<UpdateEnvelope> decode(const QByteArray& json);
};

// The signed document inside the envelope.
struct UpdatePayload {
    qint64 schema = 0;
    QString channel;
    QString generatedAt;
    UpdateRelease release;

    // Nothing when the bytes are not a JSON object with every key present and of its own type,
    // or when "downloadURL" is not a valid URL.
    static std::optional<UpdatePayload> decode(const QByteArray& json);
};

// The running application's version and build, as its bundle declares them.
struct InstalledVersion {
    QString version;
    qint64 build = 0;

    bool operator==(const InstalledVersion&) const = default;

    // From the main bundle's Info.plist.
    static InstalledVersion current();
    // "CFBundleShortVersionString" ("0.0.0" when absent or not text) and "CFBundleVersion" read as a
    // decimal integer (0 when absent, not text or not a number).
    static InstalledVersion fromInfoDictionary(const QVariantMap& info);
    // An optional "+" or "-" and ASCII digits only, within a signed 64-bit integer.
    static std::optional<qint64> parseBuild(const QString& text);
};

} // namespace quillar
