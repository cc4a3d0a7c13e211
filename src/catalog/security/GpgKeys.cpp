// The secret keys of the user's GnuPG keyring, read from gpg's colon listing (which holds no key
// material, only identifiers, dates and identities).

#include <QDateTime>
#include <QTimeZone>

#include "catalog/security/SecurityTasks.h"
#include "core/builders/TB.h"
#include "core/shell/ShellRunner.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar::SecurityTasks {

namespace {

constexpr ShellRunner::Timeout kGpgTimeout{30.0};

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

// Whether the folder, or every keyring file gpg would read in it, was seen absent.
bool hasNoKeyring(const QString& home)
{
    if (TB::seenAbsent(home))
        return true;
    return TB::seenAbsent(home + u"/pubring.kbx"_s) && TB::seenAbsent(home + u"/pubring.gpg"_s);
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
    // gpg would wait on a disk that may not answer just as a look would.
    const QString notChecked = LocalLinks::followPath(SystemRoot::physical(home)).notChecked;
    if (!notChecked.isEmpty())
        return LeftOutDisks::line(shown, notChecked);
    if (hasNoKeyring(home))
        return u"No keyring in "_s + shown + u'.';
    const ShellResult listing = ShellRunner::run(
        u"gpg"_s,
        {u"--list-secret-keys"_s, u"--keyid-format"_s, u"long"_s, u"--with-colons"_s, u"--trust-model"_s, u"always"_s},
        kGpgTimeout);
    const QStringList lines = gpgKeyLines(listing.stdout);
    if (!lines.isEmpty())
        return lines.join(u'\n');
    const QString output = listing.output();
    return output.isEmpty() ? u"No secret keys."_s : output;
}

} // namespace quillar::SecurityTasks
