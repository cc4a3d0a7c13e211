#include "platform/linux/ClientVerifierLinux.h"

#include <cerrno>
#include <csignal>
#include <cstring>

// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/socket.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSet>

#include "platform/Bundle.h"
#include "platform/PlistReader.h"

// The kernel hands out a pidfd of the peer since Linux 6.5; older headers lack the constant, whose
// value is the same on every architecture that uses the generic socket options.
#if !defined(SO_PEERPIDFD) &&                                                                                          \
    (defined(__x86_64__) || defined(__i386__) || defined(__aarch64__) || defined(__arm__) || defined(__riscv))
#define SO_PEERPIDFD 77
#endif

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

QString errnoText(int error)
{
    return QString::fromLocal8Bit(std::strerror(error));
}

// A pidfd for the process at the other end; -1 when there is none.
int peerPidfd(int socketFd, pid_t pid)
{
#ifdef SO_PEERPIDFD
    int pidfd = -1;
    socklen_t length = sizeof pidfd;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERPIDFD, &pidfd, &length) == 0 && pidfd >= 0)
        return pidfd;
#endif
    // Older kernels: the pid came from SO_PEERCRED. The aliveness check after reading /proc closes
    // most of the window; only a peer that exits and is replaced between the two calls escapes it.
    return ::pidfd_open(pid, 0);
}

bool ownedByRootAndClosed(const struct stat& st)
{
    return st.st_uid == 0 && (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

} // namespace

std::optional<struct stat> ClientVerifierLinux::FileFacts::lstat(const QString& path) const
{
    struct stat st {};
    if (::lstat(QFile::encodeName(path).constData(), &st) != 0)
        return std::nullopt;
    return st;
}

std::optional<QVariantMap> ClientVerifierLinux::FileFacts::propertyList(const QString& path) const
{
    return PlistReader::dictionaryAtPhysicalPath(path);
}

std::shared_ptr<ClientVerifierLinux> ClientVerifierLinux::forRequirement(const QString& requirement)
{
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

std::optional<ClientVerifierLinux::Peer> ClientVerifierLinux::identifyPeer(int socketFd, QString* reason)
{
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) != 0) {
        *reason = u"no peer credentials: "_s + errnoText(errno);
        return std::nullopt;
    }
    if (cred.pid <= 0) {
        *reason = u"the peer has no process id in this namespace"_s;
        return std::nullopt;
    }
    const int pidfd = peerPidfd(socketFd, cred.pid);
    if (pidfd < 0) {
        *reason = u"the peer process is gone"_s;
        return std::nullopt;
    }

    const QByteArray exeLink = "/proc/" + QByteArray::number(cred.pid) + "/exe";
    char target[4096];
    const ssize_t n = ::readlink(exeLink.constData(), target, sizeof target);
    struct stat running {};
    struct stat named {};
    const bool read = n > 0 && size_t(n) < sizeof target && ::stat(exeLink.constData(), &running) == 0;
    const QByteArray exePath = read ? QByteArray(target, n) : QByteArray();
    // The path must still name the very file the process runs (not a deleted or replaced one).
    const bool same = read && ::lstat(exePath.constData(), &named) == 0 && S_ISREG(named.st_mode) &&
                      named.st_dev == running.st_dev && named.st_ino == running.st_ino;
    // Only now is the pid known to have stayed with the same process throughout.
    const bool alive = ::pidfd_send_signal(pidfd, 0, nullptr, 0) == 0;
    ::close(pidfd);

    if (!alive) {
        *reason = u"the peer process exited during the check"_s;
        return std::nullopt;
    }
    if (!read) {
        *reason = u"the peer's executable cannot be read"_s;
        return std::nullopt;
    }
    if (!same) {
        *reason = u"the peer's executable was replaced or deleted"_s;
        return std::nullopt;
    }
    return Peer{cred.pid, cred.uid, QFile::decodeName(exePath)};
}

std::optional<ClientVerifierLinux::Requirement> ClientVerifierLinux::parseRequirement(const QString& text)
{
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
    if (QFileInfo(executable).fileName() != u"Quillar")
        return u"%1 is not the application's executable"_s.arg(executable);

    const QString infoPlist = *bundle + u"/Contents/Info.plist"_s;
    const auto info = files.propertyList(infoPlist);
    if (!info)
        return u"%1 cannot be read"_s.arg(infoPlist);
    if (info->value(u"CFBundleIdentifier"_s).toString() != requirement.identifier)
        return u"%1 does not carry the identifier %2"_s.arg(infoPlist, requirement.identifier);
    if (info->value(u"QuillarTeamIdentifier"_s).toString() != requirement.team)
        return u"%1 does not carry the team %2"_s.arg(infoPlist, requirement.team);

    for (const QString& file : {executable, infoPlist}) {
        const auto st = files.lstat(file);
        if (!st || !S_ISREG(st->st_mode))
            return u"%1 is not a plain file"_s.arg(file);
        if (!ownedByRootAndClosed(*st))
            return u"%1 is not owned by root or is writable by others"_s.arg(file);
    }
    // Every folder above the executable; the Info.plist's folders are among them.
    QString folder = executable;
    while (folder.size() > 1) {
        folder = folder.left(std::max<qsizetype>(folder.lastIndexOf(u'/'), 1));
        const auto st = files.lstat(folder);
        if (!st || !S_ISDIR(st->st_mode))
            return u"%1 is not a plain folder"_s.arg(folder);
        if (!ownedByRootAndClosed(*st))
            return u"%1 is not owned by root or is writable by others"_s.arg(folder);
    }
    return {};
}

ClientVerdict ClientVerifierLinux::verify(int socketFd) const
{
    ClientVerdict verdict;
    ucred cred{};
    socklen_t length = sizeof cred;
    if (::getsockopt(socketFd, SOL_SOCKET, SO_PEERCRED, &cred, &length) == 0)
        verdict.pid = cred.pid;

    QString reason;
    const auto peer = identifyPeer(socketFd, &reason);
    if (!peer) {
        verdict.reason = reason;
        return verdict;
    }
    if (m_executable) {
        verdict.trusted = peer->executable == *m_executable && peer->uid == m_uid;
        if (!verdict.trusted)
            verdict.reason = u"%1 (uid %2) is not the accepted client"_s.arg(peer->executable).arg(peer->uid);
        return verdict;
    }
    if (!m_requirement) {
        verdict.reason = u"the client requirement cannot be read"_s;
        return verdict;
    }
    verdict.reason = checkBundle(peer->executable, *m_requirement, FileFacts());
    verdict.trusted = verdict.reason.isEmpty();
    return verdict;
}

} // namespace quillar
