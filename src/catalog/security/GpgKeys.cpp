// The secret keys of the user's GnuPG keyring, read from gpg's colon listing (which holds no key
// material, only identifiers, dates and identities).

#include <algorithm>
#include <optional>
#include <utility>

#include <QDateTime>
#include <QRegularExpression>
#include <QTimeZone>

#include "catalog/security/SecurityTasks.h"
#include "core/builders/TB.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/FolderListing.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar::SecurityTasks {

namespace {

constexpr ShellRunner::Timeout kGpgTimeout{30.0};
constexpr qint64 kConfLimit = 1024 * 1024;

QString expiryText(const QString& field)
{
    if (field.isEmpty())
        return u"no expiry"_s;
    bool number = false;
    const qint64 seconds = field.toLongLong(&number, 10);
    if (!number)
        return u"expires "_s + field;
    return u"expires "_s + TB::formatDate(QDateTime::fromSecsSinceEpoch(seconds, QTimeZone::utc()));
}

// The folder gpg keeps its keyring in: $GNUPGHOME as gpg is given it, a relative one taken from the
// home folder (gpg's working folder), else ~/.gnupg.
QString gpgHome()
{
    const QString configured = ShellRunner::environment().value(u"GNUPGHOME"_s);
    if (configured.isEmpty())
        return PathUtil::home() + u"/.gnupg"_s;
    if (configured == u"~"_s || configured.startsWith(u"~/"_s))
        return PathUtil::expand(configured);
    return configured.startsWith(u'/') ? configured : PathUtil::home() + u'/' + configured;
}

// Whether gpg keeps the public keys with the keybox daemon: "use-keyboxd" in common.conf, as a new home gets
// it from GnuPG 2.4.1 on.
bool usesKeyboxDaemon(const QByteArray& commonConf)
{
    for (const QByteArray& line : commonConf.split('\n')) {
        const QByteArray option = line.simplified();
        if (option == "use-keyboxd" || option.startsWith("use-keyboxd "))
            return true;
    }
    return false;
}

// The keyring files gpg reads the keys from, in the layout it uses: the keybox daemon's database, else a
// keybox or an old keyring.
QStringList keyringFiles(const QString& home, bool keyboxDaemon)
{
    if (keyboxDaemon)
        return {home + u"/public-keys.d/pubring.db"_s};
    return {home + u"/pubring.kbx"_s, home + u"/pubring.gpg"_s};
}

// Every file and folder gpg reads to list the keys.
QStringList readFiles(const QString& home, bool keyboxDaemon)
{
    QStringList files = {home,
                         home + u"/common.conf"_s,
                         home + u"/gpg.conf"_s,
                         home + u"/trustdb.gpg"_s,
                         home + u"/private-keys-v1.d"_s,
                         home + u"/public-keys.d"_s};
    files += keyringFiles(home, keyboxDaemon);
    return files;
}

// The keyrings gpg.conf adds to the default ones ("keyring FILE", "primary-keyring FILE"), as gpg finds them: a
// bare file name in the keyring's folder, "~/" the home folder, any other relative path from the home folder
// (gpg's working folder here).
QStringList configuredKeyrings(const QByteArray& gpgConf, const QString& home)
{
    QStringList files;
    for (const QByteArray& raw : gpgConf.split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.isEmpty() || line.startsWith(u'#'))
            continue;
        const qsizetype space = line.indexOf(QRegularExpression(u"[\\s=]"_s));
        if (space < 0)
            continue;
        const QString option = line.left(space);
        if (option != u"keyring"_s && option != u"primary-keyring"_s)
            continue;
        QString file = line.mid(space + 1).trimmed();
        if (file.size() >= 2 && file.startsWith(u'"') && file.endsWith(u'"'))
            file = file.mid(1, file.size() - 2);
        if (file.isEmpty())
            continue;
        if (file.startsWith(u"~/"_s))
            files.append(PathUtil::expand(file));
        else if (file.startsWith(u'/'))
            files.append(file);
        else if (!file.contains(u'/'))
            files.append(home + u'/' + file);
        else
            files.append(PathUtil::home() + u'/' + file);
    }
    return files;
}

// The version a gpg gives on the first line of `gpg --version` ("gpg (GnuPG) 2.4.5"): major and minor, none
// when the line does not read so.
std::optional<std::pair<int, int>> gnupgVersion(const QString& versionOutput)
{
    const QString first = versionOutput.section(u'\n', 0, 0).trimmed();
    const QString marker = u"(GnuPG) "_s;
    const qsizetype at = first.indexOf(marker);
    if (at < 0)
        return std::nullopt;
    const QStringList parts = first.mid(at + marker.size()).section(u' ', 0, 0).split(u'.');
    bool majorOk = false;
    bool minorOk = false;
    const int major = parts.value(0).toInt(&majorOk);
    const int minor = parts.value(1).toInt(&minorOk);
    if (parts.size() < 2 || !majorOk || !minorOk)
        return std::nullopt;
    return std::pair{major, minor};
}

// The secret key files gpg's agent reads to tell which keys are secret, each named with why when the account may not
// read it (a key a "sudo gpg" left to root, mode 000): gpg then lists that key as no secret key at all, and says
// nothing of it. Empty when every one may be read.
QStringList unreadableKeyFiles(const QString& home)
{
    const QString folder = home + u"/private-keys-v1.d"_s;
    QStringList files;
    for (const QString& name : FolderListing::entryNames(SystemRoot::physical(folder), PathUtil::abbreviate(folder))) {
        if (name.endsWith(u".key"_s))
            files.append(folder + u'/' + name);
    }
    return ShellRunner::unreadablePlaces(files);
}

} // namespace

