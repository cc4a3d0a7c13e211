/*
 * Tests ServiceManagerSystemd against a fake application bundle inside a temporary folder. A shell
 * script stands in for systemctl: it logs each call's arguments and maintains the
 * sockets.target.wants link that status checks look at. SetUp writes the plist, the socket and
 * service unit templates and the helper executable, then installs a FakeBundle as the shared
 * bundle. manager() points a manager at the temporary units folder and the fake systemctl. asRoot
 * runs each root script as the current user and counts it. The tests cover status transitions, the
 * exact systemctl sequences, failure messages, the root-ownership check and escaping of ExecStart
 * paths.
 */
#include <gtest/gtest.h>

#include <QDir>
#include <QFile>
#include <QTemporaryDir>

#include "core/shell/ShellRunner.h"
#include "ipc/QuillarHelperProtocol.h"
#include "platform/fake/FakeBundle.h"
#include "platform/linux/ServiceManagerSystemd.h"
#include "support/QtPrinters.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using Status = ServiceManager::Status;

namespace {

const QString kPlist = u"io.corvastell.quillar.helper.plist"_s;

// Parent folders are made first. Because this function returns void, ASSERT_TRUE can abort it on
// an open failure. The owner execute bit is needed for the helper and for the fake systemctl,
// which are run directly.
void writeFile(const QString& path, const QByteArray& bytes, bool executable = false)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    ASSERT_TRUE(file.open(QIODevice::WriteOnly)) << path.toStdString();
    file.write(bytes);
    file.close();
    if (executable)
        file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// A missing file yields an empty array, so no log means an empty list of calls.
QByteArray readFile(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A bundle carrying the daemon, a unit folder and a systemctl that logs its calls and keeps the
// sockets.target.wants link as the real one does.
class ServiceManagerSystemdTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The space in "My Apps" forces the bundle path to be escaped when it is written into
        // ExecStart.
        bundle = m_dir.filePath(u"My Apps/Quillar.app"_s);
        units = m_dir.filePath(u"units"_s);
        QDir().mkpath(units);
        writeFile(bundle + u"/Contents/Library/LaunchDaemons/"_s + kPlist,
                  "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict>"
                  "<key>Label</key><string>io.corvastell.quillar.helper</string>"
                  "<key>BundleProgram</key><string>Contents/MacOS/io.corvastell.quillar.helper</string>"
                  "</dict></plist>\n");
        writeFile(bundle + u"/Contents/Library/SystemdUnits/io.corvastell.quillar.helper.socket"_s,
                  "[Socket]\nListenStream=/run/io.corvastell.quillar.helper/helper.sock\n");
        // The placeholder is replaced at registration by the escaped bundle path, as checked in
        // the first test.
        writeFile(bundle + u"/Contents/Library/SystemdUnits/io.corvastell.quillar.helper.service"_s,
                  "[Service]\nExecStart=@QUILLAR_BUNDLE@/Contents/MacOS/io.corvastell.quillar.helper\n");
        writeFile(bundle + u"/Contents/MacOS/io.corvastell.quillar.helper"_s, "#!/bin/sh\n", true);
        // The script appends its arguments to systemctl.log beside itself. For "enable --now
        // unit", $3 is the unit name, which gets a link in the wants folder; "disable" removes
        // that link.
        writeFile(m_dir.filePath(u"systemctl"_s),
                  "#!/bin/sh\n"
                  "echo \"$*\" >> \"$(dirname \"$0\")/systemctl.log\"\n"
                  "wants=" +
                      QFile::encodeName(units) +
                      "/sockets.target.wants\n"
                      "case \"$1\" in\n"
                      "enable) mkdir -p \"$wants\" && ln -sf \"../$3\" \"$wants/$3\" ;;\n"
                      "disable) rm -f \"$wants/$3\" ;;\n"
                      "esac\n",
                  true);
        // The fake's location is the bundle path built above.
        Bundle::setShared(std::make_shared<FakeBundle>(bundle, QVariantMap()));
    }
    // Cleared so that the fixture's bundle does not leak into later tests.
    void TearDown() override { Bundle::setShared(nullptr); }

    ServiceManagerSystemd manager(bool requireRootOwnedBundle = false)
    {
        // The third field, when true, demands a bundle only root can change. It is off by default
        // because the temporary folder belongs to the test user.
        return ServiceManagerSystemd({units, m_dir.filePath(u"systemctl"_s), requireRootOwnedBundle});
    }
    QStringList systemctlCalls() const
    {
        // The log holds one line per call. SkipEmptyParts drops the empty entry after the final
        // newline.
        return QString::fromUtf8(readFile(m_dir.filePath(u"systemctl.log"_s))).split(u'\n', Qt::SkipEmptyParts);
    }

