#pragma once

#include <memory>
#include <optional>

#include <sys/stat.h>
#include <sys/types.h>

#include <QString>
#include <QVariantMap>

#include "platform/ClientVerifier.h"

namespace quillar {

// The client check on Linux, the second layer beside the helper's authority. The requirement maps
// to files: the peer's executable must be Contents/MacOS/Quillar of a bundle whose Info.plist holds
// the required identifier and team (key QuillarTeamIdentifier), and the executable, that Info.plist
// and every folder above them must be owned by root and not writable by group or others, so only
// root can have put them there (the "anchor"). All of that is checked with lstat before anything in
// the bundle is opened; Info.plist is then opened without following a link and without blocking,
// must be the file that was checked, and is read up to a small cap before it is parsed.
class ClientVerifierLinux final : public ClientVerifier {
public:
    struct Requirement {
        QString identifier;
        QString team;
    };

    // The most of Info.plist that is read; a larger file is refused.
    static constexpr qint64 kMaxInfoPlistBytes = 64 * 1024;

    // Facts about files, so that the bundle check can be tried on a described tree.
    class FileFacts {
    public:
        virtual ~FileFacts() = default;
        virtual std::optional<struct stat> lstat(const QString& path) const;
        // The dictionary in the property list at path, which lstat described as `checked`: opened
        // with O_NOFOLLOW | O_NONBLOCK, and read only when the open file is still that regular,
        // root-owned file of at most kMaxInfoPlistBytes. Nothing (with *why) otherwise.
        virtual std::optional<QVariantMap> propertyList(const QString& path, const struct stat& checked,
                                                        QString* why) const;
    };

    // Accepts the application that satisfies the requirement; a requirement that cannot be read
    // accepts nobody.
    static std::shared_ptr<ClientVerifierLinux> forRequirement(const QString& requirement);
    // Accepts exactly one executable run by one user (tests and development only).
    static std::shared_ptr<ClientVerifierLinux> forExecutable(const QString& executablePath, uid_t uid);

    ClientVerdict verify(const PeerProcess& peer) const override;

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
