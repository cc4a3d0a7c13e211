/*
 * Tests the Linux client check done before a connection is served. checkBundle asks a FileFacts
 * for lstat results and property lists: DescribedFiles supplies a made-up tree for the table
 * cases, and ScratchBundle reads real files and can replace Info.plist straight after it has been
 * checked. Other tests identify the peer of a real socket with PeerProcess::identify and hand it
 * to verifiers built from an executable and uid, or from the requirement text, including a peer
 * that has already exited.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QFileInfo>
#include <QDir>
#include <QTemporaryDir>

#include "platform/PeerProcess.h"
#include "platform/linux/ClientVerifierLinux.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// The executable of this test process, read through the /proc/self/exe link, so it works only
// where /proc is mounted.
QString ownExecutable()
{
    return QFileInfo(u"/proc/self/exe"_s).symLinkTarget();
}

// A described file tree: every path that exists, with owner, mode and type, and the property lists.
class DescribedFiles : public ClientVerifierLinux::FileFacts {
public:
    // Folders and files default to root's ownership with mode 0755, the shape goodBundle needs.
    void folder(const QString& path, uid_t uid = 0, mode_t mode = 0755) { add(path, S_IFDIR | mode, uid); }
    void file(const QString& path, uid_t uid = 0, mode_t mode = 0755) { add(path, S_IFREG | mode, uid); }
    // A link is described only by its lstat, so a check that uses lstat sees the link itself and
    // never its target.
    void link(const QString& path) { add(path, S_IFLNK | 0777, 0); }
    void plist(const QString& path, QVariantMap values) { m_plists[path] = std::move(values); }
    // The path keeps its lstat entry, so the file still exists but propertyList gives nullopt for
    // it.
    void unreadablePlist(const QString& path) { m_plists.erase(path); }

    // Looks the path up exactly as given, with no normalisation; a path never added reads as
    // absent.
    std::optional<struct stat> lstat(const QString& path) const override
    {
        const auto it = m_stats.find(path);
        return it == m_stats.end() ? std::nullopt : std::optional<struct stat>(it->second);
    }
    // Ignores the stat and leaves the error text untouched, so refusals in these tests come from
    // the property-list contents alone.
    std::optional<QVariantMap> propertyList(const QString& path, const struct stat&, QString*) const override
    {
        const auto it = m_plists.find(path);
        return it == m_plists.end() ? std::nullopt : std::optional<QVariantMap>(it->second);
    }

private:
    // Replaces any earlier entry for the path, which is how a case changes one entry of
    // goodBundle.
    void add(const QString& path, mode_t mode, uid_t uid)
    {
        // Zero-initialised, so every field other than the mode and the owner is 0.
        struct stat st {};
        st.st_mode = mode;
        st.st_uid = uid;
        m_stats[path] = st;
    }
    std::map<QString, struct stat> m_stats;
    std::map<QString, QVariantMap> m_plists;
};

// The executable and Info.plist paths of the described bundle; both sit under /opt/Quillar.app.
const QString kExe = u"/opt/Quillar.app/Contents/MacOS/Quillar"_s;
const QString kInfo = u"/opt/Quillar.app/Contents/Info.plist"_s;

// The installed application as it must be: everything root's and closed to others.
DescribedFiles goodBundle()
{
    // Every folder from / down to Contents/MacOS is described as root's with mode 0755, so each
    // case below spoils exactly one thing.
    DescribedFiles files;
    for (const QString& f : {u"/"_s, u"/opt"_s, u"/opt/Quillar.app"_s, u"/opt/Quillar.app/Contents"_s,
                             u"/opt/Quillar.app/Contents/MacOS"_s})
        files.folder(f);
    files.file(kExe);
    // Info.plist is 0644: root may write it but neither its group nor others can.
    files.file(kInfo, 0, 0644);
    // The identifier and team match the product requirement parsed by productRequirement.
    files.plist(kInfo,
                {{u"CFBundleIdentifier"_s, u"io.corvastell.quillar"_s}, {u"QuillarTeamIdentifier"_s, u"K3VRP9D2WN"_s}});
    return files;
}

// value() throws if the product's own requirement cannot be parsed, failing every test that uses
// it.
ClientVerifierLinux::Requirement productRequirement()
{
    return ClientVerifierLinux::parseRequirement(ClientVerifier::clientRequirement()).value();
}

} // namespace

// parseRequirement accepts only the full shape of the product's requirement: identifier, anchor
// and team clauses joined by "and", with nothing after them.
TEST(ClientVerifier, TheRequirementNamesTheApplicationAndTheTeam)
{
    EXPECT_EQ(ClientVerifier::clientRequirement(),
              u"identifier \"io.corvastell.quillar\" and anchor apple generic and certificate leaf[subject.OU] = "
              u"\"K3VRP9D2WN\""_s);
    // The identifier and team are taken from the quoted values in the text.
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

// checkBundle gives an empty string for a bundle it accepts and a non-empty reason otherwise.
TEST(ClientVerifier, TheBundleMustCarryTheIdentityAndBeRootsAlone)
{
    EXPECT_EQ(ClientVerifierLinux::checkBundle(kExe, productRequirement(), goodBundle()), u""_s);

    // executable is the path checked, and change alters a fresh good bundle before the check.
    struct Case {
        const char* what;
        QString executable;
        std::function<void(DescribedFiles&)> change;
    };
    const Case cases[] = {
        {"another bundle identifier", kExe,
         [](DescribedFiles& f) {
             // Only the identifier differs from goodBundle; the team still matches.
             f.plist(kInfo, {{u"CFBundleIdentifier"_s, u"io.corvastell.other"_s},
                             {u"QuillarTeamIdentifier"_s, u"K3VRP9D2WN"_s}});
         }},
        {"another team", kExe,
         [](DescribedFiles& f) {
             // Only the team differs from goodBundle; the identifier still matches.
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
    // Each case starts again from goodBundle, so no change carries over to the next case.
    for (const Case& c : cases) {
        DescribedFiles files = goodBundle();
        c.change(files);
        // Each case only needs to be refused; the wording of the reason is not compared.
        EXPECT_NE(ClientVerifierLinux::checkBundle(c.executable, productRequirement(), files), u""_s) << c.what;
    }
}

// A connected socket pair in this process lets identify report on the test process itself.
TEST(ClientVerifier, ThePeerIsKnownByItsProcess)
{
    int pair[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    QString reason;
    // identify works from one end of the pair, and reason holds why it failed when it returns
    // nothing.
    const auto peer = PeerProcess::identify(pair[0], &reason);
    ASSERT_TRUE(peer) << reason.toStdString();
    EXPECT_EQ(peer->pid(), ::getpid());
    EXPECT_EQ(peer->uid(), ::getuid());
    EXPECT_EQ(peer->executable(), ownExecutable());
    // The start time must match processStartTime for the same pid, which is what ties the
    // identified peer to this process rather than to the pid alone.
    EXPECT_EQ(peer->startTime(), processStartTime(::getpid()));
    EXPECT_TRUE(peer->isAlive());

    // A verifier built from an executable and a uid trusts this peer only when both match: the
    // next two lines change one each.
    EXPECT_TRUE(ClientVerifierLinux::forExecutable(ownExecutable(), ::getuid())->verify(*peer).trusted);
    EXPECT_FALSE(ClientVerifierLinux::forExecutable(ownExecutable(), ::getuid() + 1)->verify(*peer).trusted);
    EXPECT_FALSE(ClientVerifierLinux::forExecutable(u"/bin/true"_s, ::getuid())->verify(*peer).trusted);
    // The product's own check refuses this test: it is no application bundle's executable.
    const auto product = ClientVerifierLinux::forRequirement(ClientVerifier::clientRequirement())->verify(*peer);
    EXPECT_FALSE(product.trusted);
    EXPECT_TRUE(product.reason.contains(u"bundle"_s)) << product.reason.toStdString();
    // An unreadable requirement trusts nobody, not even an otherwise fine peer.
    EXPECT_FALSE(ClientVerifierLinux::forRequirement(u"anything"_s)->verify(*peer).trusted);
    ::close(pair[0]);
    ::close(pair[1]);
}

// The client connects and exits before the connection is accepted, so the socket outlives its
// peer.
TEST(ClientVerifier, APeerThatHasExitedIsNeverIdentified)
{
    // The client connects and exits before the check; its pid may belong to anyone by then.
    QTemporaryDir dir;
    const QByteArray path = QFile::encodeName(dir.filePath(u"s"_s));
    // The listener is bound to a path inside a temporary directory.
    const int listener = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zero-initialised, so the path copied below is followed by a NUL.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    ASSERT_EQ(::listen(listener, 1), 0);

    // The child connects and exits with 0 only if connect succeeded.
    const pid_t child = ::fork();
    if (child == 0) {
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        ::_exit(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 ? 0 : 1);
    }
    ASSERT_GT(child, 0);
    int status = 0;
    // Waiting first makes sure the client has exited before the connection is accepted and
    // checked.
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_EQ(WEXITSTATUS(status), 0);
    // The connection from the exited child was queued by listen, so accept still returns a socket
    // for it.
    const int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    ASSERT_GE(fd, 0);

    QString reason;
    // identify must refuse a peer that is gone and say why.
    EXPECT_FALSE(PeerProcess::identify(fd, &reason));
    EXPECT_FALSE(reason.isEmpty());
    ::close(fd);
    ::close(listener);
}

namespace {

// The real files of a bundle below a scratch folder, whose folders above are described as root's
// alone (a scratch folder lies below the shared /tmp). After Info.plist has been checked with lstat,
// `swap` may replace it, as an attacker racing the check would.
class ScratchBundle : public ClientVerifierLinux::FileFacts {
public:
    // m_base is the scratch folder whose real files are read.
    explicit ScratchBundle(const QString& base) : m_base(base) {}

    // A path outside the scratch folder is answered as a root-owned 0755 folder without touching
    // the disk, so the shared folders above it cannot cause a refusal.
    std::optional<struct stat> lstat(const QString& path) const override
    {
        if (!path.startsWith(m_base + u'/')) {
            struct stat st {};
            st.st_mode = S_IFDIR | 0755;
            return st;
        }
        // Real lstat for paths inside the scratch folder, taken before any swap so the check sees
        // the file as it was.
        const auto st = FileFacts::lstat(path);
        // The swap runs straight after the stat was taken, so whatever checkBundle then opens is
        // no longer the file it just checked.
        if (path.endsWith(u"/Info.plist"_s) && swap)
            swap(path);
        return st;
    }

    // Set per case and cleared afterwards; when empty, lstat changes nothing.
    std::function<void(const QString& infoPlist)> swap;

private:
    QString m_base;
};

// An ASSERT in a void helper returns from the helper only; the test goes on.
void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(bytes);
}

// Matches the product requirement's identifier and team, so an unswapped Info.plist passes.
QByteArray infoPlistText()
{
    return "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
           "<key>CFBundleIdentifier</key><string>io.corvastell.quillar</string>"
           "<key>QuillarTeamIdentifier</key><string>K3VRP9D2WN</string></dict></plist>\n";
}

} // namespace

// The bundle must be root's for checkBundle to accept it, so without root the test is skipped.
TEST(ClientVerifier, InfoPlistIsCheckedBeforeItIsOpenedAndOpenedSafely)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "a bundle owned by root needs root";
    QTemporaryDir dir;
    ::chmod(QFile::encodeName(dir.path()).constData(), 0755);
    const QString base = dir.path();
    const QString contents = base + u"/Quillar.app/Contents"_s;
    QDir().mkpath(contents + u"/MacOS"_s);
    for (const QString& folder : {base + u"/Quillar.app"_s, contents, contents + u"/MacOS"_s})
        ::chmod(QFile::encodeName(folder).constData(), 0755);
    const QString exe = contents + u"/MacOS/Quillar"_s;
    const QString info = contents + u"/Info.plist"_s;
    writeFile(exe, "#!/bin/sh\n");
    ::chmod(QFile::encodeName(exe).constData(), 0755);

    ScratchBundle files(base);
    // Removing first replaces whatever a case left, a FIFO, a link or an oversized file, with a
    // regular root-owned 0644 Info.plist.
    auto restore = [&] {
        QFile::remove(info);
        writeFile(info, infoPlistText());
        ::chmod(QFile::encodeName(info).constData(), 0644);
    };
    restore();
    // The unswapped bundle must pass, or the refusals below would prove nothing.
    EXPECT_EQ(ClientVerifierLinux::checkBundle(exe, productRequirement(), files), u""_s);

    // Well formed and within the size cap: only the nesting is hostile.
    const QByteArray deep = QByteArray("<array>").repeated(4000) + QByteArray("</array>").repeated(4000) + "</plist>";
    const struct {
        const char* what;
        std::function<void(const QString&)> swap;
    } cases[] = {
        // Each would block, grow or crash a helper that opened or parsed first.
        {"a FIFO swapped in after the check",
         [](const QString& p) {
             QFile::remove(p);
             ::mkfifo(QFile::encodeName(p).constData(), 0644);
         }},
        {"a link to /dev/zero swapped in after the check",
         [](const QString& p) {
             QFile::remove(p);
             QFile::link(u"/dev/zero"_s, p);
         }},
        {"another file swapped in after the check",
         [](const QString& p) {
             writeFile(p + u".new"_s, infoPlistText());
             ::rename(QFile::encodeName(p + u".new"_s).constData(), QFile::encodeName(p).constData());
         }},
        {"a file over the size cap",
         [](const QString& p) { writeFile(p, infoPlistText() + QByteArray(70 * 1024, ' ')); }},
        {"a deeply nested property list",
         [deep](const QString& p) { writeFile(p, "<?xml version=\"1.0\"?><plist version=\"1.0\">" + deep); }},
    };
    // Each case must give a "cannot be read" reason for Info.plist within five seconds, so a FIFO
    // that blocks on open or a link to an endless file fails by time.
    for (const auto& c : cases) {
        restore();
        files.swap = c.swap;
        const auto started = std::chrono::steady_clock::now();
        const QString verdict = ClientVerifierLinux::checkBundle(exe, productRequirement(), files);
        EXPECT_TRUE(verdict.startsWith(info + u" cannot be read: "_s)) << c.what << ": " << verdict.toStdString();
        EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5)) << c.what;
        // Cleared so the check after the loop sees the file as it lies.
        files.swap = nullptr;
    }

    // A bundle that is not root's alone is refused before anything in it is opened.
    restore();
    QFile::remove(info);
    // A FIFO in place of Info.plist would block anything that opened it.
    ASSERT_EQ(::mkfifo(QFile::encodeName(info).constData(), 0644), 0);
    ::chown(QFile::encodeName(base + u"/Quillar.app"_s).constData(), 65534, 65534);
    EXPECT_EQ(ClientVerifierLinux::checkBundle(exe, productRequirement(), files),
              base + u"/Quillar.app is not owned by root or is writable by others"_s);
}
