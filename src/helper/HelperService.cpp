#include "helper/HelperService.h"

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "helper/CommandRunner.h"
#include "platform/FileWalkerRemoval.h"
#include "platform/LocalLinks.h"
#include "platform/MountTable.h"
#include "platform/RemovalVerdict.h"
#include "platform/SystemRoot.h"
#include "policy/HelperPolicy.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

constexpr double kMinTimeout = 5;
constexpr double kMaxTimeout = 1800;
constexpr std::chrono::milliseconds kKillDelay{3000};

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

std::optional<QString> realPath(const QString& path)
{
    // Followed name by name after the mount table: a path onto a disk that may not answer is not resolved.
    const LocalLinks::Reach reach = LocalLinks::followPath(path);
    if (!reach.reached())
        return std::nullopt;
    return QFile::decodeName(reach.path);
}

bool isSymlink(const QString& path)
{
    const LocalLinks::Reach reach = LocalLinks::locate(path);
    return reach.reached() && S_ISLNK(reach.status.st_mode);
}

// A command's output as text: invalid UTF-8 and NUL bytes become the replacement character. The
// connection carries no NUL inside a string, so one stray NUL would otherwise cost the client the
// whole reply of a command that has already run as root.
QString decodedOutput(const QByteArray& bytes)
{
    QString text = QString::fromUtf8(bytes);
    text.replace(QChar(u'\0'), QChar::ReplacementCharacter);
    return text;
}

QString lastComponent(const QString& path)
{
    return path.mid(path.lastIndexOf(u'/') + 1);
}

QString folderOf(const QString& path)
{
    const qsizetype slash = path.lastIndexOf(u'/');
    return slash <= 0 ? u"/"_s : path.left(slash);
}

QString joined(const QString& folder, const QString& name)
{
    return folder.endsWith(u'/') ? folder + name : folder + u'/' + name;
}

} // namespace

HelperService::HelperService(Options options) : m_options(std::move(options))
{
    if (!m_options.isCommandAllowed)
        m_options.isCommandAllowed = HelperPolicy::isAllowed;
}

QString HelperService::version()
{
    return protocolVersion();
}

QStringList HelperService::commandEnvironment()
{
    return {u"PATH=/usr/bin:/bin:/usr/sbin:/sbin"_s, u"LANG=en_US.UTF-8"_s};
}

double HelperService::effectiveTimeout(double requested)
{
    if (std::isnan(requested))
        return kMinTimeout;
    return std::max(kMinTimeout, std::min(requested, kMaxTimeout));
}

QString HelperService::standardizedPath(const QString& path)
{
    const bool absolute = path.startsWith(u'/');
    QStringList parts;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        if (part == u".")
            continue;
        if (part == u"..") {
            if (!parts.isEmpty() && parts.last() != u"..")
                parts.removeLast();
            else if (!absolute)
                parts.append(part); // nothing above the root of an absolute path
            continue;
        }
        parts.append(part);
    }
    if (absolute)
        return u'/' + parts.join(u'/');
    return parts.isEmpty() ? u"."_s : parts.join(u'/');
}

QString HelperService::resolvedPath(const QString& path)
{
    if (const auto real = realPath(path))
        return *real;
    // The item itself is missing: resolve its folder, keep its name.
    if (const auto folder = realPath(folderOf(path)))
        return joined(*folder, lastComponent(path));
    return path;
}

QString HelperService::physicalPath(const QString& logicalPath)
{
    return SystemRoot::onThisMachine(logicalPath);
}

