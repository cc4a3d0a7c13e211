/*
 * Decides whether a connecting peer process is the accepted client. verify() either compares the
 * peer with one fixed executable and uid, or runs checkBundle() against a requirement parsed from
 * text. checkBundle walks from the root down with FileFacts::lstat, requiring root-owned folders
 * and files that group and others cannot write. Only then does FileFacts::propertyList open
 * Info.plist, confirm it is the checked file and read its identifier and team. An empty reason
 * means the peer passed.
 */
#include "platform/linux/ClientVerifierLinux.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include <QFile>
#include <QRegularExpression>

#include "platform/Bundle.h"
#include "platform/LocalLinks.h"
#include "platform/PlistReader.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

bool ownedByRootAndClosed(const struct stat& st)
{
    // The owner must be root and no group or other write bit may be set; the owner's own write bit
    // is allowed.
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

} // namespace

std::optional<struct stat> ClientVerifierLinux::FileFacts::lstat(const QString& path) const
{
    // Found in the mount table before it is looked at: a path on a disk that may not answer is refused,
    // never waited on.
    const LocalLinks::Reach at = LocalLinks::locate(path);
    // A path not reached, whether missing or on a disk left out, yields nothing, which checkBundle
    // reports as not a plain folder or file.
    if (!at.reached())
        return std::nullopt;
    return at.status;
}

std::optional<QVariantMap> ClientVerifierLinux::FileFacts::propertyList(const QString& path, const struct stat& checked,
                                                                        QString* why) const
{
    // Never blocks (a FIFO), never follows a link (to a device), never reads more than the cap.
    // raw-fs: the client's Info.plist, once placed on a local disk, judged as opened
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        *why = errnoText(errno);
        return std::nullopt;
    }
    struct stat st {};
    QByteArray bytes;
    // Checked on the open descriptor: matching device and inode show that the opened file is the
    // one lstat described, not one put in its place since.
    if (::fstat(fd, &st) != 0) {
        *why = errnoText(errno);
    } else if (!S_ISREG(st.st_mode) || st.st_dev != checked.st_dev || st.st_ino != checked.st_ino) {
        *why = u"it was replaced after it was checked"_s;
    } else if (!ownedByRootAndClosed(st)) {
        *why = u"it is not owned by root or is writable by others"_s;
    } else if (st.st_size > kMaxInfoPlistBytes) {
        *why = u"it is larger than %1 bytes"_s.arg(kMaxInfoPlistBytes);
    } else {
        // One byte past the cap is asked for, so a file that grew after fstat is still caught as
        // too large once the loop ends.
        bytes.resize(kMaxInfoPlistBytes + 1);
        qsizetype total = 0;
        while (total < bytes.size()) {
            const ssize_t n = ::read(fd, bytes.data() + total, size_t(bytes.size() - total));
            // A read interrupted by a signal is retried; end of file or an error ends the loop
            // with what was read so far.
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            total += n;
        }
        bytes.truncate(total);
        if (total > kMaxInfoPlistBytes)
            *why = u"it is larger than %1 bytes"_s.arg(kMaxInfoPlistBytes);
    }
    ::close(fd);
    // Each failure above set *why, which arrives empty from checkBundle, so any text here means
    // the file is refused.
    if (!why->isEmpty())
        return std::nullopt;
    const auto value = PlistReader::parse(bytes);
    if (!value || value->typeId() != QMetaType::QVariantMap) {
        *why = u"it is not a property-list dictionary"_s;
        return std::nullopt;
    }
    return value->toMap();
}

std::shared_ptr<ClientVerifierLinux> ClientVerifierLinux::forRequirement(const QString& requirement)
{
    // The constructor is private, so std::make_shared cannot reach it.
    std::shared_ptr<ClientVerifierLinux> verifier(new ClientVerifierLinux());
    verifier->m_requirement = parseRequirement(requirement);
    return verifier;
}

std::shared_ptr<ClientVerifierLinux> ClientVerifierLinux::forExecutable(const QString& executablePath, uid_t uid)
{
    std::shared_ptr<ClientVerifierLinux> verifier(new ClientVerifierLinux());
    verifier->m_executable = executablePath;
    verifier->m_uid = uid;
    return verifier;
}

