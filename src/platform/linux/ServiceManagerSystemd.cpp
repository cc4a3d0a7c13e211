/*
 * Installs, checks and removes the systemd socket and service units that run the bundle's helper
 * as a daemon. bundleUnits is the shared first step: from a job's plist name it reads the bundle's
 * launchd plist and both unit templates, and fills in the escaped bundle path to give the exact
 * text that would be installed. status compares that text with what is in the configured unit
 * folder and checks the sockets.target.wants link. registerDaemon and unregisterDaemon build shell
 * scripts and return whatever the administrator callback returns.
 */
#include "platform/linux/ServiceManagerSystemd.h"

#include <sys/stat.h>

#include <QFile>
#include <QStringList>

#include "platform/Bundle.h"
#include "platform/LocalLinks.h"
#include "platform/PlistReader.h"
#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

constexpr QStringView kPlaceholder = u"@QUILLAR_BUNDLE@";

QString quoted(const QString& word)
{
    QString text = word;
    // Each single quote becomes '\'' (close, escaped quote, reopen), so the shell takes every
    // character literally: it's gives 'it'\''s'.
    text.replace(u'\'', u"'\\''"_s);
    return u'\'' + text + u'\'';
}

// "<job>" for "<job>.plist"; nothing for a name that could leave the folder it is looked up in.
std::optional<QString> jobName(const QString& plistName)
{
    QString job = plistName;
    if (job.endsWith(u".plist"_s))
        job.chop(6);
    // Only a name without a slash, and not . or .., stays inside the unit folder; "..plist" chops
    // to "." and is refused.
    if (job.isEmpty() || job.contains(u'/') || job == u"."_s || job == u".."_s)
        return std::nullopt;
    return job;
}

// The units and the bundle's files are small; a larger file is none of ours.
constexpr qint64 kMaxUnitBytes = 1 << 20;

std::optional<QByteArray> readFile(const QString& path)
{
    // Any failure of UserFile::read within kMaxUnitBytes gives nothing: bundleUnits then has no
    // units, and status reports Unknown.
    UserFile::Reading reading = UserFile::read(path, kMaxUnitBytes);
    if (!reading.isRead())
        return std::nullopt;
    return std::move(reading.bytes);
}

// Whether something stands at path (`followLast`: where a link there leads; else a dangling link counts
// too). The unit folder is found in the mount table first, and one on a disk that may not answer tells
// nothing.
std::optional<bool> isThere(const QString& path, bool followLast)
{
    // followPath resolves a final link, so a dangling one counts as absent; locate looks at the
    // entry itself, so an enabling link counts even when its target is gone.
    const LocalLinks::Reach at = followLast ? LocalLinks::followPath(path) : LocalLinks::locate(path);
    if (!at.notChecked.isEmpty())
        return std::nullopt;
    return at.reached();
}

} // namespace

struct ServiceManagerSystemd::Units {
    QString executable; // the helper inside the bundle
    QString socketName;
    QString serviceName;
    QByteArray socketText; // as they are installed
    QByteArray serviceText;
};