QStringList gpgKeyLines(const QString& colonListing)
{
    QStringList lines;
    for (const QString& line : colonListing.split(u'\n', Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(u':');
        if (fields.size() < 10)
            continue;
        const QString& type = fields[0];
        if (type == u"sec") {
            const QString& validity = fields[1];
            const QString mark = validity == u"e" ? u" — EXPIRED"_s : validity == u"r" ? u" — revoked"_s : QString();
            lines.append(u"Key "_s + fields[4] + u" ("_s + fields[3] + u' ' + fields[2] + u" bit), "_s +
                         expiryText(fields[6]) + mark);
        } else if (type == u"uid") {
            lines.append(u"    "_s + fields[9]);
        }
    }
    return lines;
}

QString gpgReport()
{
    if (const ShellRunner::Lookup gpg = ShellRunner::lookUp(u"gpg"_s); !gpg.path)
        return gpg.missingText(u"gpg"_s) + u'.';
    // gpg makes its home folder, an empty keyring and a trust database where it finds none, and brings
    // the trust database up to date as it lists: it is asked only where a keyring is, under a trust
    // model that reads no trust database, so that listing the keys writes nothing.
    const QString home = gpgHome();
    const QString shown = PathUtil::abbreviate(home);
    // gpg would wait on a disk that may not answer just as a look would: its folder and the files it reads
    // there are found in the mount table first.
    if (const QStringList far = ShellRunner::farPlaces({home, home + u"/common.conf"_s}); !far.isEmpty())
        return far.join(u'\n');
    const UserFile::Reading common = UserFile::read(SystemRoot::physical(home + u"/common.conf"_s), kConfLimit);
    if (!common.isRead() && !common.isAbsent())
        return u"Keys not listed: "_s + shown + u"/common.conf cannot be read: "_s + common.reason + u'.';
    const bool keyboxDaemon = common.isRead() && usesKeyboxDaemon(common.bytes);
    // Every file gpg reads, and the keyrings its configuration adds, is found in the mount table, and must be
    // readable: a folder of keys gpg may not open would list as no keys at all.
    QStringList files = readFiles(home, keyboxDaemon);
    if (const QStringList far = ShellRunner::farPlaces({home + u"/gpg.conf"_s}); !far.isEmpty())
        return far.join(u'\n');
    const UserFile::Reading conf = UserFile::read(SystemRoot::physical(home + u"/gpg.conf"_s), kConfLimit);
    if (conf.isRead())
        files += configuredKeyrings(conf.bytes, home);
    if (const QStringList unreadable = ShellRunner::unreadablePlaces(files); !unreadable.isEmpty())
        return unreadable.join(u'\n');
    const QStringList keyrings = keyringFiles(home, keyboxDaemon);
    // Where every keyring file is seen absent, gpg (or its keybox daemon) would make one.
    if (std::all_of(keyrings.begin(), keyrings.end(), [](const QString& file) { return TB::seenAbsent(file); }))
        return u"No keyring in "_s + shown + u'.';
    // A gpg older than the keybox daemon (2.3) does not read common.conf: asked to list, it would make a keybox
    // of its own beside the daemon's database and list nothing. Its version says which it is; writing nothing
    // (`--version` reads no file of the home).
    if (keyboxDaemon) {
        const ShellResult version = ShellRunner::run(u"gpg"_s, {u"--version"_s}, kGpgTimeout);
        if (const std::optional<QString> failed = ShellRunner::noAnswer(u"gpg --version"_s, version))
            return u"Keys not listed: "_s + *failed;
        const std::optional<std::pair<int, int>> known = gnupgVersion(version.stdout);
        if (!known)
            return u"Keys not listed: "_s + shown +
                   u" keeps its public keys with the keybox daemon, and gpg's version could not be read."_s;
        if (*known < std::pair{2, 3})
            return u"Keys not listed: "_s + shown +
                   u" keeps its public keys with the keybox daemon, which gpg %1.%2 cannot read."_s.arg(known->first)
                       .arg(known->second);
    }
    // A key file gpg may not read is left out of its listing without a word: it is named after the keys, and no
    // listing without it is called "no secret keys".
    const QStringList unreadableKeys = unreadableKeyFiles(home);
    const ShellResult listing = ShellRunner::run(
        u"gpg"_s,
        {u"--list-secret-keys"_s, u"--keyid-format"_s, u"long"_s, u"--with-colons"_s, u"--trust-model"_s, u"always"_s},
        kGpgTimeout);
    QStringList lines = gpgKeyLines(listing.stdout);
    // A gpg that failed or was stopped has not said that there are no keys, nor that these are all of them.
    if (const std::optional<QString> failed = ShellRunner::noAnswer(u"gpg"_s, listing)) {
        if (lines.isEmpty() && unreadableKeys.isEmpty())
            return u"Keys not listed: "_s + *failed;
        lines.append(u"Not every key may be listed: "_s + *failed);
        return (lines + unreadableKeys).join(u'\n');
    }
    if (!unreadableKeys.isEmpty())
        return (lines + unreadableKeys).join(u'\n');
    if (!lines.isEmpty())
        return lines.join(u'\n');
    const QString output = listing.output();
    return output.isEmpty() ? u"No secret keys."_s : output;
}

} // namespace quillar::SecurityTasks
