#include "support/FixtureMacSecurity.h"

#include <QFile>

#include "support/FakeTools.h"
#include "support/FixtureFiles.h"
#include "support/FixtureMac.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

namespace {

void writeWithMode(const QString& path, const QByteArray& content, QFile::Permissions permissions)
{
    writeContent(path, content);
    QFile::setPermissions(path, permissions);
}

constexpr QFile::Permissions kPrivate = QFile::ReadOwner | QFile::WriteOwner;
constexpr QFile::Permissions kShared = kPrivate | QFile::ReadGroup | QFile::ReadOther;

} // namespace

void addSecurityFixture(FixtureMac& mac)
{
    const QString h = mac.home();
    const QString r = mac.systemRoot();

    // The overview's tools: FileVault and the protections on, automatic security responses off, Remote
    // Login on, the other sharing services off.
    mac.tool(u"/usr/bin/fdesetup"_s).when({u"status"_s}).prints("FileVault is On.\n");
    mac.tool(u"/usr/bin/csrutil"_s).when({u"status"_s}).prints("System Integrity Protection status: enabled.\n");
    mac.tool(u"/usr/sbin/spctl"_s).when({u"--status"_s}).prints("assessments enabled\n");
    mac.tool(u"/usr/libexec/ApplicationFirewall/socketfilterfw"_s)
        .when({u"--getglobalstate"_s})
        .prints("Firewall is enabled. (State = 1)\n")
        .when({u"--getstealthmode"_s})
        .prints("Firewall stealth mode is off\n");
    const QString loginWindow = u"/Library/Preferences/com.apple.loginwindow"_s;
    const QString softwareUpdate = u"/Library/Preferences/com.apple.SoftwareUpdate"_s;
    mac.tool(u"/usr/bin/defaults"_s)
        .when({u"read"_s, loginWindow, u"autoLoginUser"_s})
        .printsError("The domain/default pair of (/Library/Preferences/com.apple.loginwindow, autoLoginUser) does "
                     "not exist\n")
        .exitsWith(1)
        .when({u"read"_s, loginWindow, u"GuestEnabled"_s})
        .prints("0\n")
        .when({u"read"_s, softwareUpdate, u"AutomaticCheckEnabled"_s})
        .prints("1\n")
        .when({u"read"_s, softwareUpdate, u"CriticalUpdateInstall"_s})
        .prints("0\n");
    mac.tool(u"/bin/launchctl"_s)
        .when({u"print-disabled"_s, u"system"_s})
        .prints("disabled services = {\n\t\"com.openssh.sshd\" => enabled\n"
                "\t\"com.apple.screensharing\" => disabled\n}\n");
    mac.tool(u"/usr/bin/sw_vers"_s).when({u"-productVersion"_s}).prints("14.4.1\n");

    // An SSH folder open to everyone with a private key readable by others; the public key and the
    // config are in order.
    const QString ssh = h + u"/.ssh"_s;
    writeWithMode(ssh + u"/id_ed25519"_s, "private key\n", kShared);
    writeWithMode(ssh + u"/id_ed25519.pub"_s, "ssh-ed25519 AAAA me@mac\n", kShared);
    writeWithMode(ssh + u"/config"_s, "Host *\n", kPrivate);
    QFile::setPermissions(ssh, kShared | QFile::ExeOwner | QFile::ExeGroup | QFile::ExeOther);

    // Credentials: AWS keys kept private, an npm token readable by others, a project's .env.
    writeWithMode(h + u"/.aws/credentials"_s, "[default]\naws_access_key_id = AKIAEXAMPLE\n", kPrivate);
    writeWithMode(h + u"/.npmrc"_s, "//registry.npmjs.org/:_authToken=npm_example\n", kShared);
    writeWithMode(h + u"/projects/site/.env"_s, "SECRET=example\n", kPrivate);

    // GnuPG from Homebrew with one secret key. Like gpg, the fake makes its folder and an empty keyring
    // where it finds none and writes its trust database unless the trust model needs none.
    writeWithMode(h + u"/.gnupg/pubring.kbx"_s, "keybox\n", kPrivate);
    writeWithMode(h + u"/.gnupg/trustdb.gpg"_s, "trust\n", kPrivate);
    mac.tool(u"/opt/homebrew/bin/gpg"_s)
        .when({u"--list-secret-keys"_s})
        .runs(uR"(g="${GNUPGHOME:-$HOME/.gnupg}"
[ -d "$g" ] || { mkdir -m 700 "$g"; echo "gpg: directory '$g' created" >&2; }
[ -f "$g/pubring.kbx" ] || { : > "$g/pubring.kbx"; echo "gpg: keybox '$g/pubring.kbx' created" >&2; }
case " $* " in *" --trust-model always "*) ;; *) echo checked >> "$g/trustdb.gpg" ;; esac)"_s)
        .prints("sec:u:255:22:1A2B3C4D5E6F7A8B:1700000000:::u:::scESC:::+:::ed25519:::0:\n"
                "fpr:::::::::0123456789ABCDEF01231A2B3C4D5E6F7A8B:\n"
                "uid:u::::1700000000::HASH::Test User <test@example.com>::::::::::0:\n"
                "ssb:u:255:18:9F8E7D6C5B4A3921:1700000000::::::e:::+:::cv25519::\n");

    // Gatekeeper: Editor is notarized, Notes is rejected, Tool carries no signature.
    writeContent(r + u"/Applications/Tool.app/Contents/MacOS/Tool"_s, QByteArray());
    const QStringList assess = {u"-a"_s, u"-t"_s, u"exec"_s, u"-vv"_s};
    mac.tool(u"/usr/sbin/spctl"_s)
        .when(assess + QStringList{u"/Applications/Editor.app"_s})
        .printsError("/Applications/Editor.app: accepted\nsource=Notarized Developer ID\n")
        .when(assess + QStringList{u"/Applications/Notes.app"_s})
        .printsError("/Applications/Notes.app: rejected\nsource=Unnotarized Developer ID\n")
        .exitsWith(3)
        .when(assess + QStringList{u"/Applications/Tool.app"_s})
        .printsError("/Applications/Tool.app: code object is not signed at all\n")
        .exitsWith(3);
}

} // namespace quillar::test