    // Runs root scripts as the test's own user, counting them.
    ServiceManager::RootScript asRoot = [this](const QString& script) -> std::optional<QString> {
        ++rootScripts;
        // The script is fed on stdin via -s. Exit code 0 means success; otherwise the failure
        // description becomes the caller's error.
        const ShellResult r = ShellRunner::run(u"/bin/sh"_s, {u"-s"_s}, ShellRunner::Timeout(30), script);
        if (r.exitCode == 0)
            return std::nullopt;
        return r.failureDescription();
    };
    int rootScripts = 0;
    QString bundle;
    QString units;

private:
    QTemporaryDir m_dir;
};

} // namespace

TEST_F(ServiceManagerSystemdTest, RegisteringInstallsAndEnablesTheUnitsAndUnregisteringRemovesThem)
{
    ServiceManagerSystemd systemd = manager();
    EXPECT_EQ(systemd.status(kPlist), Status::NotRegistered);

    EXPECT_EQ(systemd.registerDaemon(kPlist, asRoot), std::nullopt);
    // A single root script covers installing, reloading and enabling.
    EXPECT_EQ(rootScripts, 1);
    EXPECT_EQ(systemd.status(kPlist), Status::Enabled);
    EXPECT_EQ(systemctlCalls(),
              (QStringList{u"daemon-reload"_s, u"enable --now io.corvastell.quillar.helper.socket"_s}));
    // The bundle's path is filled in, written so that systemd reads the space back.
    EXPECT_EQ(readFile(units + u"/io.corvastell.quillar.helper.service"_s),
              "[Service]\nExecStart=" + ServiceManagerSystemd::escapeForUnit(bundle).toUtf8() +
                  "/Contents/MacOS/io.corvastell.quillar.helper\n");
    EXPECT_TRUE(ServiceManagerSystemd::escapeForUnit(bundle).contains(u"My\\x20Apps"_s));

    // Installed but not enabled: waiting for approval.
    QFile::remove(units + u"/sockets.target.wants/io.corvastell.quillar.helper.socket"_s);
    // Unit files present but the wants link gone gives RequiresApproval.
    EXPECT_EQ(systemd.status(kPlist), Status::RequiresApproval);

    // Units that run another copy of the application do not count as this one's.
    writeFile(units + u"/io.corvastell.quillar.helper.service"_s,
              "[Service]\nExecStart=/elsewhere/Quillar.app/Contents/MacOS/io.corvastell.quillar.helper\n");
    // Status compares ExecStart with this bundle's path, so units from elsewhere read as not
    // registered.
    EXPECT_EQ(systemd.status(kPlist), Status::NotRegistered);

    EXPECT_EQ(systemd.unregisterDaemon(kPlist, asRoot), std::nullopt);
    EXPECT_EQ(rootScripts, 2);
    // mid(2) skips the two calls made during registration.
    EXPECT_EQ(systemctlCalls().mid(2),
              (QStringList{u"disable --now io.corvastell.quillar.helper.socket"_s,
                           u"stop io.corvastell.quillar.helper.service"_s, u"daemon-reload"_s}));
    EXPECT_TRUE(QDir(units).entryList(QDir::Files).isEmpty());
    EXPECT_EQ(systemd.status(kPlist), Status::NotRegistered);

    // Nothing installed: nothing to ask an administrator for.
    EXPECT_EQ(systemd.unregisterDaemon(kPlist, asRoot), std::nullopt);
    // The count is unchanged, so no root script ran when nothing was installed.
    EXPECT_EQ(rootScripts, 2);
}

TEST_F(ServiceManagerSystemdTest, ABundleWithoutTheDaemonReportsItNotFound)
{
    const QString contents = bundle + u"/Contents"_s;
    // Removals accumulate across rounds; later rounds also lack the files removed earlier.
    const QString cases[] = {
        contents + u"/Library/SystemdUnits/io.corvastell.quillar.helper.service"_s,
        contents + u"/Library/SystemdUnits/io.corvastell.quillar.helper.socket"_s,
        contents + u"/Library/LaunchDaemons/"_s + kPlist,
    };
    for (const QString& missing : cases) {
        ASSERT_TRUE(QFile::remove(missing));
        EXPECT_EQ(manager().status(kPlist), Status::NotFound) << missing.toStdString();
        EXPECT_EQ(manager().registerDaemon(kPlist, asRoot), u"The helper is missing from the application bundle."_s);
    }
    Bundle::setShared(std::make_shared<FakeBundle>(std::nullopt, QVariantMap()));
    EXPECT_EQ(manager().status(kPlist), Status::NotFound);
    // A plist name with a parent-folder step is also treated as not found.
    EXPECT_EQ(manager().status(u"../escape.plist"_s), Status::NotFound);
    // None of these failures got as far as a root script.
    EXPECT_EQ(rootScripts, 0);
}

