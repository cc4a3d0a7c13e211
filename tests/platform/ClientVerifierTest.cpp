#include <gtest/gtest.h>

#include <map>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "platform/linux/ClientVerifierLinux.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

QString ownExecutable()
{
    return QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
}

// A described file tree: every path that exists, with owner, mode and type, and the property lists.
class DescribedFiles : public ClientVerifierLinux::FileFacts {
public:
    void folder(const QString& path, uid_t uid = 0, mode_t mode = 0755) { add(path, S_IFDIR | mode, uid); }
    void file(const QString& path, uid_t uid = 0, mode_t mode = 0755) { add(path, S_IFREG | mode, uid); }
    void link(const QString& path) { add(path, S_IFLNK | 0777, 0); }
    void plist(const QString& path, QVariantMap values) { m_plists[path] = std::move(values); }
    void unreadablePlist(const QString& path) { m_plists.erase(path); }

    std::optional<struct stat> lstat(const QString& path) const override
    {
        const auto it = m_stats.find(path);
        return it == m_stats.end() ? std::nullopt : std::optional<struct stat>(it->second);
    }
    std::optional<QVariantMap> propertyList(const QString& path) const override
    {
        const auto it = m_plists.find(path);
        return it == m_plists.end() ? std::nullopt : std::optional<QVariantMap>(it->second);
    }

private:
    void add(const QString& path, mode_t mode, uid_t uid)
    {
        struct stat st {};
        st.st_mode = mode;
        st.st_uid = uid;
        m_stats[path] = st;
    }
    std::map<QString, struct stat> m_stats;
    std::map<QString, QVariantMap> m_plists;
};

const QString kExe = u"/opt/Quillar.app/Contents/MacOS/Quillar"_s;
const QString kInfo = u"/opt/Quillar.app/Contents/Info.plist"_s;

// The installed application as it must be: everything root's and closed to others.
DescribedFiles goodBundle()
{
    DescribedFiles files;
    for (const QString& f : {u"/"_s, u"/opt"_s, u"/opt/Quillar.app"_s, u"/opt/Quillar.app/Contents"_s,
                             u"/opt/Quillar.app/Contents/MacOS"_s})
        files.folder(f);
    files.file(kExe);
    files.file(kInfo, 0, 0644);
    files.plist(kInfo,
                {{u"CFBundleIdentifier"_s, u"io.corvastell.quillar"_s}, {u"QuillarTeamIdentifier"_s, u"K3VRP9D2WN"_s}});
    return files;
}

ClientVerifierLinux::Requirement productRequirement()
{
    return ClientVerifierLinux::parseRequirement(ClientVerifier::clientRequirement()).value();
}

} // namespace

TEST(ClientVerifier, TheRequirementNamesTheApplicationAndTheTeam)
{
    EXPECT_EQ(ClientVerifier::clientRequirement(),
              u"identifier \"io.corvastell.quillar\" and anchor apple generic and certificate leaf[subject.OU] = "
              u"\"K3VRP9D2WN\""_s);
    const auto requirement = ClientVerifierLinux::parseRequirement(ClientVerifier::clientRequirement());
    ASSERT_TRUE(requirement);
    EXPECT_EQ(requirement->identifier, u"io.corvastell.quillar"_s);
    EXPECT_EQ(requirement->team, u"K3VRP9D2WN"_s);

    // Anything else cannot be read, and a verifier built from it trusts nobody.
    for (const QString& text :
         {u""_s, u"identifier \"io.corvastell.quillar\""_s,
          u"identifier \"x\" and certificate leaf[subject.OU] = \"T\""_s,
          u"identifier \"x\" and anchor apple generic and certificate leaf[subject.OU] = \"T\" or "
          u"anchor apple"_s})
        EXPECT_FALSE(ClientVerifierLinux::parseRequirement(text)) << text.toStdString();
}

