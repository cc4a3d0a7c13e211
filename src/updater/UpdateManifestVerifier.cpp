/*
 * Decides whether a fetched manifest names a newer release this Mac can install. availableRelease
 * checks the size, the envelope's shape, schema, algorithm and key identifier, then verifies the
 * Ed25519 signature with libsodium over the decoded payload before parsing that payload, so only
 * signed bytes are ever read as a release. validate then applies content rules to the release:
 * version form, architecture, download address and file name, checksum form, size bounds, notes
 * and minimum system. The UpdateError kinds it throws tell apart an oversized or malformed
 * document, an unsupported format or key, a bad signature and a release that does not apply.
 */
#include "updater/UpdateManifestVerifier.h"

#include <sodium.h>

#include <QRegularExpression>
#include <QSysInfo>

#include "updater/DownloadDestination.h"
#include "updater/UpdateError.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// The identifier, Base64 public key and host handed out by production(); the key must decode to
// exactly crypto_sign_PUBLICKEYBYTES bytes, or every check fails as unsupported.
const char* const productionKeyId = "keanmyj-lt57002-633985";
const char* const productionPublicKey = "Tz4kWq9LmB2xVc7NpR5sYd8GhJ3fKa6EuZ1oXi0wCtM=";
const char* const productionHost = "updates.corvastell.io";

bool verifySignature(const QByteArray& signature, const QByteArray& message, const QByteArray& publicKey)
{
    // libsodium returns 0 only when the signature matches this message under this key.
    return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.constData()),
                                       reinterpret_cast<const unsigned char*>(message.constData()),
                                       static_cast<unsigned long long>(message.size()),
                                       reinterpret_cast<const unsigned char*>(publicKey.constData())) == 0;
}

// "14.2.1" -> {14, 2, 1}: pieces split at ".", empty ones dropped, those that are not decimal numbers left out.
QList<qint64> systemVersionNumbers(const QString& text)
{
    QList<qint64> numbers;
    // parseBuild also accepts a sign, so "14.+2" reads as {14, 2}, while "14.x.2" drops "x" and
    // also gives {14, 2}.
    for (const QString& piece : text.split(u'.', Qt::SkipEmptyParts)) {
        if (const std::optional<qint64> number = InstalledVersion::parseBuild(piece))
            numbers.append(*number);
    }
    return numbers;
}

} // namespace

UpdateManifestVerifier::UpdateManifestVerifier(QString keyId, QByteArray publicKeyData, QString updateHost)
    : m_keyId(std::move(keyId)), m_publicKeyData(std::move(publicKeyData)), m_updateHost(std::move(updateHost))
{}

UpdateManifestVerifier UpdateManifestVerifier::production()
{
    // A key that fails to decode becomes empty bytes, which the key-length check in
    // availableRelease turns into unsupportedManifest rather than a crash.
    return UpdateManifestVerifier(QString::fromLatin1(productionKeyId),
                                  decodeBase64Strictly(QString::fromLatin1(productionPublicKey)).value_or(QByteArray()),
                                  productionUpdateHost());
}

QString UpdateManifestVerifier::productionUpdateHost()
{
    return QString::fromLatin1(productionHost);
}

std::optional<QByteArray> UpdateManifestVerifier::decodeBase64Strictly(const QString& text)
{
    // Only canonical padded Base64 passes: a length that is a multiple of four, no whitespace, no
    // URL-safe letters, and "=" only at the end.
    static const QRegularExpression standard(u"\\A(?:[A-Za-z0-9+/]{4})*(?:[A-Za-z0-9+/]{2}==|[A-Za-z0-9+/]{3}=)?\\z"_s);
    if (!standard.match(text).hasMatch())
        return std::nullopt;
    // Decoding aborts on errors as a second guard, so a text the pattern admits but Qt rejects
    // still gives nothing.
    auto decoded = QByteArray::fromBase64Encoding(text.toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded)
        return std::nullopt;
    return *decoded;
}

