// Plain-text credential files in the home folder and project secret files below the usual project
// folders. Only where they are is reported: a file's content is read solely to see whether it holds a
// token, never beyond its first MiB, and is wiped from memory right after; a longer file without a token
// in that part is reported as checked only in part. The search looks at no disk outside the folders it
// searches that may not answer: a link is followed one step at a time, and only onto a disk that the mount
// table says is local; one that leads onto a network, FUSE or automounted disk is named in the report as
// not checked.

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QStringDecoder>

#include "platform/LocalLinks.h"
#include "catalog/security/SecurityTasks.h"
#include "core/concurrency/Detached.h"
#include "platform/FileWalker.h"
#include "platform/FileWalkerRemoval.h"
#include "platform/FolderListing.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "platform/TrashFolders.h"
#include "platform/UniqueFd.h"

using namespace Qt::StringLiterals;

namespace quillar::SecurityTasks {

using LocalLinks::follow;
using LocalLinks::followInHome;
using LocalLinks::physicalHome;
using LocalLinks::Reach;

namespace {

// Far more than any real .npmrc or Docker configuration; what lies beyond is never read.
constexpr qint64 kReadLimit = 1024 * 1024;
constexpr qint64 kEntriesPerRoot = 25'000;
constexpr int kDeepestLevel = 5;
constexpr qsizetype kListedSecretFiles = 200;

const QStringList& projectRoots()
{
    static const QStringList roots = {u"~/Desktop"_s,  u"~/Documents"_s, u"~/Developer"_s, u"~/projects"_s,
                                      u"~/progetti"_s, u"~/Projects"_s,  u"~/Sites"_s,     u"~/src"_s,
                                      u"~/code"_s,     u"~/git"_s,       u"~/work"_s};
    return roots;
}

bool isSecretName(const QString& name)
{
    return name == u".env" || name.startsWith(u".env."_s) || name == u"credentials.json" ||
           name == u"service-account.json" || name == u"secrets.yml" || name == u"secrets.json";
}

bool isNeverEntered(const QString& name)
{
    return name == u"node_modules" || name == u".git" || name == u"Library" || name == u".build";
}

void wipe(QByteArray& bytes)
{
    std::fill(bytes.begin(), bytes.end(), '\0');
    bytes.clear();
}

// Drops an incomplete UTF-8 sequence at the end of a file that was cut at the read limit.
void dropCutCharacter(QByteArray& bytes)
{
    qsizetype start = bytes.size();
    while (start > 0 && bytes.size() - start < 4 && (uchar(bytes[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0)
        return;
    const uchar lead = uchar(bytes[start - 1]);
    const qsizetype length = (lead & 0xE0) == 0xC0 ? 2 : (lead & 0xF0) == 0xE0 ? 3 : (lead & 0xF8) == 0xF0 ? 4 : 1;
    if (length > 1 && bytes.size() - (start - 1) < length)
        bytes.truncate(start - 1);
}

// What a search of a file's text found.
struct TextSearch {
    enum Outcome {
        Found,
        // Not in the text, not UTF-8 text, or nothing to search: no file, or no regular one.
        NotFound,
        // A regular file that could not be read: nothing is known of its content.
        Unreadable,
        // Not in the part read, but the file goes on beyond the read limit: the rest is unknown.
        NotInPart,
    };
    Outcome outcome = NotFound;
    int error = 0; // why it could not be read
};

TextSearch unreadable(int error)
{
    return {TextSearch::Unreadable, error};
}

// Whether the regular file reached is UTF-8 text, judged on its first MiB, that contains `needle`. A
// folder, a device or a pipe is never opened for reading: opening a device can act on it and a pipe's
// reader waits for a writer. So every folder on the physical path is opened without following a link,
// and the entry is looked at before it is opened without following a link; what was swapped in
// meanwhile is refused, not opened. Nothing of the content is kept.
TextSearch textFileContains(const Reach& reach, const QString& needle)
{
    if (!reach.reached())
        return reach.error == ENOENT || reach.error == ENOTDIR ? TextSearch{} : unreadable(reach.error);
    const QByteArray& real = reach.path;
    const qsizetype slash = real.lastIndexOf('/');
    const QByteArray name = real.mid(slash + 1);
    if (name.isEmpty())
        return {}; // the root folder
    const UniqueFd parent(
        FileWalker::openDirectoryNoFollow(QFile::decodeName(real.left(std::max<qsizetype>(slash, 1)))));
    if (!parent.isOpen())
        return unreadable(errno);
    struct stat status {};
    // raw-fs: relative to its folder, once the mount table placed the file on a local disk
    if (::fstatat(parent.get(), name.constData(), &status, AT_SYMLINK_NOFOLLOW) != 0)
        return errno == ENOENT ? TextSearch{} : unreadable(errno);
    if (S_ISLNK(status.st_mode))
        return unreadable(ELOOP); // made a link after the links were followed
    if (!S_ISREG(status.st_mode))
        return {};
    const UniqueFd fd(
        // raw-fs: relative to its folder, once the mount table placed the file on a local disk
        ::openat(parent.get(), name.constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd.isOpen())
        return unreadable(errno);
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0)
        return unreadable(errno);
    if (!S_ISREG(opened.st_mode) || opened.st_dev != status.st_dev || opened.st_ino != status.st_ino)
        return unreadable(ESTALE); // replaced between the look and the opening

    QByteArray bytes(qsizetype(std::min<qint64>(opened.st_size, kReadLimit)), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd.get(), bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0) {
            const int error = errno;
            wipe(bytes);
            return unreadable(error);
        }
        if (n == 0)
            break;
        filled += n;
    }
    bytes.truncate(filled);
    if (opened.st_size > kReadLimit)
        dropCutCharacter(bytes);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    const bool utf8 = !decoder.hasError();
    const bool found = utf8 && text.contains(needle);
    std::fill(text.begin(), text.end(), QChar());
    wipe(bytes);
    if (found)
        return {TextSearch::Found};
    // Text whose first MiB holds no token may hold one further on, which is never read.
    if (utf8 && opened.st_size > kReadLimit)
        return {TextSearch::NotInPart};
    return {TextSearch::NotFound};
}

QString readableByOthers(const struct stat& status)
{
    const int mode = int(status.st_mode & 07777);
    return (mode & 044) != 0 ? u" — readable by others (mode "_s + QString::asprintf("%03o", mode) + u')' : QString();
}

QString notCheckedLine(const QString& tildePath, const QString& note, const Reach& reach)
{
    return tildePath + u" — "_s + note + u" — not checked: "_s + reach.notChecked;
}

QString unreadableLine(const QString& tildePath, const QString& note, int error)
{
    return tildePath + u" — "_s + note + u" — could not be read to check ("_s + errorText(error) + u')';
}

// One line for a well-known file when it exists, and one when that could not be told.
void check(QStringList& lines, const QByteArray& home, const QString& tildePath, const QString& note)
{
    const Reach reach = followInHome(home, tildePath);
    if (!reach.notChecked.isEmpty())
        lines.append(notCheckedLine(tildePath, note, reach));
    else if (reach.reached())
        lines.append(tildePath + u" — "_s + note + readableByOthers(reach.status));
    else if (!FolderListing::isAbsence(reach.error))
        lines.append(unreadableLine(tildePath, note, reach.error));
}

// One line for a well-known file when its text holds `needle`, and one when it could not be read: a file
// that may hold a token is never passed over as clean.
void searchAndCheck(QStringList& lines, const QByteArray& home, const QString& tildePath, const QString& needle,
                    const QString& note)
{
    const Reach reach = followInHome(home, tildePath);
    if (!reach.notChecked.isEmpty()) {
        lines.append(notCheckedLine(tildePath, note, reach));
        return;
    }
    const TextSearch search = textFileContains(reach, needle);
    if (search.outcome == TextSearch::Found)
        lines.append(tildePath + u" — "_s + note + readableByOthers(reach.status));
    else if (search.outcome == TextSearch::Unreadable)
        lines.append(unreadableLine(tildePath, note, search.error));
    else if (search.outcome == TextSearch::NotInPart)
        lines.append(tildePath + u" — "_s + note +
                     u" — checked only in part: not in its first MiB; the rest was not read"_s);
}

} // namespace

QStringList findEnvFiles()
{
    QStringList found;
    const QByteArray home = physicalHome();
    if (home.isEmpty())
        return found;
    // A secret file in the Trash is on its way out; the Trash is never searched.
    const TrashFolders::WalkGuard trash;
    for (const QString& root : projectRoots()) {
        const QString expanded = PathUtil::expand(root);
        // A project folder kept elsewhere and linked into the home folder is searched where it lives;
        // links below it are never followed into folders, only to a secret file's own mode.
        // What could not be searched is named to the analysis, which counts it.
        const Reach reach = followInHome(home, root);
        if (!reach.notChecked.isEmpty())
            LeftOutDisks::note(root, reach.notChecked);
        else if (!reach.reached() && !FolderListing::isAbsence(reach.error))
            LeftOutDisks::note(root, LeftOutDisks::whyUnreadable(reach.error));
        if (!reach.reached() || !S_ISDIR(reach.status.st_mode))
            continue;
        const QString walked = QFile::decodeName(reach.path);
        qint64 seen = 0;
        FileWalker::WalkOptions options;
        options.maxDepth = kDeepestLevel + 1;
        options.onError = [&](const QString& path, int error) {
            if (!FolderListing::isAbsence(error))
                LeftOutDisks::note(expanded + path.mid(walked.size()), LeftOutDisks::whyUnreadable(error));
        };
        FileWalker::walk(
            walked,
            [&](const FileWalker::Entry& entry) {
                if (++seen > kEntriesPerRoot || isCancelled())
                    return FileWalker::Visit::Stop;
                const QString name = entry.fileName();
                if (entry.depth() > kDeepestLevel || isNeverEntered(name) || trash.isTrash(entry))
                    return FileWalker::Visit::SkipChildren;
                if (!isSecretName(name))
                    return FileWalker::Visit::Continue;
                QString line = PathUtil::abbreviate(expanded + u'/' + entry.relativePath());
                const struct stat* own = entry.stat();
                if (own && S_ISLNK(own->st_mode)) {
                    const Reach target = follow(reach.path, entry.relativePath());
                    if (!target.notChecked.isEmpty())
                        line += u" — not checked: "_s + target.notChecked;
                    else if (target.reached() && (target.status.st_mode & 044) != 0)
                        line += u" (readable by others)"_s;
                } else if (own && (own->st_mode & 044) != 0) {
                    line += u" (readable by others)"_s;
                }
                found.append(line);
                return FileWalker::Visit::Continue;
            },
            options);
    }
    return found;
}

QString exposedCredentialsReport()
{
    // What the search left out is counted, so that the report never calls those places clean.
    LeftOutDisks leftOut(LeftOutDisks::current());
    const LeftOutDisks::Scope leftOutScope(&leftOut);
    QStringList lines;
    const QByteArray home = physicalHome();
    check(lines, home, u"~/.aws/credentials"_s, u"AWS access keys"_s);
    check(lines, home, u"~/.netrc"_s, u"machine logins/passwords"_s);
    check(lines, home, u"~/.pypirc"_s, u"PyPI token"_s);
    check(lines, home, u"~/.gem/credentials"_s, u"RubyGems key"_s);
    check(lines, home, u"~/.config/gh/hosts.yml"_s, u"GitHub CLI token"_s);
    check(lines, home, u"~/.gitconfig"_s, u"may contain credential helpers"_s);
    searchAndCheck(lines, home, u"~/.npmrc"_s, u"_authToken"_s, u"npm auth token"_s);
    searchAndCheck(lines, home, u"~/.docker/config.json"_s, u"\"auth\""_s, u"registry passwords in base64"_s);

    const QStringList secretFiles = findEnvFiles();
    if (!secretFiles.isEmpty()) {
        lines.append(QString());
        lines.append(u"Project secret files ("_s + QString::number(secretFiles.size()) + u"):"_s);
        lines.append(secretFiles.mid(0, kListedSecretFiles));
    }

    // The places left out are named with the analysis; the headline counts them.
    const qsizetype notSearched = leftOut.lines().size();
    const QString places = LeftOutDisks::placesNotSearched(notSearched);
    if (lines.isEmpty() && notSearched == 0)
        return u"No plain-text credential files found in the usual places."_s;
    if (lines.isEmpty())
        return u"No plain-text credential files found in the places searched; "_s + places + u'.';
    lines.prepend(notSearched == 0 ? u"Files that contain credentials in plain text. Keep them out of backups you "
                                     u"share and out of Git."_s
                                   : u"Files that contain credentials in plain text, in the places searched ("_s +
                                         places + u"). Keep them out of backups you share and out of Git."_s);
    return lines.join(u'\n');
}

} // namespace quillar::SecurityTasks
