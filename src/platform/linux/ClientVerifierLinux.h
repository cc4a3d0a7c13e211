#pragma once

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

#include <QString>
#include <QVariantMap>

#include "platform/ClientVerifier.h"

namespace quillar {

// The client check on Linux. The peer is known by a pidfd (SO_PEERPIDFD, else SO_PEERCRED and
// pidfd_open), its executable read from /proc and confirmed afterwards to belong to a process that
// is still alive, so a recycled process id can never pass for the client. There is no fallback to a
// bare process id. The requirement then maps to files: the executable must be Contents/MacOS/Quillar
// of a bundle whose Info.plist holds the required identifier and team (key QuillarTeamIdentifier),
// and the executable, that Info.plist and every folder above them must be owned by root and not
// writable by group or others, so only root can have put them there (the "anchor").
class ClientVerifierLinux final : public ClientVerifier {
public:
    struct Requirement {
        QString identifier;
        QString team;
    };

    struct Peer {
        pid_t pid = 0;
        uid_t uid = 0;
        QString executable;
    };

    // Facts about files, so that the bundle check can be tried on a described tree.
    class FileFacts {
    public:
        virtual ~FileFacts() = default;
        virtual std::optional<struct stat> lstat(const QString& path) const;
        virtual std::optional<QVariantMap> propertyList(const QString& path) const;
    };

    // Accepts the application that satisfies the requirement; a requirement that cannot be read
    // accepts nobody.
    static std::shared_ptr<ClientVerifierLinux> forRequirement(const QString& requirement);
    // Accepts exactly one executable run by one user (tests and development only).
    static std::shared_ptr<ClientVerifierLinux> forExecutable(const QString& executablePath, uid_t uid);

    ClientVerdict verify(int socketFd) const override;

    // Who is at the other end of the socket; nothing (with the reason) when it cannot be told for sure.
    static std::optional<Peer> identifyPeer(int socketFd, QString* reason);
    // Reads the requirement form identifier "X" and anchor apple generic and
    // certificate leaf[subject.OU] = "Y"; nothing for any other text.
    static std::optional<Requirement> parseRequirement(const QString& text);
    // Empty when the executable satisfies the requirement, else why not.
    static QString checkBundle(const QString& executable, const Requirement& requirement, const FileFacts& files);

private:
    ClientVerifierLinux() = default;

    std::optional<Requirement> m_requirement;
    std::optional<QString> m_executable;
    uid_t m_uid = 0;
};

} // namespace quillar