std::optional<UpdateRelease> UpdateManifestVerifier::availableRelease(const QByteArray& body,
                                                                      const InstalledVersion& installed,
                                                                      const OperatingSystemVersion& system) const
{
    // The size is checked before any parsing, so an oversized body is never handed to the JSON
    // reader.
    if (body.size() > maximumManifestSize)
        throw UpdateError::manifestTooLarge();

    const std::optional<UpdateEnvelope> envelope = UpdateEnvelope::decode(body);
    if (!envelope)
        throw UpdateError::malformedManifest();
    // Any schema other than 1, any other algorithm name or a different key identifier is refused
    // before any Base64 is decoded.
    if (envelope->schema != 1 || envelope->algorithm != u"Ed25519"_s || envelope->keyId != m_keyId)
        throw UpdateError::unsupportedManifest();
    const std::optional<QByteArray> payload = decodeBase64Strictly(envelope->payload);
    if (!payload)
        throw UpdateError::unsupportedManifest();
    const std::optional<QByteArray> signature = decodeBase64Strictly(envelope->signature);
    // A signature of any length other than crypto_sign_BYTES is refused here, so the verify call
    // always reads exactly that many bytes.
    if (!signature || signature->size() != crypto_sign_BYTES)
        throw UpdateError::unsupportedManifest();
    if (m_publicKeyData.size() != crypto_sign_PUBLICKEYBYTES)
        throw UpdateError::unsupportedManifest();
    // A key that is no usable curve point (or one of small order) cannot verify anything.
    if (sodium_init() < 0 ||
        crypto_core_ed25519_is_valid_point(reinterpret_cast<const unsigned char*>(m_publicKeyData.constData())) != 1)
        throw UpdateError::unsupportedManifest();
    // The signature covers the decoded payload bytes, not their Base64 text.
    if (!verifySignature(*signature, *payload, m_publicKeyData))
        throw UpdateError::invalidSignature();

    // Only bytes that passed the signature check are parsed as the payload.
    const std::optional<UpdatePayload> document = UpdatePayload::decode(*payload);
    if (!document)
        throw UpdateError::malformedManifest();
    // A correctly signed release that fails any content rule, or a payload for a channel other
    // than "stable", is reported as invalidRelease and not as a signature error.
    if (document->schema != 1 || document->channel != u"stable"_s || document->generatedAt.isEmpty() ||
        !validate(document->release, system))
        throw UpdateError::invalidRelease();

    // Only the builds are compared; the version texts are not.
    if (installed.build < document->release.build)
        return document->release;
    // An equal or older build, such as installed 42 against published 42, yields nothing and is no
    // error.
    return std::nullopt;
}

bool UpdateManifestVerifier::validate(const UpdateRelease& release, const OperatingSystemVersion& system) const
{
    // Whole-text matches: \z, unlike $, does not also match before a final line feed.
    static const QRegularExpression marketingVersion(u"\\A(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\z"_s);
    static const QRegularExpression sha256(u"\\A[0-9a-f]{64}\\z"_s);

    // The version must be three dot-separated numbers without leading zeros: "2.3.0" passes,
    // "2.03.0" and "2.3" fail.
    if (!marketingVersion.match(release.version).hasMatch() || release.build < 1)
        return false;
    // The architecture the application itself was built for must be listed, so an x86_64 build
    // ignores a release that lists only "arm64".
    if (!release.architectures.contains(QSysInfo::buildCpuArchitecture()))
        return false;
    // Scheme and host as the address writes them, in lower case: the update client later requires the
    // host exactly as written.
    const UpdateAddress& address = release.downloadURL;
    if (address.scheme().toLower() != u"https"_s)
        return false;
    if (address.host().isEmpty() || address.host().toLower() != m_updateHost.toLower())
        return false;
    // The path prefix is compared with its letter case intact.
    if (!address.url().path().startsWith(u"/quillar/downloads/"_s))
        return false;
    // The image keeps the name the address gives it, so that name must be one the Downloads folder can hold.
    const std::optional<QString> fileName = DownloadDestination::imageFileName(address.url());
    // The file name comes from the address, and its extension must be "dmg" in any letter case.
    if (!fileName || DownloadDestination::extension(*fileName).toLower() != u"dmg"_s)
        return false;
    // The checksum must be exactly 64 lower-case hex digits; upper-case digits fail even when they
    // name the same hash.
    if (!sha256.match(release.sha256).hasMatch() || release.size < minimumImageSize || release.size > maximumImageSize)
        return false;
    if (release.publishedAt.isEmpty())
        return false;
    if (release.notes.value(u"en"_s).isEmpty())
        return false;

    const QList<qint64> minimum = systemVersionNumbers(release.minimumSystemVersion);
    // At least major and minor numbers are needed, and the major number must be 14 or higher:
    // "13.6" and "14" are both refused.
    if (minimum.size() < 2 || minimum[0] < 14)
        return false;
    // With the same major number the minor decides: a system at 14.1 fails a minimum of "14.2".
    // With a different major number the majors alone decide, so 15.0 passes "14.2". Any third
    // number in the minimum is ignored.
    if (system.majorVersion == minimum[0])
        return system.minorVersion >= minimum[1];
    return system.majorVersion >= minimum[0];
}

} // namespace quillar
