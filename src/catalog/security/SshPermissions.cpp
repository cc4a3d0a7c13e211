// The SSH folder and the files in it whose permissions differ from what OpenSSH expects, narrowed on
// request. Symbolic links are followed, as OpenSSH follows them: a link is judged by the mode of what it
// points at and the change is made there. Only regular files are judged and changed, besides the folder
// itself: a link to a device, a pipe or a socket (known_hosts -> /dev/null keeps no host keys) is no key
// file, and changing its mode would change it for every user of the system. Nor is anything, the folder
// included, of another user than the home folder's owner, as OpenSSH refuses such key files: run by root
// on a home folder someone else controls, a link there, ~/.ssh itself among them, must not hand over a
// file or folder of root's. So the owner every entry is compared with is read from the home folder, which
// that user cannot replace, never from what ~/.ssh leads to.

#include <cerrno>
#include <cstring>
#include <optional>

#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>

#include "platform/LocalLinks.h"
#include "catalog/security/SecurityTasks.h"
#include "core/cleaner/Cleaner.h"
#include "platform/FileModes.h"
#include "platform/FolderListing.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::SecurityTasks {

using LocalLinks::follow;
using LocalLinks::followInHome;
using LocalLinks::physicalHome;
using LocalLinks::Reach;

namespace {

constexpr int kFolderMode = 0700;
constexpr int kPublicMode = 0644;
constexpr int kPrivateMode = 0600;

QString octal(int value)
{
    return QString::asprintf("%03o", value);
}

// The status of what the path leads to, links followed.
bool statusOf(const QString& path, struct stat& status)
{
    // Found in the mount table before it is looked at: a disk that may not answer gives no status.
    const LocalLinks::Reach reach = LocalLinks::followPath(path);
    if (!reach.reached())
        return false;
    status = reach.status;
    return true;
}

// The owner of the home folder, whom ~/.ssh and every file judged must belong to; nothing, with errno
// set, when it cannot be read. The home's user controls everything in the home folder but not the entry
// at the home path, which lies in the folder above: its owner is read without following a link. A home
// path that is itself a link is followed only where no user but root can have put the link there, in a
// folder of root's that no one else can write to (an administrator's /home/pat -> /data/pat); in any
// other folder it was made by that folder's user, whose own it stays.
std::optional<uid_t> homeOwner()
{
    const QString home = PathUtil::home();
    const LocalLinks::Reach entry = LocalLinks::locate(home);
    if (!entry.reached())
        return (errno = entry.notChecked.isEmpty() ? entry.error : EREMOTE), std::nullopt;
    if (!S_ISLNK(entry.status.st_mode))
        return entry.status.st_uid;
    const qsizetype slash = home.lastIndexOf(u'/');
    if (slash < 0)
        return std::nullopt;
    const LocalLinks::Reach above = LocalLinks::followPath(slash == 0 ? u"/"_s : home.left(slash));
    if (!above.reached())
        return (errno = above.notChecked.isEmpty() ? above.error : EREMOTE), std::nullopt;
    const bool placedByRoot = above.status.st_uid == 0 && (above.status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
    if (!placedByRoot)
        return entry.status.st_uid;
    const LocalLinks::Reach target = LocalLinks::followPath(home);
    if (!target.reached())
        return (errno = target.notChecked.isEmpty() ? target.error : EREMOTE), std::nullopt;
    return target.status.st_uid;
}

// The mode a file of this name should have. The analysis and the change use this one rule, so an
// item's detail names the mode that the change then sets.
int fileTarget(const QString& name)
{
    const bool isPublic = name.endsWith(u".pub"_s) || name == u"known_hosts" || name == u"known_hosts.old";
    return isPublic ? kPublicMode : kPrivateMode;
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

// The user's name, or "uid N" when the account database has none.
QString userName(uid_t uid)
{
    char buffer[16 * 1024];
    struct passwd entry {};
    struct passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_name && *found->pw_name)
        return QString::fromLocal8Bit(found->pw_name);
    return u"uid "_s + QString::number(uid);
}

// Why a file or folder of `owner` is left alone.
QString notTheHomeOwners(uid_t owner)
{
    return u"Owned by "_s + userName(owner) + u", not by the owner of the home folder"_s;
}

} // namespace

QString errorText(int error)
{
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

int mode(const QString& path)
{
    struct stat status {};
    if (!statusOf(path, status))
        return 0;
    return int(status.st_mode & 07777);
}

TaskAnalysis analyzeSshPermissions()
{
    const QString folder = PathUtil::home() + u"/.ssh"_s;
    const std::optional<uid_t> owner = homeOwner();
    const int ownerError = owner ? 0 : errno;
    // ~/.ssh and its entries are followed as OpenSSH follows them, but never onto a disk that may not
    // answer: a key kept on a network disk whose server is gone must not hold the check up for ever.
    const QByteArray home = physicalHome();
    const Reach folderReach = followInHome(home, u"~/.ssh"_s);
    TaskAnalysis analysis;
    analysis.affectedAreas = {u"~/.ssh"_s};
    // A folder on a disk that may not answer, or one that could not be reached, is no missing folder; nor is
    // one whose files cannot be judged because the home folder's owner cannot be read.
    const QString notChecked =
        !folderReach.notChecked.isEmpty() ? folderReach.notChecked
        : !folderReach.reached() && !folderReach.isAbsent()
            ? LeftOutDisks::whyUnreadable(folderReach.error)
        : !owner && folderReach.reached() && S_ISDIR(folderReach.status.st_mode)
            ? u"the home folder's owner cannot be read ("_s + errorText(ownerError) + u')'
            : QString();
    if (!notChecked.isEmpty()) {
        analysis.report = u"~/.ssh: not checked: "_s + notChecked;
        // Named as every place left out is, so that a run on this analysis says what it did not look at.
        analysis.leftOut.append({u"~/.ssh"_s, notChecked, {}});
        analysis.warnings.append(analysis.leftOut.last().line());
        return analysis;
    }
    const struct stat& folderStatus = folderReach.status;
    if (!owner || !folderReach.reached() || !S_ISDIR(folderStatus.st_mode)) {
        TaskAnalysis none;
        none.report = u"No ~/.ssh folder."_s;
        return none;
    }
    if (folderStatus.st_uid != *owner) {
        // Nothing in it is the home user's to hand over.
        analysis.report = u"~/.ssh: "_s + notTheHomeOwners(folderStatus.st_uid);
        return analysis;
    }

    QList<CleanupItem> items;
    const int folderMode = int(folderStatus.st_mode & 07777);
    if ((folderMode & 077) != 0)
        items.append(itemFor(folder, u"~/.ssh"_s, u"mode "_s + octal(folderMode) + u" → 700"_s));

    // What could not be listed or followed is counted, so that it is never called safe.
    LeftOutDisks leftOut(LeftOutDisks::current());
    const LeftOutDisks::Scope leftOutScope(&leftOut);
    for (const QString& name : FolderListing::entryNames(QFile::decodeName(folderReach.path), u"~/.ssh"_s)) {
        const QString shown = u"~/.ssh/"_s + name;
        const Reach entry = follow(folderReach.path, name);
        if (!entry.notChecked.isEmpty()) {
            LeftOutDisks::note(shown, entry.notChecked);
            continue;
        }
        // A link to nothing is no file; one that could not be followed may lead to a key.
        if (!entry.reached() && !FolderListing::isAbsence(entry.error))
            LeftOutDisks::note(shown, LeftOutDisks::whyUnreadable(entry.error));
        const struct stat& status = entry.status;
        if (!entry.reached() || !S_ISREG(status.st_mode) || status.st_uid != *owner)
            continue;
        const int current = int(status.st_mode & 07777);
        const int target = fileTarget(name);
        const bool inOrder = (current & 0700) == 0600 && (current & 077) == (target & 044);
        if (!inOrder)
            items.append(itemFor(folder + u'/' + name, VisibleText::of(name),
                                 u"mode "_s + octal(current) + u" → "_s + octal(target)));
    }

    analysis.estimatedFiles = items.size();
    analysis.items = items;
    // Named as every place left out is, so that a run on this analysis says what it did not look at.
    analysis.leftOut = leftOut.places();
    const QStringList notSearchedLines = leftOut.lines();
    analysis.warnings.append(notSearchedLines);
    // A file that was left out is never called safe: the report says how many were not looked at.
    const qsizetype notSearched = notSearchedLines.size();
    if (items.isEmpty() && notSearched == 0)
        analysis.report = u"All SSH files have safe permissions."_s;
    else if (items.isEmpty())
        analysis.report =
            u"The SSH files checked have safe permissions; "_s + LeftOutDisks::placesNotSearched(notSearched) + u'.';
    return analysis;
}

TaskResult fixSshPermissions(const ExecutionContext& context)
{
    const QString folder = PathUtil::home() + u"/.ssh"_s;
    const QList<CleanupItem> selected = context.selectedItems();
    // The home folder's owner, whose files alone are changed, read again: what ~/.ssh leads to now is
    // compared with it, whatever it led to at the analysis.
    const std::optional<uid_t> owner = homeOwner();
    const int ownerError = owner ? 0 : errno;
    const QByteArray home = physicalHome();
    TaskResult result;
    qint64 fixed = 0;
    for (const CleanupItem& item : selected) {
        if (!item.path)
            continue;
        const QString path = PathUtil::expand(*item.path);
        const QString name = path.section(u'/', -1);
        if (!owner) {
            result.log.append(name + u": "_s + errorText(ownerError));
            continue;
        }
        // What the path leads to now is judged again: it may have been replaced since the analysis, and
        // is not followed onto a disk that may not answer.
        const Reach reach = path.startsWith(PathUtil::home() + u'/')
                                ? follow(home, path.mid(PathUtil::home().size() + 1))
                                : Reach{.error = EINVAL};
        if (!reach.notChecked.isEmpty()) {
            result.log.append(name + u": not changed: "_s + reach.notChecked);
            continue;
        }
        if (!reach.reached()) {
            result.log.append(name + u": "_s + errorText(reach.error));
            continue;
        }
        std::optional<uid_t> stranger;
        const FileModes::ModeChange change =
            FileModes::setMode(QFile::decodeName(reach.path), [&](const struct stat& status) -> std::optional<mode_t> {
                if (status.st_uid != *owner) {
                    stranger = status.st_uid;
                    return std::nullopt;
                }
                if (S_ISDIR(status.st_mode))
                    return path == folder ? std::optional<mode_t>(kFolderMode) : std::nullopt;
                return mode_t(fileTarget(name));
            });
        if (change.changed()) {
            ++fixed;
            result.log.append(name + u" → "_s + octal(int(change.mode)));
        } else if (stranger) {
            result.log.append(name + u": "_s + notTheHomeOwners(*stranger));
        } else {
            result.log.append(name + u": "_s + (change.refused ? u"Not a regular file"_s : errorText(change.error)));
        }
    }
    result.success = fixed == selected.size();
    result.filesProcessed = fixed;
    result.failures = selected.size() - fixed;
    // What the analysis could not look at was not changed either: with nothing else asked, the run says
    // what it left out rather than a count that reads as if it had looked.
    const QStringList leftOut = Cleaner::leftOut(context);
    if (selected.isEmpty() && !leftOut.isEmpty())
        result.details = u"Nothing changed."_s;
    else
        result.details = u"Fixed permissions on %1 item(s)."_s.arg(fixed);
    Cleaner::nameLeftOut(result, leftOut);
    return result;
}

} // namespace quillar::SecurityTasks