QString ServiceManagerSystemd::escapeForUnit(const QString& path)
{
    QByteArray escaped;
    for (const char c : path.toUtf8()) {
        const auto byte = static_cast<unsigned char>(c);
        // Letters, digits, bytes of multibyte UTF-8 characters and the listed signs pass
        // unchanged; '%' and '$' are doubled; anything else becomes a two-digit hex escape, so
        // "/Apps/My App" gives "/Apps/My\x20App" and a tab gives \x09.
        const bool plain = (byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') ||
                           (byte >= '0' && byte <= '9') || byte >= 0x80 || QByteArrayView("/._+-@,:~").contains(c);
        if (plain)
            escaped += c;
        else if (c == '%')
            escaped += "%%";
        else if (c == '$')
            escaped += "$$";
        else
            escaped += "\\x" + QByteArray::number(byte, 16).rightJustified(2, '0');
    }
    return QString::fromUtf8(escaped);
}

std::optional<QString> ServiceManagerSystemd::firstPathNotOnlyRootWritable(const QString& path)
{
    // Links are resolved first, so the real file and its real folders are checked; a path that
    // cannot be reached is reported itself.
    const LocalLinks::Reach whole = LocalLinks::followPath(path);
    if (!whole.reached())
        return path;
    QByteArray current = whole.path;
    // Walks up to the root without following links: /opt/Q.app/x checks /opt/Q.app/x, /opt/Q.app,
    // /opt, then /, where a slash at index 0 yields "/" rather than an empty path.
    for (;;) {
        const LocalLinks::Reach at = LocalLinks::locate(QFile::decodeName(current));
        if (!at.reached() || at.status.st_uid != 0 || (at.status.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return QFile::decodeName(current);
        if (current == "/")
            return std::nullopt;
        const qsizetype slash = current.lastIndexOf('/');
        current = slash <= 0 ? QByteArrayLiteral("/") : current.left(slash);
    }
}

std::optional<ServiceManagerSystemd::Units> ServiceManagerSystemd::bundleUnits(const QString& plistName) const
{
    const std::optional<QString> bundle = Bundle::shared()->bundlePath();
    const std::optional<QString> job = jobName(plistName);
    if (!bundle || !job)
        return std::nullopt;
    const QString contents = *bundle + u"/Contents"_s;
    const auto plist = PlistReader::dictionaryAtPhysicalPath(contents + u"/Library/LaunchDaemons/"_s + plistName);
    if (!plist)
        return std::nullopt;
    const QString program = plist->value(u"BundleProgram"_s).toString();
    // A relative BundleProgram keeps the executable inside the bundle.
    if (program.isEmpty() || program.startsWith(u'/'))
        return std::nullopt;

    Units units;
    units.executable = *bundle + u'/' + program;
    units.socketName = *job + u".socket"_s;
    units.serviceName = *job + u".service"_s;
    const auto socketText = readFile(contents + u"/Library/SystemdUnits/"_s + units.socketName);
    const auto serviceText = readFile(contents + u"/Library/SystemdUnits/"_s + units.serviceName);
    if (!socketText || !serviceText)
        return std::nullopt;
    // Both templates get the same escaped path, so the text is byte for byte what registerDaemon
    // writes and what status compares against.
    const QByteArray placeholder = kPlaceholder.toUtf8();
    const QByteArray bundleWord = escapeForUnit(*bundle).toUtf8();
    units.socketText = QByteArray(*socketText).replace(placeholder, bundleWord);
    units.serviceText = QByteArray(*serviceText).replace(placeholder, bundleWord);
    return units;
}

ServiceManager::Status ServiceManagerSystemd::status(const QString& plistName)
{
    const std::optional<Units> units = bundleUnits(plistName);
    if (!units)
        return Status::NotFound;

    const QString socketPath = m_config.unitFolder + u'/' + units->socketName;
    const QString servicePath = m_config.unitFolder + u'/' + units->serviceName;
    const std::optional<bool> socketThere = isThere(socketPath, true);
    const std::optional<bool> serviceThere = isThere(servicePath, true);
    // An unknown answer is checked before absence, so a folder that could not be looked at is
    // never taken as not registered.
    if (!socketThere || !serviceThere)
        return Status::Unknown;
    if (!*socketThere || !*serviceThere)
        return Status::NotRegistered;
    const auto socketText = readFile(socketPath);
    const auto serviceText = readFile(servicePath);
    if (!socketText || !serviceText)
        return Status::Unknown;
    // Units installed by a copy of the application elsewhere do not run this bundle's helper.
    if (*socketText != units->socketText || *serviceText != units->serviceText)
        return Status::NotRegistered;

    const std::optional<bool> wanted =
        isThere(m_config.unitFolder + u"/sockets.target.wants/"_s + units->socketName, false);
    if (!wanted)
        return Status::Unknown;
    // Matching units without the link in sockets.target.wants report RequiresApproval.
    return *wanted ? Status::Enabled : Status::RequiresApproval;
}

std::optional<QString> ServiceManagerSystemd::registerDaemon(const QString& plistName, const RootScript& asRoot)
{
    const std::optional<Units> units = bundleUnits(plistName);
    if (!units)
        return u"The helper is missing from the application bundle."_s;
    if (m_config.requireRootOwnedBundle) {
        if (const auto unsafe = firstPathNotOnlyRootWritable(units->executable))
            return u"The helper can only be installed from a copy of Quillar that only an administrator can "
                   u"change, and %1 is not."_s.arg(*unsafe);
    }
    if (!asRoot)
        return u"Administrator privileges are not available."_s;

    const QString folder = m_config.unitFolder;
    const QString systemctl = quoted(m_config.systemctl);
    // set -e stops at the first failing step, so the socket is enabled only after both units are
    // written and systemd has reloaded. umask 022 leaves the new files writable by their owner
    // alone, and printf '%s' writes the text without interpreting escapes.
    const QStringList script = {
        u"set -e"_s,
        u"umask 022"_s,
        u"mkdir -p -- "_s + quoted(folder),
        u"printf '%s' "_s + quoted(QString::fromUtf8(units->socketText)) + u" > "_s +
            quoted(folder + u'/' + units->socketName),
        u"printf '%s' "_s + quoted(QString::fromUtf8(units->serviceText)) + u" > "_s +
            quoted(folder + u'/' + units->serviceName),
        systemctl + u" daemon-reload"_s,
        systemctl + u" enable --now "_s + quoted(units->socketName),
    };
    return asRoot(script.join(u'\n') + u'\n');
}

std::optional<QString> ServiceManagerSystemd::unregisterDaemon(const QString& plistName, const RootScript& asRoot)
{
    const std::optional<QString> job = jobName(plistName);
    if (!job)
        return u"The helper's name is not usable."_s;
    const QString socketName = *job + u".socket"_s;
    const QString serviceName = *job + u".service"_s;
    const QString socketPath = m_config.unitFolder + u'/' + socketName;
    const QString servicePath = m_config.unitFolder + u'/' + serviceName;
    const QString wanted = m_config.unitFolder + u"/sockets.target.wants/"_s + socketName;
    // Nothing installed: nothing to ask the administrator for. A folder that could not be looked at may
    // hold them: the administrator's script removes what is there.
    if (isThere(socketPath, true) == false && isThere(servicePath, true) == false && isThere(wanted, false) == false)
        return std::nullopt;
    if (!asRoot)
        return u"Administrator privileges are not available."_s;

    const QString systemctl = quoted(m_config.systemctl);
    // Without set -e, each line runs whatever the one before did, so the files are removed even if
    // disable or stop fails.
    const QStringList script = {
        systemctl + u" disable --now "_s + quoted(socketName) + u" || true"_s,
        systemctl + u" stop "_s + quoted(serviceName) + u" || true"_s,
        u"rm -f -- "_s + quoted(socketPath) + u' ' + quoted(servicePath) + u' ' + quoted(wanted),
        systemctl + u" daemon-reload || true"_s,
    };
    return asRoot(script.join(u'\n') + u'\n');
}

} // namespace quillar