QuillarHelperProtocol::RunReply HelperService::run(const QString& executable, const QStringList& arguments,
                                                   double timeout)
{
    const QString path = standardizedPath(executable);
    const QString argumentText = arguments.join(u' ');
    if (!m_options.isCommandAllowed(path, arguments)) {
        m_options.log->error(u"Refused %1 %2"_s.arg(path, argumentText));
        return {126, {}, u"Quillar helper: command not permitted: "_s + path + u' ' + argumentText};
    }

    CommandRunner::Limits limits;
    limits.timeout = std::chrono::milliseconds(qint64(effectiveTimeout(timeout) * 1000));
    limits.killDelay = kKillDelay;
    const auto result = CommandRunner::run(path, arguments, commandEnvironment(), limits,
                                           [&] { m_options.log->error(u"Timeout, terminating %1"_s.arg(path)); });
    if (result.notFound)
        return {127, {}, executable + u" is not installed"_s};
    if (!result.launched)
        return {127, {}, u"Quillar helper: launch failed: "_s + result.launchError};

    m_options.log->info(u"ran %1 %2 -> %3"_s.arg(
        path, argumentText, result.signal != 0 ? u"signal %1"_s.arg(result.signal) : QString::number(result.exitCode)));
    return {result.exitCode, decodedOutput(result.standardOutput), decodedOutput(result.standardError), result.signal};
}

QuillarHelperProtocol::RemoveReply HelperService::removeItems(const QStringList& paths)
{
    RemoveReply reply;
    // One mount table for every removal of the batch.
    const Mounts::Table::Scope mountTable;
    for (const QString& path : paths)
        removeOne(path, reply);
    m_options.log->info(
        u"removed %1 items, %2 bytes, %3 errors"_s.arg(reply.removed).arg(reply.freed).arg(reply.errors.size()));
    return reply;
}

void HelperService::removeOne(const QString& path, RemoveReply& reply)
{
    const QString notPermitted = u"Not permitted: "_s + path;
    const QString standardized = standardizedPath(path);
    const QString name = lastComponent(standardized);

    if (!HelperPolicy::isRemovalAllowed(standardized, name)) {
        reply.errors.append(notPermitted);
        return;
    }
    // A link inside an allowed folder may go even when it points elsewhere: the link is removed,
    // never its target.
    const QString physical = physicalPath(standardized);
    // Nothing on the way to the item is looked at before the mount table says it lies on a local disk: a
    // disk that may not answer would hold the helper for ever.
    if (const LocalLinks::Reach reach = LocalLinks::locate(physical); reach.farDisk) {
        reply.errors.append(name + u": "_s + reach.notChecked);
        return;
    }
    if (!HelperPolicy::isRemovalAllowed(resolvedPath(physical), name) && !isSymlink(physical)) {
        reply.errors.append(notPermitted);
        return;
    }

    // Act on where the item really is: its folder with every link resolved, the item itself not
    // followed. That place must be allowed too, or a link higher up the path (a user's link inside
    // /tmp, say) could aim a root removal at any link on the system.
    const auto folder = realPath(folderOf(physical));
    if (!folder)
        return; // no folder, no item: nothing to remove and nothing to report
    const QString location = joined(*folder, name);
    if (!HelperPolicy::isRemovalAllowed(location, name)) {
        reply.errors.append(notPermitted);
        return;
    }
    if (m_options.beforeRemoval)
        m_options.beforeRemoval(location);

    // From here on nothing follows a link: the folder is opened one component at a time with
    // O_NOFOLLOW, and the walk below it works relative to open folders. A folder swapped for a link
    // since the checks makes the removal fail instead of redirecting it.
    const int folderFd = FileWalker::openDirectoryNoFollow(*folder);
    if (folderFd < 0) {
        const int error = errno;
        if (error != ENOENT)
            reply.errors.append(name + u": "_s +
                                (error == ELOOP || error == ENOTDIR ? u"A folder on its path was replaced by a link."_s
                                                                    : errnoText(error)));
        return;
    }
    const FileWalker::Removal removal = FileWalker::removeTreeAt(folderFd, QFile::encodeName(name), location);
    ::close(folderFd);

    if (!removal.rootType && removal.kept.isEmpty())
        return; // the item does not exist or cannot be read: skipped without a word
    // Another disk mounted inside, or at the item itself, stays: a line names each place kept, whatever else
    // failed, and the item counts as removed when all else of it went.
    const RemovalVerdict::Reply answer = RemovalVerdict::reply(name, removal, errnoText);
    if (answer.counted)
        ++reply.removed;
    reply.freed += answer.freed;
    reply.errors += answer.lines;
}

} // namespace quillar
