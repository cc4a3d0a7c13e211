// Plain-text credential files in the home folder and project secret files below the usual project
// folders. Only where they are is reported: a file's content is read solely to see whether it holds a
// token, never beyond its first MiB, and is wiped from memory right after.

#include <algorithm>
#include <cerrno>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include "catalog/security/SecurityTasks.h"
#include "core/concurrency/Detached.h"
#include "platform/FileWalker.h"
#include "platform/PathUtil.h"
#include "platform/TrashFolders.h"

using namespace Qt::StringLiterals;

namespace quillar::SecurityTasks {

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

// Whether the regular file at path is UTF-8 text (judged on its first MiB) that contains `needle`.
// A folder, a device or a pipe is never opened for reading, and nothing of the content is kept.
bool textFileContains(const QString& path, const QString& needle)
{
    // What the path leads to is pinned and looked at before anything is opened for reading: opening a
    // device can act on it, and a pipe's reader waits for a writer. Reopening the pinned entry through
    // /proc opens that very file, with the usual permission check.
    const int pinned = ::open(QFile::encodeName(path).constData(), O_PATH | O_CLOEXEC);
    if (pinned < 0)
        return false;
    struct stat status {};
    const bool regular = ::fstat(pinned, &status) == 0 && S_ISREG(status.st_mode);
    const QByteArray reopened = "/proc/self/fd/" + QByteArray::number(pinned);
    const int fd = regular ? ::open(reopened.constData(), O_RDONLY | O_NOCTTY | O_CLOEXEC) : -1;
    ::close(pinned);
    if (fd < 0)
        return false;
    QByteArray bytes(qsizetype(std::min<qint64>(status.st_size, kReadLimit)), Qt::Uninitialized);
    qsizetype filled = 0;
    while (filled < bytes.size()) {
        const ssize_t n = ::read(fd, bytes.data() + filled, size_t(bytes.size() - filled));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            break;
        filled += n;
    }
    ::close(fd);
    bytes.truncate(filled);
    if (status.st_size > kReadLimit)
        dropCutCharacter(bytes);

    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder.decode(bytes);
    const bool found = !decoder.hasError() && text.contains(needle);
    std::fill(text.begin(), text.end(), QChar());
    wipe(bytes);
    return found;
}

// One line for a well-known file when it exists.
void check(QStringList& lines, const QString& tildePath, const QString& note)
{
    const QString path = PathUtil::expand(tildePath);
    if (!QFileInfo::exists(path))
        return;
    QString line = tildePath + u" — "_s + note;
    const int current = mode(path);
    if ((current & 044) != 0)
        line += u" — readable by others (mode "_s + QString::asprintf("%03o", current) + u')';
    lines.append(line);
}

} // namespace

QStringList findEnvFiles()
{
    QStringList found;
    // A secret file in the Trash is on its way out; the Trash is never searched.
    const TrashFolders::WalkGuard trash;
    for (const QString& root : projectRoots()) {
        const QString expanded = PathUtil::expand(root);
        // A project folder kept elsewhere and linked into the home folder is searched where it lives;
        // links below it are never followed.
        const QFileInfo rootInfo(expanded);
        const QString walked = rootInfo.isSymLink() ? rootInfo.canonicalFilePath() : expanded;
        if (walked.isEmpty())
            continue;
        qint64 seen = 0;
        FileWalker::WalkOptions options;
        options.maxDepth = kDeepestLevel + 1;
        FileWalker::walk(
            walked,
            [&](const FileWalker::Entry& entry) {
                if (++seen > kEntriesPerRoot || isCancelled())
                    return FileWalker::Visit::Stop;
                const QString name = entry.fileName();
                if (entry.depth() > kDeepestLevel || isNeverEntered(name) || trash.isTrash(entry))
                    return FileWalker::Visit::SkipChildren;
                if (isSecretName(name)) {
                    const QString path = expanded + u'/' + entry.relativePath();
                    QString line = PathUtil::abbreviate(path);
                    if ((mode(path) & 044) != 0)
                        line += u" (readable by others)"_s;
                    found.append(line);
                }
                return FileWalker::Visit::Continue;
            },
            options);
    }
    return found;
}

QString exposedCredentialsReport()
{
    QStringList lines;
    check(lines, u"~/.aws/credentials"_s, u"AWS access keys"_s);
    check(lines, u"~/.netrc"_s, u"machine logins/passwords"_s);
    check(lines, u"~/.pypirc"_s, u"PyPI token"_s);
    check(lines, u"~/.gem/credentials"_s, u"RubyGems key"_s);
    check(lines, u"~/.config/gh/hosts.yml"_s, u"GitHub CLI token"_s);
    check(lines, u"~/.gitconfig"_s, u"may contain credential helpers"_s);
    if (textFileContains(PathUtil::expand(u"~/.npmrc"_s), u"_authToken"_s))
        check(lines, u"~/.npmrc"_s, u"npm auth token"_s);
    if (textFileContains(PathUtil::expand(u"~/.docker/config.json"_s), u"\"auth\""_s))
        check(lines, u"~/.docker/config.json"_s, u"registry passwords in base64"_s);

    const QStringList secretFiles = findEnvFiles();
    if (!secretFiles.isEmpty()) {
        lines.append(QString());
        lines.append(u"Project secret files ("_s + QString::number(secretFiles.size()) + u"):"_s);
        lines.append(secretFiles.mid(0, kListedSecretFiles));
    }

    if (lines.isEmpty())
        return u"No plain-text credential files found in the usual places."_s;
    lines.prepend(
        u"Files that contain credentials in plain text. Keep them out of backups you share and out of Git."_s);
    return lines.join(u'\n');
}

} // namespace quillar::SecurityTasks
