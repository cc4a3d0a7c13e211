#include "platform/linux/ServiceManagerSystemd.h"

#include <climits>
#include <cstdlib>

#include <sys/stat.h>

#include <QFile>
#include <QFileInfo>
#include <QStringList>

#include "platform/Bundle.h"
#include "platform/PlistReader.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

constexpr QStringView kPlaceholder = u"@QUILLAR_BUNDLE@";

QString quoted(const QString& word)
{
    QString text = word;
    text.replace(u'\'', u"'\\''"_s);
    return u'\'' + text + u'\'';
}

// "<job>" for "<job>.plist"; nothing for a name that could leave the folder it is looked up in.
std::optional<QString> jobName(const QString& plistName)
{
    QString job = plistName;
    if (job.endsWith(u".plist"_s))
        job.chop(6);
    if (job.isEmpty() || job.contains(u'/') || job == u"."_s || job == u".."_s)
        return std::nullopt;
    return job;
}

std::optional<QByteArray> readFile(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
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
    char resolved[PATH_MAX];
    if (!::realpath(QFile::encodeName(path).constData(), resolved))
        return path;
    QString current = QFile::decodeName(resolved);
    for (;;) {
        struct stat st = {};
        if (::lstat(QFile::encodeName(current).constData(), &st) != 0)
            return current;
        if (st.st_uid != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0)
            return current;
        if (current == u"/"_s)
            return std::nullopt;
        current = QFileInfo(current).path();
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
    if (!QFileInfo::exists(socketPath) || !QFileInfo::exists(servicePath))
        return Status::NotRegistered;
    const auto socketText = readFile(socketPath);
    const auto serviceText = readFile(servicePath);
    if (!socketText || !serviceText)
        return Status::Unknown;
    // Units installed by a copy of the application elsewhere do not run this bundle's helper.
    if (*socketText != units->socketText || *serviceText != units->serviceText)
        return Status::NotRegistered;

    const QFileInfo wanted(m_config.unitFolder + u"/sockets.target.wants/"_s + units->socketName);
    return wanted.exists() || wanted.isSymLink() ? Status::Enabled : Status::RequiresApproval;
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
    const QFileInfo wanted(m_config.unitFolder + u"/sockets.target.wants/"_s + socketName);
    // Nothing installed: nothing to ask the administrator for.
    if (!QFileInfo::exists(socketPath) && !QFileInfo::exists(servicePath) && !wanted.exists() && !wanted.isSymLink())
        return std::nullopt;
    if (!asRoot)
        return u"Administrator privileges are not available."_s;

    const QString systemctl = quoted(m_config.systemctl);
    const QStringList script = {
        systemctl + u" disable --now "_s + quoted(socketName) + u" || true"_s,
        systemctl + u" stop "_s + quoted(serviceName) + u" || true"_s,
        u"rm -f -- "_s + quoted(socketPath) + u' ' + quoted(servicePath) + u' ' + quoted(wanted.filePath()),
        systemctl + u" daemon-reload || true"_s,
    };
    return asRoot(script.join(u'\n') + u'\n');
}

} // namespace quillar