TEST(ClientVerifier, TheBundleMustCarryTheIdentityAndBeRootsAlone)
{
    EXPECT_EQ(ClientVerifierLinux::checkBundle(kExe, productRequirement(), goodBundle()), u""_s);

    struct Case {
        const char* what;
        QString executable;
        std::function<void(DescribedFiles&)> change;
    };
    const Case cases[] = {
        {"another bundle identifier", kExe,
         [](DescribedFiles& f) {
             f.plist(kInfo, {{u"CFBundleIdentifier"_s, u"io.corvastell.other"_s},
                             {u"QuillarTeamIdentifier"_s, u"K3VRP9D2WN"_s}});
         }},
        {"another team", kExe,
         [](DescribedFiles& f) {
             f.plist(kInfo, {{u"CFBundleIdentifier"_s, u"io.corvastell.quillar"_s},
                             {u"QuillarTeamIdentifier"_s, u"AAAAAAAAAA"_s}});
         }},
        {"unreadable Info.plist", kExe, [](DescribedFiles& f) { f.unreadablePlist(kInfo); }},
        {"another executable in the bundle", u"/opt/Quillar.app/Contents/MacOS/io.corvastell.quillar.helper"_s,
         [](DescribedFiles& f) { f.file(u"/opt/Quillar.app/Contents/MacOS/io.corvastell.quillar.helper"_s); }},
        {"not in a bundle", u"/usr/bin/Quillar"_s, [](DescribedFiles& f) { f.file(u"/usr/bin/Quillar"_s); }},
        {"executable owned by a user", kExe, [](DescribedFiles& f) { f.file(kExe, 1000); }},
        {"executable writable by its group", kExe, [](DescribedFiles& f) { f.file(kExe, 0, 0775); }},
        {"Info.plist writable by others", kExe, [](DescribedFiles& f) { f.file(kInfo, 0, 0646); }},
        {"Info.plist is a link", kExe, [](DescribedFiles& f) { f.link(kInfo); }},
        {"a folder above open to everyone", kExe, [](DescribedFiles& f) { f.folder(u"/opt"_s, 0, 01777); }},
        {"a folder above owned by a user", kExe, [](DescribedFiles& f) { f.folder(u"/opt/Quillar.app"_s, 1000); }},
        {"the MacOS folder is a link", kExe, [](DescribedFiles& f) { f.link(u"/opt/Quillar.app/Contents/MacOS"_s); }},
        {"the root folder writable by its group", kExe, [](DescribedFiles& f) { f.folder(u"/"_s, 0, 0775); }},
    };
    for (const Case& c : cases) {
        DescribedFiles files = goodBundle();
        c.change(files);
        EXPECT_NE(ClientVerifierLinux::checkBundle(c.executable, productRequirement(), files), u""_s) << c.what;
    }
}

TEST(ClientVerifier, ThePeerIsKnownByItsProcess)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    QString reason;
    const auto peer = ClientVerifierLinux::identifyPeer(pair[0], &reason);
    ASSERT_TRUE(peer) << reason.toStdString();
    EXPECT_EQ(peer->pid, ::getpid());
    EXPECT_EQ(peer->uid, ::getuid());
    EXPECT_EQ(peer->executable, ownExecutable());

    EXPECT_TRUE(ClientVerifierLinux::forExecutable(ownExecutable(), ::getuid())->verify(pair[0]).trusted);
    const auto otherUser = ClientVerifierLinux::forExecutable(ownExecutable(), ::getuid() + 1)->verify(pair[0]);
    EXPECT_FALSE(otherUser.trusted);
    EXPECT_EQ(otherUser.pid, ::getpid());
    EXPECT_FALSE(ClientVerifierLinux::forExecutable(u"/bin/true"_s, ::getuid())->verify(pair[0]).trusted);
    // The product's own check refuses this test: it is no application bundle's executable.
    const auto product = ClientVerifierLinux::forRequirement(ClientVerifier::clientRequirement())->verify(pair[0]);
    EXPECT_FALSE(product.trusted);
    EXPECT_TRUE(product.reason.contains(u"bundle"_s)) << product.reason.toStdString();
    // An unreadable requirement trusts nobody, not even an otherwise fine peer.
    EXPECT_FALSE(ClientVerifierLinux::forRequirement(u"anything"_s)->verify(pair[0]).trusted);
    ::close(pair[0]);
    ::close(pair[1]);
}

TEST(ClientVerifier, APeerThatHasExitedIsNeverTrusted)
{
    // The client connects and exits before the check; its pid may belong to anyone by then.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(u"s"_s));
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);

    QString reason;
    EXPECT_FALSE(ClientVerifierLinux::identifyPeer(fd, &reason));
    EXPECT_FALSE(reason.isEmpty());
    // Even a verifier that would accept this very executable refuses the departed peer.
    const auto verdict = ClientVerifierLinux::forExecutable(ownExecutable(), ::getuid())->verify(fd);
    EXPECT_FALSE(verdict.trusted);
    ::close(fd);
    ::close(listener);
}
