// `cmake --install` of this build into a staging folder (DESTDIR), looked at as a distribution and
// a desktop would: where everything lands, the desktop entry and its command, and the helper's
// installation from the installed bundle.

#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

#include "platform/Bundle.h"
#include "platform/ClientVerifier.h"
#include "platform/PlistReader.h"
#include "platform/fake/FakeBundle.h"
#include "platform/linux/ClientVerifierLinux.h"
#include "platform/linux/ServiceManagerSystemd.h"
#include "support/QtPrinters.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

const QString kBundle = u"lib/quillar/Quillar.app"_s;
const QString kHelperPlist = u"io.corvastell.quillar.helper.plist"_s;

struct Finished {
    bool ok = false;
    int exitCode = -1;
    QString output; // standard output and error together
};

Finished runProgram(QProcess& process, const QString& program, const QStringList& arguments,
                    const QByteArray& input = {})
{
    process.setProcessChannelMode(QProcess::MergedChannels);
    process.start(program, arguments);
    if (!process.waitForStarted(10'000))
        return {false, -1, program + u" did not start: "_s + process.errorString()};
    if (!input.isEmpty())
        process.write(input);
    process.closeWriteChannel();
    const bool done = process.waitForFinished(100'000);
    if (!done)
        process.kill();
    return {done && process.exitStatus() == QProcess::NormalExit, process.exitCode(),
            QString::fromLocal8Bit(process.readAll())};
}

// Installs the build into <stage><prefix>, as a packager does, under a umask that would leave
// folders writable by the group if the installation did not set their modes itself.
void install(const QString& stage, const QString& prefix)
{
    ASSERT_TRUE(QDir::isAbsolutePath(stage) && stage.size() > 1) << stage.toStdString();
    const QString build = qEnvironmentVariable("QUILLAR_BUILD_DIR");
    ASSERT_FALSE(build.isEmpty());
    QProcess cmake;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DESTDIR"_s, stage);
    cmake.setProcessEnvironment(environment);
    cmake.setChildProcessModifier([] { ::umask(002); });
    const Finished run =
        runProgram(cmake, QStringLiteral(QUILLAR_CMAKE_COMMAND), {u"--install"_s, build, u"--prefix"_s, prefix});
    ASSERT_TRUE(run.ok && run.exitCode == 0) << run.output.toStdString();
}

// The keys of the [Desktop Entry] group.
QMap<QString, QString> desktopEntry(const QString& path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        return {};
    QMap<QString, QString> keys;
    bool inGroup = false;
    for (const QByteArray& raw : file.readAll().split('\n')) {
        const QString line = QString::fromUtf8(raw).trimmed();
        if (line.startsWith(u'['))
            inGroup = line == u"[Desktop Entry]"_s;
        else if (inGroup && line.contains(u'=') && !line.startsWith(u'#'))
            keys.insert(line.section(u'=', 0, 0).trimmed(), line.section(u'=', 1).trimmed());
    }
    return keys;
}

// The staged tree as the helper would see it installed: the folders above the staging folder stand
// for the system's own (root's, closed to others); below it the real files are read.
class StagedFiles : public ClientVerifierLinux::FileFacts {
public:
    explicit StagedFiles(const QString& stage) : m_stage(stage) {}

    std::optional<struct stat> lstat(const QString& path) const override
    {
        if (path.startsWith(m_stage + u'/'))
            return FileFacts::lstat(path);
        struct stat st {};
        st.st_mode = S_IFDIR | 0755;
        return st;
    }

private:
    QString m_stage;
};

class InstalledLayout : public ::testing::Test {
protected:
    void TearDown() override { Bundle::setShared(nullptr); }
    QString stage() const { return m_stage.path(); }

private:
    QTemporaryDir m_stage;
};

} // namespace

TEST_F(InstalledLayout, EverythingLandsInAFolderOfItsOwnBelowThePrefixWritableByItsOwnerAlone)
{
    // Outside the bundle exactly these; inside it at least these.
    const std::set<QString> besideTheBundle = {
        u"bin/quillar"_s,
        u"share/applications/io.corvastell.quillar.desktop"_s,
        u"share/icons/hicolor/256x256/apps/io.corvastell.quillar.png"_s,
        u"share/polkit-1/actions/io.corvastell.quillar.policy"_s,
        u"share/polkit-1/rules.d/io.corvastell.quillar.rules"_s,
    };
    const QStringList inTheBundle = {
        u"Contents/Info.plist"_s,
        u"Contents/MacOS/Quillar"_s,
        u"Contents/MacOS/io.corvastell.quillar.helper"_s,
        u"Contents/Library/LaunchDaemons/io.corvastell.quillar.helper.plist"_s,
        u"Contents/Library/SystemdUnits/io.corvastell.quillar.helper.socket"_s,
        u"Contents/Library/SystemdUnits/io.corvastell.quillar.helper.service"_s,
        u"Contents/Resources/io.corvastell.quillar.policy"_s,
        u"Contents/Resources/quillar.png"_s,
    };

    // polkit reads its files only below /usr; any other prefix still gets the same layout.
    for (const QString& prefix : {u"/usr"_s, u"/usr/local"_s}) {
        SCOPED_TRACE(prefix.toStdString());
        QTemporaryDir staging;
        ASSERT_NO_FATAL_FAILURE(install(staging.path(), prefix));
        const QString root = staging.path() + prefix;

        // Nothing outside the prefix, nothing loose at its top level.
        std::set<QString> top;
        std::set<QString> outsideTheBundle;
        QDirIterator it(staging.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            if ((root + u'/').startsWith(path + u'/')) {
                EXPECT_TRUE(info.isDir() && !info.isSymLink()) << path.toStdString();
                continue;
            }
            ASSERT_TRUE(path.startsWith(root + u'/')) << path.toStdString() << " lies outside the prefix";
            const QString relative = path.mid(root.size() + 1);
            top.insert(relative.section(u'/', 0, 0));
            if (!info.isDir() && !relative.startsWith(kBundle + u'/'))
                outsideTheBundle.insert(relative);
            // Writable by its owner alone, whatever the umask of the installation.
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
            if (!S_ISLNK(st.st_mode)) {
                EXPECT_EQ(st.st_mode & (S_IWGRP | S_IWOTH), 0u) << path.toStdString();
            }
        }
        EXPECT_EQ(top, (std::set<QString>{u"bin"_s, u"lib"_s, u"share"_s}));
        EXPECT_EQ(outsideTheBundle, besideTheBundle);

        const QString bundle = root + u'/' + kBundle;
        for (const QString& file : inTheBundle)
            EXPECT_TRUE(QFileInfo(bundle + u'/' + file).isFile()) << file.toStdString();
        for (const QString& program : {u"Quillar"_s, u"io.corvastell.quillar.helper"_s})
            EXPECT_TRUE(QFileInfo(bundle + u"/Contents/MacOS/"_s + program).isExecutable()) << program.toStdString();
        const QVariantMap info =
            PlistReader::dictionaryAtPhysicalPath(bundle + u"/Contents/Info.plist"_s).value_or(QVariantMap());
        EXPECT_EQ(info.value(u"CFBundleIdentifier"_s).toString(), QStringLiteral(QUILLAR_BUNDLE_ID));
        EXPECT_EQ(info.value(u"CFBundleExecutable"_s).toString(), u"Quillar"_s);
    }
}

TEST_F(InstalledLayout, TheDesktopEntryIsValidAndItsCommandStartsTheBundlesQuillar)
{
    ASSERT_NO_FATAL_FAILURE(install(stage(), u"/usr"_s));
    const QString usr = stage() + u"/usr"_s;
    const QString entryPath = usr + u"/share/applications/io.corvastell.quillar.desktop"_s;

    QProcess validate;
    const Finished validated = runProgram(validate, u"desktop-file-validate"_s, {entryPath});
    ASSERT_TRUE(validated.ok) << validated.output.toStdString()
                              << " (scripts/install-deps installs desktop-file-utils)";
    EXPECT_EQ(validated.exitCode, 0);
    // Not even a hint (such as two main categories, which show the entry twice in a menu).
    EXPECT_EQ(validated.output, QString());

    const QMap<QString, QString> entry = desktopEntry(entryPath);
    EXPECT_EQ(entry.value(u"Type"_s), u"Application"_s);
    const QString command = entry.value(u"Exec"_s).section(u' ', 0, 0);
    ASSERT_FALSE(command.isEmpty());
    EXPECT_FALSE(command.contains(u'/')) << "a command on the PATH, not a path: " << command.toStdString();

    // The command in bin resolves, inside the staging folder, to the bundle's own executable: the
    // bundle it finds itself in is the installed one.
    const QString onThePath = usr + u"/bin/"_s + command;
    const QString quillar = usr + u'/' + kBundle + u"/Contents/MacOS/Quillar"_s;
    ASSERT_TRUE(QFileInfo(onThePath).isExecutable()) << onThePath.toStdString();
    EXPECT_EQ(QFileInfo(onThePath).canonicalFilePath(), QFileInfo(quillar).canonicalFilePath());
    EXPECT_EQ(Bundle::enclosingBundle(QFileInfo(onThePath).canonicalFilePath()),
              std::optional<QString>(QFileInfo(usr + u'/' + kBundle).canonicalFilePath()));

    // The icon it names is the hicolor theme's, and as large as its folder says.
    QFile icon(usr + u"/share/icons/hicolor/256x256/apps/"_s + entry.value(u"Icon"_s) + u".png"_s);
    ASSERT_TRUE(icon.open(QIODevice::ReadOnly)) << icon.fileName().toStdString();
    const QByteArray header = icon.read(24);
    ASSERT_EQ(header.size(), 24);
    EXPECT_TRUE(header.startsWith("\x89PNG\r\n\x1a\n"));
    EXPECT_EQ(header.mid(16, 8), QByteArray::fromHex("0000010000000100")) << "256 x 256";

    // Started through the command, it is Quillar (its headless report of a task it does not know).
    QProcess app;
    const Finished started = runProgram(app, onThePath, {u"--report"_s, u"no.such.task"_s});
    ASSERT_TRUE(started.ok) << started.output.toStdString();
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_EQ(started.output, u"Unknown task no.such.task\n"_s);
}

TEST_F(InstalledLayout, TheHelperIsInstalledToRunFromTheInstalledBundle)
{
    ASSERT_NO_FATAL_FAILURE(install(stage(), u"/usr"_s));
    const QString usr = stage() + u"/usr"_s;
    // What the installed application finds as its executable and bundle when started by its command.
    const QString executable = QFileInfo(usr + u"/bin/quillar"_s).canonicalFilePath();
    const std::optional<QString> bundle = Bundle::enclosingBundle(executable);
    ASSERT_TRUE(bundle.has_value()) << executable.toStdString();
    Bundle::setShared(std::make_shared<FakeBundle>(*bundle, QVariantMap()));

    // Settings → Install: the units it writes start the installed bundle's helper.
    const QString units = stage() + u"/etc/systemd/system"_s;
    ServiceManagerSystemd systemd({units, u"/bin/true"_s, false});
    EXPECT_EQ(systemd.status(kHelperPlist), ServiceManager::Status::NotRegistered);
    const auto asUser = [](const QString& script) -> std::optional<QString> {
        QProcess shell;
        const Finished run = runProgram(shell, u"/bin/sh"_s, {u"-s"_s}, script.toUtf8());
        if (run.ok && run.exitCode == 0)
            return std::nullopt;
        return run.output;
    };
    EXPECT_EQ(systemd.registerDaemon(kHelperPlist, asUser), std::nullopt);

    const QString helper = *bundle + u"/Contents/MacOS/io.corvastell.quillar.helper"_s;
    EXPECT_TRUE(QFileInfo(helper).isExecutable()) << helper.toStdString();
    QFile unit(units + u"/io.corvastell.quillar.helper.service"_s);
    ASSERT_TRUE(unit.open(QIODevice::ReadOnly));
    const QStringList execStart =
        QString::fromUtf8(unit.readAll()).split(u'\n').filter(QRegularExpression(u"^ExecStart="_s));
    EXPECT_EQ(execStart, QStringList{u"ExecStart="_s + ServiceManagerSystemd::escapeForUnit(helper)});

    // The helper serves only a client that root alone can have put there: installed by root, the
    // bundle passes that check where it lies.
    if (::geteuid() != 0)
        GTEST_SKIP() << "a bundle owned by root needs an installation by root";
    const auto requirement = ClientVerifierLinux::parseRequirement(ClientVerifier::clientRequirement());
    ASSERT_TRUE(requirement.has_value());
    EXPECT_EQ(ClientVerifierLinux::checkBundle(executable, *requirement, StagedFiles(stage())), QString());
}