std::optional<ClientVerifierLinux::Requirement> ClientVerifierLinux::parseRequirement(const QString& text)
{
    // The match is anchored to the whole text, and neither quoted part may hold a quote:
    // identifier "a.b" and anchor apple generic and certificate leaf[subject.OU] = "T" gives
    // identifier a.b and team T.
    static const QRegularExpression form(u"\\Aidentifier \"([^\"]+)\" and anchor apple generic and "
                                         u"certificate leaf\\[subject\\.OU\\] = \"([^\"]+)\"\\z"_s);
    const auto match = form.match(text);
    if (!match.hasMatch())
        return std::nullopt;
    return Requirement{match.captured(1), match.captured(2)};
}

QString ClientVerifierLinux::checkBundle(const QString& executable, const Requirement& requirement,
                                         const FileFacts& files)
{
    const auto bundle = Bundle::enclosingBundle(executable);
    if (!bundle || !executable.startsWith(u'/'))
        return u"%1 is not inside an application bundle"_s.arg(executable);
    // Only the file name is compared here: the executable must be named Quillar.
    if (executable.section(u'/', -1) != u"Quillar")
        return u"%1 is not the application's executable"_s.arg(executable);

    // Ownership and modes first, from the root down, before anything in the bundle is opened: only
    // root can change what lies below folders that are root's alone.
    QStringList folders;
    // Collects every ancestor, root first: for /A/Q.app/Contents/MacOS/Quillar it yields
    // /A/Q.app/Contents/MacOS up to /A, then lastIndexOf gives 0, clamped to 1, which yields / and
    // ends the loop.
    for (QString folder = executable; folder.size() > 1;) {
        folder = folder.left(std::max<qsizetype>(folder.lastIndexOf(u'/'), 1));
        folders.prepend(folder);
    }
    for (const QString& folder : folders) {
        const auto st = files.lstat(folder);
        if (!st || !S_ISDIR(st->st_mode))
            return u"%1 is not a plain folder"_s.arg(folder);
        if (!ownedByRootAndClosed(*st))
            return u"%1 is not owned by root or is writable by others"_s.arg(folder);
    }
    const QString infoPlist = *bundle + u"/Contents/Info.plist"_s;
    std::optional<struct stat> infoStat;
    // Both files get the same checks; infoStat keeps the last one, Info.plist's, which
    // propertyList then requires the opened file to match.
    for (const QString& file : {executable, infoPlist}) {
        const auto st = files.lstat(file);
        if (!st || !S_ISREG(st->st_mode))
            return u"%1 is not a plain file"_s.arg(file);
        if (!ownedByRootAndClosed(*st))
            return u"%1 is not owned by root or is writable by others"_s.arg(file);
        infoStat = st;
    }

    QString why;
    const auto info = files.propertyList(infoPlist, *infoStat, &why);
    if (!info)
        return u"%1 cannot be read: %2"_s.arg(infoPlist, why);
    if (info->value(u"CFBundleIdentifier"_s).toString() != requirement.identifier)
        return u"%1 does not carry the identifier %2"_s.arg(infoPlist, requirement.identifier);
    if (info->value(u"QuillarTeamIdentifier"_s).toString() != requirement.team)
        return u"%1 does not carry the team %2"_s.arg(infoPlist, requirement.team);
    return {};
}

ClientVerdict ClientVerifierLinux::verify(const PeerProcess& peer) const
{
    ClientVerdict verdict;
    if (m_executable) {
        // A fixed-executable verifier ignores any requirement: both the path and the uid must
        // match exactly.
        verdict.trusted = peer.executable() == *m_executable && peer.uid() == m_uid;
        if (!verdict.trusted)
            verdict.reason = u"%1 (uid %2) is not the accepted client"_s.arg(peer.executable()).arg(peer.uid());
        return verdict;
    }
    if (!m_requirement) {
        verdict.reason = u"the client requirement cannot be read"_s;
        return verdict;
    }
    // Real file facts here; a FileFacts describing another tree can be passed to checkBundle
    // directly.
    verdict.reason = checkBundle(peer.executable(), *m_requirement, FileFacts());
    verdict.trusted = verdict.reason.isEmpty();
    return verdict;
}

} // namespace quillar
