/*
 * Decodes the manifest's two JSON layers and reads the installed version from the bundle.
 * UpdateEnvelope::decode reads the outer signed object, and UpdatePayload::decode reads the
 * decoded inner document, passing its release through readRelease. Both go through the strict
 * readers, so any missing or mistyped key gives nothing at all rather than a partly filled value.
 * Only shape and types are checked here; the signature and the release rules are left to the
 * verifier. InstalledVersion falls back to fixed values so that a bundle with absent or malformed
 * entries still yields a build that can be compared.
 */
#include "updater/UpdateManifest.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLocale>
#include <QRegularExpression>

#include "platform/Bundle.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// Strict readers: a missing key or a value of another JSON type fails the whole document.

std::optional<QJsonObject> parseObject(const QByteArray& json)
{
    QJsonParseError error{};
    // Valid JSON whose top level is an array or a scalar is refused just like a parse error.
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    return document.object();
}

std::optional<QString> readString(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isString())
        return std::nullopt;
    return value.toString();
}

// Integers are read exactly: the parser keeps a whole number that fits 64 bits as an integer and
// anything else (a fraction, a number beyond 64 bits) as a double, which is refused here.
std::optional<qint64> readInteger(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    // For example 42 passes, while 42.5 or a number beyond 64 bits is stored as a double and gives
    // nothing.
    if (!value.isDouble() || value.toVariant().typeId() != QMetaType::LongLong)
        return std::nullopt;
    return value.toInteger();
}

std::optional<bool> readBool(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isBool())
        return std::nullopt;
    return value.toBool();
}

std::optional<QStringList> readStringArray(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isArray())
        return std::nullopt;
    QStringList list;
    // A single non-string element, such as ["arm64", 3], rejects the whole array rather than
    // skipping that element.
    for (const QJsonValue element : value.toArray()) {
        if (!element.isString())
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

std::optional<QMap<QString, QString>> readStringMap(const QJsonObject& object, QLatin1StringView key)
{
    const QJsonValue value = object.value(key);
    if (!value.isObject())
        return std::nullopt;
    QMap<QString, QString> map;
    const QJsonObject entries = value.toObject();
    for (auto it = entries.begin(); it != entries.end(); ++it) {
        // One non-string value, such as a nested object, rejects every note.
        if (!it.value().isString())
            return std::nullopt;
        map.insert(it.key(), it.value().toString());
    }
    return map;
}

std::optional<UpdateRelease> readRelease(const QJsonObject& object)
{
    const auto version = readString(object, "version"_L1);
    const auto build = readInteger(object, "build"_L1);
    const auto minimumSystemVersion = readString(object, "minimumSystemVersion"_L1);
    const auto architectures = readStringArray(object, "architectures"_L1);
    const auto mandatory = readBool(object, "mandatory"_L1);
    const auto publishedAt = readString(object, "publishedAt"_L1);
    const auto notes = readStringMap(object, "notes"_L1);
    const auto downloadURL = readString(object, "downloadURL"_L1);
    const auto sha256 = readString(object, "sha256"_L1);
    const auto size = readInteger(object, "size"_L1);
    // Every key is read before any check, and one missing or mistyped value rejects the whole
    // release.
    if (!version || !build || !minimumSystemVersion || !architectures || !mandatory || !publishedAt || !notes ||
        !downloadURL || !sha256 || !size)
        return std::nullopt;
    // The text must also parse as an address; a string that is no valid URL fails the payload the
    // same way as a missing key.
    const UpdateAddress url(*downloadURL);
    if (!url.isValid())
        return std::nullopt;
    return UpdateRelease{
        .version = *version,
        .build = *build,
        .minimumSystemVersion = *minimumSystemVersion,
        .architectures = *architectures,
        .mandatory = *mandatory,
        .publishedAt = *publishedAt,
        .notes = *notes,
        .downloadURL = url,
        .sha256 = *sha256,
        .size = *size,
    };
}

} // namespace

QString UpdateRelease::localizedNotes() const
{
    return localizedNotes(QLocale::system().uiLanguages());
}

QString UpdateRelease::localizedNotes(const QStringList& preferredLanguages) const
{
    // Only the first preferred language counts: ["fr", "it"] gives "en". An empty list yields an
    // empty first entry, which also falls to "en".
    const QString key = preferredLanguages.value(0).startsWith(u"it"_s) ? u"it"_s : u"en"_s;
    if (const auto it = notes.constFind(key); it != notes.cend())
        return *it;
    // When the chosen key is missing this still yields an empty text if "en" is absent too.
    return notes.value(u"en"_s);
}

std::optional<UpdateEnvelope> UpdateEnvelope::decode(const QByteArray& json)
{
    const std::optional<QJsonObject> object = parseObject(json);
    if (!object)
        return std::nullopt;
    const auto schema = readInteger(*object, "schema"_L1);
    const auto algorithm = readString(*object, "algorithm"_L1);
    const auto keyId = readString(*object, "keyId"_L1);
    const auto payload = readString(*object, "payload"_L1);
    const auto signature = readString(*object, "signature"_L1);
    if (!schema || !algorithm || !keyId || !payload || !signature)
        return std::nullopt;
    return UpdateEnvelope{*schema, *algorithm, *keyId, *payload, *signature};
}

std::optional<UpdatePayload> UpdatePayload::decode(const QByteArray& json)
{
    const std::optional<QJsonObject> object = parseObject(json);
    if (!object)
        return std::nullopt;
    const auto schema = readInteger(*object, "schema"_L1);
    const auto channel = readString(*object, "channel"_L1);
    const auto generatedAt = readString(*object, "generatedAt"_L1);
    const QJsonValue releaseValue = object->value("release"_L1);
    // "release" is checked as an object before it is read, so a release given as a string or an
    // array is refused here.
    if (!schema || !channel || !generatedAt || !releaseValue.isObject())
        return std::nullopt;
    const std::optional<UpdateRelease> release = readRelease(releaseValue.toObject());
    if (!release)
        return std::nullopt;
    return UpdatePayload{*schema, *channel, *generatedAt, *release};
}

InstalledVersion InstalledVersion::current()
{
    return fromInfoDictionary(Bundle::shared()->infoDictionary());
}

InstalledVersion InstalledVersion::fromInfoDictionary(const QVariantMap& info)
{
    const QVariant version = info.value(u"CFBundleShortVersionString"_s);
    const QVariant build = info.value(u"CFBundleVersion"_s);
    // A value of another type, such as a number, is not converted: a numeric CFBundleVersion of 7
    // gives build 0 and not 7.
    const bool versionIsText = version.typeId() == QMetaType::QString;
    const bool buildIsText = build.typeId() == QMetaType::QString;
    return InstalledVersion{
        .version = versionIsText ? version.toString() : u"0.0.0"_s,
        .build = parseBuild(buildIsText ? build.toString() : u"0"_s).value_or(0),
    };
}

std::optional<qint64> InstalledVersion::parseBuild(const QString& text)
{
    // The pattern rejects spaces, a fraction or an empty text, which toLongLong alone might treat
    // differently.
    static const QRegularExpression pattern(u"\\A[+-]?[0-9]+\\z"_s);
    if (!pattern.match(text).hasMatch())
        return std::nullopt;
    bool ok = false;
    // Digits that pass the pattern but overflow 64 bits, such as twenty nines, make toLongLong
    // report failure and give nothing.
    const qint64 value = text.toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

} // namespace quillar
