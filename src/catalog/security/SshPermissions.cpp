// The SSH folder and the files in it whose permissions differ from what OpenSSH expects, narrowed on
// request. Symbolic links in the folder are never proposed and never changed through.

#include <cerrno>
#include <cstring>

#include <sys/stat.h>

#include <QDirIterator>
#include <QFile>
#include <QFileInfo>

#include "catalog/security/SecurityTasks.h"
#include "platform/FileModes.h"
#include "platform/PathUtil.h"

using namespace Qt::StringLiterals;

namespace quillar::SecurityTasks {

namespace {

constexpr int kFolderMode = 0700;
constexpr int kPublicMode = 0644;
constexpr int kPrivateMode = 0600;

QString octal(int value)
{
    return QString::asprintf("%03o", value);
}

// The entry's own status, a link not followed.
bool ownStatus(const QString& path, struct stat& status)
{
    return ::lstat(QFile::encodeName(path).constData(), &status) == 0;
}

// The names of the folder's entries in listing order, hidden ones included; none when unreadable.
QStringList entryNames(const QString& folder)
{
    QStringList names;
    QDirIterator it(folder, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    while (it.hasNext())
        names.append(it.nextFileInfo().fileName());
    return names;
}

CleanupItem itemFor(const QString& path, const QString& label, const QString& detail)
{
    CleanupItem item;
    item.id = path;
    item.label = label;
    item.detail = detail;
    item.path = path;
    item.count = 1;
    return item;
}

QString errorText(int error)
{
    if (error == ELOOP)
        return u"it is a symbolic link and was left as it is"_s;
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

} // namespace

int mode(const QString& path)
{
    struct stat status {};
    if (!ownStatus(path, status))
        return 0;
    return int(status.st_mode & 07777);
}

TaskAnalysis analyzeSshPermissions()
{
    const QString folder = PathUtil::home() + u"/.ssh"_s;
    const QFileInfo folderInfo(folder);
    if (!folderInfo.exists() || !folderInfo.isDir()) {
        TaskAnalysis none;
        none.report = u"No ~/.ssh folder."_s;
        return none;
    }

    QList<CleanupItem> items;
    // A ~/.ssh that is a link has no mode of its own to narrow.
    const int folderMode = mode(folder);
    if (!folderInfo.isSymLink() && (folderMode & 077) != 0)
        items.append(itemFor(folder, u"~/.ssh"_s, u"mode "_s + octal(folderMode) + u" → 700"_s));

    for (const QString& name : entryNames(folder)) {
        const QString path = folder + u'/' + name;
        struct stat status {};
        if (!ownStatus(path, status) || S_ISLNK(status.st_mode) || S_ISDIR(status.st_mode))
            continue;
        const int current = int(status.st_mode & 07777);
        const bool isPublic = name.endsWith(u".pub"_s) || name == u"known_hosts" || name == u"known_hosts.old";
        const int target = isPublic ? kPublicMode : kPrivateMode;
        const bool inOrder = (current & 0700) == 0600 && (current & 077) == (target & 044);
        if (!inOrder)
            items.append(itemFor(path, name, u"mode "_s + octal(current) + u" → "_s + octal(target)));
    }

    TaskAnalysis analysis;
    analysis.estimatedFiles = items.size();
    analysis.affectedAreas = {u"~/.ssh"_s};
    analysis.items = items;
    if (items.isEmpty())
        analysis.report = u"All SSH files have safe permissions."_s;
    return analysis;
}

TaskResult fixSshPermissions(const ExecutionContext& context)
{
    const QList<CleanupItem> selected = context.selectedItems();
    TaskResult result;
    qint64 fixed = 0;
    for (const CleanupItem& item : selected) {
        if (!item.path)
            continue;
        const QString path = PathUtil::expand(*item.path);
        const QString name = path.section(u'/', -1);
        mode_t chosen = 0;
        const int error = FileModes::setModeNoFollow(path, [&](const struct stat& status) {
            if (S_ISDIR(status.st_mode))
                chosen = kFolderMode;
            else if (name.endsWith(u".pub"_s) || name.startsWith(u"known_hosts"_s))
                chosen = kPublicMode;
            else
                chosen = kPrivateMode;
            return chosen;
        });
        if (error == 0) {
            ++fixed;
            result.log.append(name + u" → "_s + octal(int(chosen)));
        } else {
            result.log.append(name + u": "_s + errorText(error));
        }
    }
    result.success = fixed == selected.size();
    result.filesProcessed = fixed;
    result.details = u"Fixed permissions on %1 item(s)."_s.arg(fixed);
    result.failures = selected.size() - fixed;
    return result;
}

} // namespace quillar::SecurityTasks
