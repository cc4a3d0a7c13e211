/*
 * Tests the update manifest verifier and the types around it. The main test runs a table of cases.
 * Each case starts from a signed manifest made by ManifestBuilder, edits it or replaces the whole
 * body, and passes it to availableRelease. The result is reduced to one of three outcomes:
 * offered, nothing newer, or an error kind. The cases are grouped by layer: raw size, envelope,
 * signature, payload, field types, release content and minimum system. Smaller tests cover keys
 * that cannot verify, the fields of the returned release, the choice of localized notes, reading
 * the installed version from an info dictionary, and each error's user-facing text.
 */
#include <functional>
#include <variant>

#include <gtest/gtest.h>

#include <QJsonArray>
#include <QSysInfo>

#include "support/QtPrinters.h"
#include "support/UpdateManifestBuilder.h"
#include "updater/UpdateError.h"
#include "updater/UpdateManifestVerifier.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using test::ManifestBuilder;
using test::SigningKey;
using Kind = UpdateError::Kind;

namespace {

// The only host the verifier is built to accept; the builder puts it in its download address, and
// the cases that use any other host expect InvalidRelease.
const QString host = u"updates.example.test"_s;

// Marker for availableRelease returning a release; NotNewer below marks an empty result.
struct Offered {};
struct NotNewer {};
using Expected = std::variant<Offered, NotNewer, Kind>;

// One table row. Its defaults describe the unedited manifest, which is offered to build 57 on
// system 14.0.0.
struct Case {
    const char* name;
    // Rows that pass {} here get an empty std::function rather than this no-op, which is why the
    // loop tests edit before calling it.
    std::function<void(ManifestBuilder&)> edit = [](ManifestBuilder&) {};
    Expected expected = Offered{};
    // The builder's release has build 58 (see ReturnsTheSignedRelease), so 57 is offered an update
    // and 58 is told nothing is newer.
    qint64 installedBuild = 57;
    OperatingSystemVersion system{14, 0, 0};
    // When set, the body sent instead of the built manifest.
    std::function<QByteArray(const ManifestBuilder&, const SigningKey&)> body = {};
};

// Captures key and value by value, because the returned edit runs after the caller's arguments are
// gone.
std::function<void(ManifestBuilder&)> setRelease(const QString& key, const QJsonValue& value)
{
    return [key, value](ManifestBuilder& m) { m.release[key] = value; };
}

// Shorthand for the many address cases, which change only downloadURL.
std::function<void(ManifestBuilder&)> setUrl(const QString& url)
{
    return setRelease(u"downloadURL"_s, url);
}

// Reducing each outcome to text lets one EXPECT_EQ compare any pair of alternatives and print a
// readable mismatch; an error kind shows as its integer value.
QString describe(const Expected& expected)
{
    if (std::holds_alternative<Offered>(expected))
        return u"offered"_s;
    if (std::holds_alternative<NotNewer>(expected))
        return u"nothing"_s;
    return u"error %1"_s.arg(int(std::get<Kind>(expected)));
}

// The installed version text is fixed at 2.2.0 and only the build varies; the "older version text"
// case still gets an offer, so the decision follows the build.
Expected outcome(const UpdateManifestVerifier& verifier, const QByteArray& body, qint64 installedBuild,
                 OperatingSystemVersion system)
{
    // A thrown UpdateError becomes its kind. Any other exception escapes and fails the test.
    try {
        const auto release = verifier.availableRelease(body, InstalledVersion{u"2.2.0"_s, installedBuild}, system);
        return release ? Expected(Offered{}) : Expected(NotNewer{});
    } catch (const UpdateError& error) {
        return error.kind();
    }
}

TEST(UpdateManifestVerifier, ChecksEveryLayerInOrder)
{
    // A fresh key pair per run; otherKey signs only the "signed by another key" case.
    const SigningKey key = SigningKey::generate();
    const SigningKey otherKey = SigningKey::generate();
    // The builder's default architecture list holds this value, so the unedited manifest matches
    // the machine running the test.
    const QString arch = QSysInfo::buildCpuArchitecture();
    // The allowed download folder; the file-name cases append to it so that only the name varies.
    const QString downloads = u"https://%1/quillar/downloads/"_s.arg(host);

    // For example, builds 9007199254740993 and 9007199254740992 differ by one just above 2^53,
    // where doubles can no longer tell them apart, so an offer shows the build is compared as a
    // 64-bit integer. The size rows pad with spaces to exactly 131072 and 131073 bytes. The 131073
    // bytes of 'x' fail on size, not format, which shows the size cap is applied before any
    // parsing.
    const Case cases[] = {
        {"valid manifest, newer build"},
        {"same build", {}, NotNewer{}, 58},
        {"older version text, newer build", setRelease(u"version"_s, u"1.0.0"_s), Offered{}},
        {"64-bit builds compared exactly", setRelease(u"build"_s, 9'007'199'254'740'993LL), Offered{},
         9'007'199'254'740'992LL},

        // Size cap, on the raw body.
        {"exactly 131072 bytes",
         {},
         Offered{},
         57,
         {14, 0, 0},
         [](const ManifestBuilder& m, const SigningKey& k) { return m.build(k).leftJustified(131'072, ' '); }},
        {"131073 bytes",
         {},
         Kind::ManifestTooLarge,
         57,
         {14, 0, 0},
         [](const ManifestBuilder& m, const SigningKey& k) { return m.build(k).leftJustified(131'073, ' '); }},
        {"131073 bytes of anything",
         {},
         Kind::ManifestTooLarge,
         57,
         {14, 0, 0},
         [](const ManifestBuilder&, const SigningKey&) { return QByteArray(131'073, 'x'); }},

        // Envelope.
        {"envelope not JSON",
         {},
         Kind::MalformedManifest,
         57,
         {14, 0, 0},
         [](const ManifestBuilder&, const SigningKey&) { return QByteArray("{\"schema\":1,"); }},
        {"envelope an array",
         {},
         Kind::MalformedManifest,
         57,
         {14, 0, 0},
         [](const ManifestBuilder&, const SigningKey&) { return QByteArray("[]"); }},
        {"envelope key missing", [](ManifestBuilder& m) { m.envelope.remove(u"algorithm"_s); },
         Kind::MalformedManifest},
        {"envelope schema as text", [](ManifestBuilder& m) { m.envelope[u"schema"_s] = u"1"_s; },
         Kind::MalformedManifest},
        {"envelope schema 1.5", [](ManifestBuilder& m) { m.envelope[u"schema"_s] = 1.5; }, Kind::MalformedManifest},
        {"envelope schema 2", [](ManifestBuilder& m) { m.envelope[u"schema"_s] = 2; }, Kind::UnsupportedManifest},
        {"algorithm in lower case", [](ManifestBuilder& m) { m.envelope[u"algorithm"_s] = u"ed25519"_s; },
         Kind::UnsupportedManifest},
        {"another key id", [](ManifestBuilder& m) { m.envelope[u"keyId"_s] = u"test-key-2"_s; },
         Kind::UnsupportedManifest},
        {"payload Base64 with a line break",
         [](ManifestBuilder& m) {
             // The payload's own Base64, so the only change is the line feed inserted at index 8.
             QString text = QString::fromLatin1(m.payloadBytes().toBase64());
             // Rejection as UnsupportedManifest shows the payload must be one unbroken Base64 run,
             // even though its bytes and signature are unchanged.
             m.envelope[u"payload"_s] = text.insert(8, u'\n');
         },
         Kind::UnsupportedManifest},
        {"payload Base64 without its padding",
         [](ManifestBuilder& m) {
             // Adds one dot at a time to publishedAt until the Base64 ends in '=', so that
             // stripping the padding changes the text.
             while (!m.payloadBytes().toBase64().endsWith('='))
                 m.release[u"publishedAt"_s] = m.release[u"publishedAt"_s].toString() + u'.';
             QString text = QString::fromLatin1(m.payloadBytes().toBase64());
             // Strips every '=' sign, whether there are one or two.
             while (text.endsWith(u'='))
                 text.chop(1);
             m.envelope[u"payload"_s] = text;
         },
         Kind::UnsupportedManifest},
        {"signature of 63 bytes",
         [](ManifestBuilder& m) { m.envelope[u"signature"_s] = QString::fromLatin1(QByteArray(63, 's').toBase64()); },
         Kind::UnsupportedManifest},
        {"signature of 65 bytes",
         [](ManifestBuilder& m) { m.envelope[u"signature"_s] = QString::fromLatin1(QByteArray(65, 's').toBase64()); },
         Kind::UnsupportedManifest},
        {"signed by another key",
         {},
         Kind::InvalidSignature,
         57,
         {14, 0, 0},
         [&otherKey](const ManifestBuilder& m, const SigningKey&) { return m.build(otherKey); }},
        {"payload changed after signing",
         [&key](ManifestBuilder& m) {
             // Signs the payload as it stands at this point; the builder's own signing is replaced
             // by this value.
             m.envelope[u"signature"_s] = QString::fromLatin1(key.sign(m.payloadBytes()).toBase64());
             // Changed after signing, so the payload that is sent no longer matches the signature;
             // this expects InvalidSignature rather than a content error.
             m.release[u"build"_s] = 59;
         },
         Kind::InvalidSignature},

        // Payload, decoded only after its signature verified.
        {"signed payload that is not JSON",
         [&key](ManifestBuilder& m) {
             // Validly signed bytes that are not JSON. MalformedManifest here, rather than
             // InvalidSignature, shows the payload is parsed only after its signature checks out.
             const QByteArray bytes = "not json";
             m.envelope[u"payload"_s] = QString::fromLatin1(bytes.toBase64());
             // Signs exactly the bytes placed in the payload, so verification succeeds and parsing
             // is what fails.
             m.envelope[u"signature"_s] = QString::fromLatin1(key.sign(bytes).toBase64());
         },
         Kind::MalformedManifest},
        {"payload schema 2", [](ManifestBuilder& m) { m.payload[u"schema"_s] = 2; }, Kind::InvalidRelease},
        {"channel beta", [](ManifestBuilder& m) { m.payload[u"channel"_s] = u"beta"_s; }, Kind::InvalidRelease},
        {"generatedAt empty", [](ManifestBuilder& m) { m.payload[u"generatedAt"_s] = u""_s; }, Kind::InvalidRelease},
        {"generatedAt missing", [](ManifestBuilder& m) { m.payload.remove(u"generatedAt"_s); },
         Kind::MalformedManifest},

        // Release field types.
        {"build as text", setRelease(u"build"_s, u"58"_s), Kind::MalformedManifest},
        {"build with a fraction", setRelease(u"build"_s, 58.5), Kind::MalformedManifest},
        {"build beyond 64 bits", setRelease(u"build"_s, 9.3e18), Kind::MalformedManifest},
        {"mandatory as text", setRelease(u"mandatory"_s, u"false"_s), Kind::MalformedManifest},
        {"architecture that is a number", setRelease(u"architectures"_s, QJsonArray{arch, 64}),
         Kind::MalformedManifest},
        {"note that is a number", setRelease(u"notes"_s, QJsonObject{{u"en"_s, u"x"_s}, {u"de"_s, 1}}),
         Kind::MalformedManifest},
        {"download address not a URL", setUrl(u"https://bad host/quillar/downloads/Q.dmg"_s), Kind::MalformedManifest},
        {"size missing", [](ManifestBuilder& m) { m.release.remove(u"size"_s); }, Kind::MalformedManifest},

        // Release content.
        {"version 1.10.0", setRelease(u"version"_s, u"1.10.0"_s), Offered{}},
        {"version 1.02.0", setRelease(u"version"_s, u"1.02.0"_s), Kind::InvalidRelease},
        {"version 1.2", setRelease(u"version"_s, u"1.2"_s), Kind::InvalidRelease},
        {"version v1.2.3", setRelease(u"version"_s, u"v1.2.3"_s), Kind::InvalidRelease},
        {"version with a final line feed", setRelease(u"version"_s, u"2.3.0\n"_s), Kind::InvalidRelease},
        {"version after a line", setRelease(u"version"_s, u"x\n2.3.0"_s), Kind::InvalidRelease},
        {"build 0", setRelease(u"build"_s, 0), Kind::InvalidRelease, -5},
        {"architecture in capitals", setRelease(u"architectures"_s, QJsonArray{arch.toUpper()}), Kind::InvalidRelease},
        {"address in capitals", setUrl(u"HTTPS://%1/quillar/downloads/Quillar-2.3.DMG"_s.arg(host.toUpper())),
         Offered{}},
        {"address over http", setUrl(u"http://%1/quillar/downloads/Quillar-2.3.dmg"_s.arg(host)), Kind::InvalidRelease},
        {"address on another host", setUrl(u"https://cdn.example.test/quillar/downloads/Quillar-2.3.dmg"_s),
         Kind::InvalidRelease},
        {"download folder in the singular", setUrl(u"https://%1/quillar/download/Quillar-2.3.dmg"_s.arg(host)),
         Kind::InvalidRelease},
        {"not a disk image", setUrl(downloads + u"Quillar-2.3.zip"_s), Kind::InvalidRelease},
        {"file name with an encoded separator", setUrl(downloads + u"..%2F..%2FQuillar.dmg"_s), Kind::InvalidRelease},
        {"hidden file name", setUrl(downloads + u".Quillar.dmg"_s), Kind::InvalidRelease},
        {"file name too long", setUrl(downloads + QString(197, u'q') + u".dmg"_s), Kind::InvalidRelease},
        {"file name of 200 bytes", setUrl(downloads + QString(196, u'q') + u".dmg"_s), Offered{}},
        {"checksum in capitals", setRelease(u"sha256"_s, QString(64, u'A')), Kind::InvalidRelease},
        {"checksum of 63 digits", setRelease(u"sha256"_s, QString(63, u'a')), Kind::InvalidRelease},
        {"checksum with a final line feed", setRelease(u"sha256"_s, QString(64, u'a') + u'\n'), Kind::InvalidRelease},
        {"size 1048575", setRelease(u"size"_s, 1'048'575), Kind::InvalidRelease},
        {"size 1048576", setRelease(u"size"_s, 1'048'576), Offered{}},
        {"size 536870912", setRelease(u"size"_s, 536'870'912), Offered{}},
        {"size 536870913", setRelease(u"size"_s, 536'870'913), Kind::InvalidRelease},
        {"publishedAt empty", setRelease(u"publishedAt"_s, u""_s), Kind::InvalidRelease},
        {"notes only in Italian", setRelease(u"notes"_s, QJsonObject{{u"it"_s, u"Novità"_s}}), Kind::InvalidRelease},
        {"English notes empty", setRelease(u"notes"_s, QJsonObject{{u"en"_s, u""_s}}), Kind::InvalidRelease},

        // Minimum system version.
        {"minimum 14", setRelease(u"minimumSystemVersion"_s, u"14"_s), Kind::InvalidRelease},
        {"minimum 13.9", setRelease(u"minimumSystemVersion"_s, u"13.9"_s), Kind::InvalidRelease, 57, {15, 0, 0}},
        {"minimum 14.0 on 14.0", setRelease(u"minimumSystemVersion"_s, u"14.0"_s), Offered{}},
        {"minimum 15.2 on 15.1",
         setRelease(u"minimumSystemVersion"_s, u"15.2"_s),
         Kind::InvalidRelease,
         57,
         {15, 1, 0}},
        {"minimum 15.2 on 15.2", setRelease(u"minimumSystemVersion"_s, u"15.2"_s), Offered{}, 57, {15, 2, 0}},
        {"minimum 15.2 on 16.0", setRelease(u"minimumSystemVersion"_s, u"15.2"_s), Offered{}, 57, {16, 0, 0}},
        {"minimum 14.x.1 on 14.0", setRelease(u"minimumSystemVersion"_s, u"14.x.1"_s), Kind::InvalidRelease},
        {"minimum 14.x.1 on 14.1", setRelease(u"minimumSystemVersion"_s, u"14.x.1"_s), Offered{}, 57, {14, 1, 0}},
    };

    // One verifier for every row: the builder's key id, key's public key, and the single allowed
    // host.
    const UpdateManifestVerifier verifier(ManifestBuilder::keyId, key.publicKey, host);
    for (const Case& c : cases) {
        // A fresh builder per row, so one row's edits never reach the next.
        ManifestBuilder manifest(host);
        if (c.edit)
            c.edit(manifest);
        // An override receives the edited builder and the signing key, so it can pad a properly
        // signed body or ignore both.
        const QByteArray body = c.body ? c.body(manifest, key) : manifest.build(key);
        // The row name is streamed, so a failure names its case.
        EXPECT_EQ(describe(outcome(verifier, body, c.installedBuild, c.system)), describe(c.expected)) << c.name;
    }
}

TEST(UpdateManifestVerifier, AKeyThatCannotVerifyRefusesEveryManifest)
{
    const SigningKey key = SigningKey::generate();
    // A correctly signed, unedited manifest; only the verifier's key varies below.
    const QByteArray body = ManifestBuilder(host).build(key);
    const QByteArray smallOrderPoint(32, '\0'); // 32 bytes, but no key
    // Each unusable key must yield UnsupportedManifest for a valid manifest. A key that cannot be
    // loaded is reported as a key problem, never as a bad signature or a release.
    for (const QByteArray& publicKey : {QByteArray(), key.publicKey.left(31), smallOrderPoint}) {
        const UpdateManifestVerifier verifier(ManifestBuilder::keyId, publicKey, host);
        EXPECT_EQ(describe(outcome(verifier, body, 57, {14, 0, 0})), describe(Kind::UnsupportedManifest))
            << publicKey.toHex().toStdString();
    }
    // The product's own key decodes to 32 bytes.
    EXPECT_EQ(UpdateManifestVerifier::production().publicKeyData().size(), 32);
    // Pins the production key id to this exact text; changing the embedded id fails here.
    EXPECT_EQ(UpdateManifestVerifier::production().keyId(), u"keanmyj-lt57002-633985"_s);
}

TEST(UpdateManifestVerifier, ReturnsTheSignedRelease)
{
    const SigningKey key = SigningKey::generate();
    const UpdateManifestVerifier verifier(ManifestBuilder::keyId, key.publicKey, host);
    ManifestBuilder manifest(host);
    // Set to a value different from the default, to show the flag is carried through to the
    // result.
    manifest.release[u"mandatory"_s] = true;
    const auto release = verifier.availableRelease(manifest.build(key), InstalledVersion{u"2.2.0"_s, 57},
                                                   OperatingSystemVersion{14, 0, 0});
    // The builder's default release with mandatory switched on; every field must survive decoding
    // unchanged.
    const UpdateRelease expected{
        .version = u"2.3.0"_s,
        .build = 58,
        .minimumSystemVersion = u"14.0"_s,
        .architectures = {QSysInfo::buildCpuArchitecture()},
        .mandatory = true,
        .publishedAt = u"2026-11-30T10:00:00Z"_s,
        .notes = {{u"en"_s, u"Faster scans."_s}, {u"it"_s, u"Scansioni più rapide."_s}},
        .downloadURL = UpdateAddress(u"https://%1/quillar/downloads/Quillar-2.3.dmg"_s.arg(host)),
        .sha256 = QString(64, u'a'),
        .size = 88'300'000,
    };
    // Stops the test before the next line dereferences an empty result.
    ASSERT_TRUE(release.has_value());
    EXPECT_TRUE(*release == expected);
}

TEST(UpdateRelease, NotesFollowTheFirstPreferredLanguage)
{
    // The first case in the table below picks Italian for it-IT, so a language matches on the part
    // before the region. With de-DE first, English wins although it-IT follows, so only the first
    // preferred language is tried before the English fallback. With no English and no match, the
    // result is empty.
    const QMap<QString, QString> both{{u"en"_s, u"English"_s}, {u"it"_s, u"Italiano"_s}};
    const QMap<QString, QString> english{{u"en"_s, u"English"_s}};
    struct Case {
        QStringList languages;
        QMap<QString, QString> notes;
        QString expected;
    } const cases[] = {
        {{u"it-IT"_s, u"en-US"_s}, both, u"Italiano"_s}, {{u"it-CH"_s}, english, u"English"_s},
        {{u"de-DE"_s, u"it-IT"_s}, both, u"English"_s},  {{}, both, u"English"_s},
        {{u"it"_s}, {{u"de"_s, u"Deutsch"_s}}, u""_s},
    };
    // A default release with only its notes set, since localizedNotes reads only the notes and the
    // language list.
    for (const Case& c : cases) {
        UpdateRelease release;
        release.notes = c.notes;
        EXPECT_EQ(release.localizedNotes(c.languages), c.expected) << c.languages.join(u',').toStdString();
    }
}

TEST(InstalledVersion, ReadsVersionAndBuildFromTheInfoDictionary)
{
    // The table below shows how the build is read. "57b" gives 0, so the whole text must be a
    // number. "+12" gives 12 and "-3" gives -3, so a sign is allowed. A twenty-digit value gives
    // 0. Values that are not text, such as the numbers 2 and 57, fall back to "0.0.0" and 0, as do
    // missing keys.
    struct Case {
        QVariantMap info;
        InstalledVersion expected;
    } const cases[] = {
        {{{u"CFBundleShortVersionString"_s, u"2.3.0"_s}, {u"CFBundleVersion"_s, u"57"_s}}, {u"2.3.0"_s, 57}},
        {{{u"CFBundleShortVersionString"_s, u"2.3.0"_s}, {u"CFBundleVersion"_s, u"57b"_s}}, {u"2.3.0"_s, 0}},
        {{{u"CFBundleShortVersionString"_s, u"2.3.0"_s}, {u"CFBundleVersion"_s, u"+12"_s}}, {u"2.3.0"_s, 12}},
        {{{u"CFBundleVersion"_s, u"-3"_s}}, {u"0.0.0"_s, -3}},
        {{{u"CFBundleShortVersionString"_s, 2}, {u"CFBundleVersion"_s, 57}}, {u"0.0.0"_s, 0}},
        {{{u"CFBundleVersion"_s, u"99999999999999999999"_s}}, {u"0.0.0"_s, 0}},
        {{}, {u"0.0.0"_s, 0}},
    };
    for (const Case& c : cases) {
        const InstalledVersion version = InstalledVersion::fromInfoDictionary(c.info);
        EXPECT_EQ(version.version, c.expected.version);
        // The raw CFBundleVersion is streamed to identify the failing row.
        EXPECT_EQ(version.build, c.expected.build) << c.info.value(u"CFBundleVersion"_s).toString().toStdString();
    }
}

TEST(UpdateError, DescribesItselfWithTheUserFacingText)
{
    // Each factory paired with the exact text a user sees for it.
    const std::pair<UpdateError, QString> cases[] = {
        {UpdateError::invalidEndpoint(), u"The update server address is not allowed."_s},
        {UpdateError::invalidResponse(), u"The update server gave an unexpected answer."_s},
        {UpdateError::manifestTooLarge(), u"The update manifest is too large."_s},
        {UpdateError::malformedManifest(), u"The update manifest could not be read."_s},
        {UpdateError::unsupportedManifest(), u"The update manifest uses an unsupported format or key."_s},
        {UpdateError::invalidSignature(), u"The update manifest signature is invalid. The download was refused."_s},
        {UpdateError::invalidRelease(), u"The published release does not apply to this Mac."_s},
        {UpdateError::checksumMismatch(),
         u"The downloaded file does not match its published checksum. It was deleted."_s},
        {UpdateError::downloadFailed(u"HTTP error"_s), u"Download failed: HTTP error"_s},
    };
    for (const auto& [error, text] : cases) {
        EXPECT_EQ(error.errorDescription(), text);
        // The same text must come back when the error is carried as a std::exception_ptr.
        EXPECT_EQ(describeUpdateFailure(std::make_exception_ptr(error)), text);
    }
    // Two downloadFailed errors with different detail text compare unequal, so equality takes the
    // message into account.
    EXPECT_FALSE(UpdateError::downloadFailed(u"HTTP error"_s) == UpdateError::downloadFailed(u"other"_s));
}

} // namespace