TEST_F(ServiceManagerSystemdTest, AFailedRootScriptIsTheRegistrationsError)
{
    const ServiceManager::RootScript refused = [](const QString&) -> std::optional<QString> {
        return u"Administrator authorization was cancelled."_s;
    };
    EXPECT_EQ(manager().registerDaemon(kPlist, refused), u"Administrator authorization was cancelled."_s);
    // The refused script installed nothing.
    EXPECT_EQ(manager().status(kPlist), Status::NotRegistered);
}

TEST_F(ServiceManagerSystemdTest, OnlyABundleThatOnlyRootCanChangeMayInstallTheHelper)
{
    // The fixture lives in a temporary folder that others may write to (or that is not root's).
    const std::optional<QString> error = manager(/*requireRootOwnedBundle=*/true).registerDaemon(kPlist, asRoot);
    ASSERT_TRUE(error);
    EXPECT_TRUE(error->startsWith(u"The helper can only be installed from a copy of Quillar that only an administrator "
                                  u"can change"_s))
        << error->toStdString();
    EXPECT_EQ(rootScripts, 0);

    // The test expects /usr/bin/env and its parent folders to be writable only by root.
    EXPECT_EQ(ServiceManagerSystemd::firstPathNotOnlyRootWritable(u"/usr/bin/env"_s), std::nullopt);
    EXPECT_TRUE(ServiceManagerSystemd::firstPathNotOnlyRootWritable(bundle));
    // A path that does not exist is reported as itself.
    EXPECT_EQ(ServiceManagerSystemd::firstPathNotOnlyRootWritable(bundle + u"/missing"_s), bundle + u"/missing"_s);
}

TEST(ServiceManagerSystemd, BundlePathsAreEscapedForExecStart)
{
    // Each case pairs an input path with the expected ExecStart text. A space becomes \x20, %
    // becomes %%, $ becomes $$, and the double quote, backslash and semicolon become hex escapes.
    // Non-ASCII letters are left as they are.
    const struct {
        QString path;
        QString written;
    } cases[] = {
        {u"/Applications/Quillar.app"_s, u"/Applications/Quillar.app"_s},
        {u"/home/me/My Apps/Quillar.app"_s, u"/home/me/My\\x20Apps/Quillar.app"_s},
        {u"/home/me/100%/Quillar.app"_s, u"/home/me/100%%/Quillar.app"_s},
        {u"/home/$USER/Quillar.app"_s, u"/home/$$USER/Quillar.app"_s},
        {u"/home/me/a\"b\\c;d/Quillar.app"_s, u"/home/me/a\\x22b\\x5cc\\x3bd/Quillar.app"_s},
        {u"/home/me/Programme/Grüße/Quillar.app"_s, u"/home/me/Programme/Grüße/Quillar.app"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ServiceManagerSystemd::escapeForUnit(c.path), c.written);
}

TEST_F(ServiceManagerSystemdTest, TheBuiltBundleCarriesWhatTheServiceManagerInstalls)
{
    // Runs against the bundle from the build folder named by QUILLAR_BUILD_DIR, so the unit
    // templates that actually ship are what gets checked.
    const QString built = qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app"_s;
    Bundle::setShared(std::make_shared<FakeBundle>(built, QVariantMap()));
    ServiceManagerSystemd systemd = manager();
    EXPECT_EQ(systemd.status(kPlist), Status::NotRegistered);
    ASSERT_EQ(systemd.registerDaemon(kPlist, asRoot), std::nullopt);
    EXPECT_EQ(systemd.status(kPlist), Status::Enabled);

    // The installed service starts this bundle's helper, and the socket is where the broker looks.
    const QString service = QString::fromUtf8(readFile(units + u"/io.corvastell.quillar.helper.service"_s));
    EXPECT_TRUE(service.contains(u"\nExecStart="_s + ServiceManagerSystemd::escapeForUnit(built) +
                                 u"/Contents/MacOS/io.corvastell.quillar.helper\n"_s))
        << service.toStdString();
    EXPECT_FALSE(service.contains(u"@QUILLAR_BUNDLE@"_s));
    const QString socket = QString::fromUtf8(readFile(units + u"/io.corvastell.quillar.helper.socket"_s));
    // The installed socket must listen where the helper protocol's default path says clients
    // connect.
    EXPECT_TRUE(socket.contains(u"\nListenStream="_s + QuillarHelperProtocol::defaultSocketPath() + u'\n'));
}
