#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

#include "platform/SystemVersion.h"
#include "updater/UpdateManifest.h"

namespace quillar {

// The trust anchor of the updater (key identifier, raw Ed25519 public key and the update host) and
// the strict, ordered check that turns a manifest body into a newer release, nothing, or an error.
// Pure: no settings, no files, no network.
class UpdateManifestVerifier {
public:
    static constexpr qsizetype maximumManifestSize = 131'072;
    static constexpr qint64 minimumImageSize = 1'048'576;
    static constexpr qint64 maximumImageSize = 536'870'912;

    UpdateManifestVerifier(QString keyId, QByteArray publicKeyData, QString updateHost);

    // The product's own values, fixed when it is built: a user-writable setting would let any program
    // of the user's swap in its own key and host and have its own image accepted.
    static UpdateManifestVerifier production();
    static QString productionUpdateHost();

    const QString& keyId() const { return m_keyId; }
    const QByteArray& publicKeyData() const { return m_publicKeyData; }
    const QString& updateHost() const { return m_updateHost; }

    // The release when the manifest is sound and its build is newer than the installed one, nothing
    // when it is not newer. Throws UpdateError at the first check that fails.
    std::optional<UpdateRelease> availableRelease(const QByteArray& body, const InstalledVersion& installed,
                                                  const OperatingSystemVersion& system) const;

    // Standard Base64 (RFC 4648) with its padding; any other character, a line break or white space
    // included, makes the text undecodable.
    static std::optional<QByteArray> decodeBase64Strictly(const QString& text);

private:
    bool validate(const UpdateRelease& release, const OperatingSystemVersion& system) const;

    QString m_keyId;
    QByteArray m_publicKeyData;
    QString m_updateHost;
};

} // namespace quillar
