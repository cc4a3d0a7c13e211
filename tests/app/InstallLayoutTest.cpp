// `cmake --install` of this build into a staging folder (DESTDIR), looked at as a distribution and
// a desktop would: where everything lands and with which modes whatever the umask, the desktop entry
// and its command, the icon and the software-centre description, the installed command run by another
// user, and the helper's installation from the installed bundle.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <set>

#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QImageReader>
#include <QPainter>
#include <QProcess>
#include <QRegularExpression>
#include <QStandardPaths>
#include <QSvgRenderer>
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
const QString kIcons = u"share/icons/hicolor"_s;
const QList<int> kIconSizes = {16, 24, 32, 48, 64, 128, 256};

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

struct InstallOptions {
    // 002 would leave what the installation does not set itself writable by the group; 077 would
    // leave it closed to everyone else.
    mode_t umask = 002;
    bool strip = false;
    // Where to write the list of installed files, as the build's install_manifest.txt lists them. The
    // build's own file is written by every test that installs at the same time, so this one is written
    // by a script that runs the build's installation and then writes the list it gathered.
    QString manifest;
};

// Installs the build into <stage><prefix>, as a packager does.
void install(const QString& stage, const QString& prefix, InstallOptions options = {})
{
    ASSERT_TRUE(QDir::isAbsolutePath(stage) && stage.size() > 1) << stage.toStdString();
    const QString build = qEnvironmentVariable("QUILLAR_BUILD_DIR");
    ASSERT_FALSE(build.isEmpty());
    QProcess cmake;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(u"DESTDIR"_s, stage);
    cmake.setProcessEnvironment(environment);
    cmake.setChildProcessModifier([mask = options.umask] { ::umask(mask); });
    QStringList arguments;
    if (options.manifest.isEmpty()) {
        arguments = {u"--install"_s, build, u"--prefix"_s, prefix};
        if (options.strip)
            arguments.append(u"--strip"_s);
    } else {
        // What `cmake --install` runs, in a script of its own beside the list.
        QFile script(options.manifest + u".cmake"_s);
        ASSERT_TRUE(script.open(QIODevice::WriteOnly));
        script.write("include(\"" + QFile::encodeName(build) + "/cmake_install.cmake\")\n"
                     "list(JOIN CMAKE_INSTALL_MANIFEST_FILES \"\\n\" listed)\n"
                     "file(WRITE \"" + QFile::encodeName(options.manifest) + "\" \"${listed}\\n\")\n");
        script.close();
        arguments = {u"-DCMAKE_INSTALL_PREFIX="_s + prefix, u"-P"_s, script.fileName()};
        if (options.strip)
            arguments.prepend(u"-DCMAKE_INSTALL_DO_STRIP=1"_s);
    }
    const Finished run = runProgram(cmake, QStringLiteral(QUILLAR_CMAKE_COMMAND), arguments);
    ASSERT_TRUE(run.ok && run.exitCode == 0) << run.output.toStdString();
}

// The README's commands that remove the installed files, as a user pastes them: the indented block
// that sets `prefix`.
QStringList readmeUninstallCommands()
{
    QFile readme(qEnvironmentVariable("QUILLAR_SOURCE_DIR") + u"/README.md"_s);
    if (!readme.open(QIODevice::ReadOnly))
        return {};
    const QStringList lines = QString::fromUtf8(readme.readAll()).split(u'\n');
    const auto first = std::find_if(lines.begin(), lines.end(),
                                    [](const QString& line) { return line.startsWith(u"    prefix="_s); });
    QStringList commands;
    for (auto line = first; line != lines.end() && line->startsWith(u"    "_s); ++line)
        commands.append(line->mid(4));
    return commands;
}

// The permission bits of a mode as ls writes them in numbers ("755").
std::string octal(mode_t mode)
{
    return QString::number(mode & 07777, 8).toStdString();
}

// Mean difference of two pictures of one size, over the four channels of every pixel (0 to 255).
double meanDifference(const QImage& a, const QImage& b)
{
    const QImage left = a.convertToFormat(QImage::Format_ARGB32);
    const QImage right = b.convertToFormat(QImage::Format_ARGB32);
    if (left.size() != right.size() || left.isNull())
        return 255;
    double sum = 0;
    for (int y = 0; y < left.height(); ++y) {
        for (int x = 0; x < left.width(); ++x) {
            const QRgb p = left.pixel(x, y);
            const QRgb q = right.pixel(x, y);
            sum += std::abs(qRed(p) - qRed(q)) + std::abs(qGreen(p) - qGreen(q)) + std::abs(qBlue(p) - qBlue(q)) +
                   std::abs(qAlpha(p) - qAlpha(q));
        }
    }
    return sum / (4.0 * left.width() * left.height());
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

TEST_F(InstalledLayout, EverythingLandsBelowThePrefixWithTheSameModesWhateverTheUmask)
{
    // Outside the bundle exactly these; inside it at least these.
    std::set<QString> besideTheBundle = {
        u"bin/quillar"_s,
        u"share/applications/io.corvastell.quillar.desktop"_s,
        u"share/metainfo/io.corvastell.quillar.metainfo.xml"_s,
        kIcons + u"/scalable/apps/io.corvastell.quillar.svg"_s,
        u"share/polkit-1/actions/io.corvastell.quillar.policy"_s,
        u"share/polkit-1/rules.d/io.corvastell.quillar.rules"_s,
    };
    for (const int size : kIconSizes)
        besideTheBundle.insert(kIcons + u"/%1x%1/apps/io.corvastell.quillar.png"_s.arg(size));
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
    const QString programs = kBundle + u"/Contents/MacOS/"_s;

    // polkit reads its files only below /usr; any other prefix still gets the same layout. Under either
    // umask every folder is 0755 (those above the prefix inside the staging folder too), every program
    // 0755 and every other file 0644: readable by all, writable by its owner alone.
    const struct {
        QString prefix;
        mode_t mask;
    } installs[] = {{u"/usr"_s, 077}, {u"/usr/local"_s, 002}};
    for (const auto& [prefix, mask] : installs) {
        SCOPED_TRACE(prefix.toStdString() + " umask " + QString::number(mask, 8).toStdString());
        QTemporaryDir staging;
        ASSERT_NO_FATAL_FAILURE(install(staging.path(), prefix, {mask}));
        const QString root = staging.path() + prefix;

        // Nothing outside the prefix, nothing loose at its top level.
        std::set<QString> top;
        std::set<QString> outsideTheBundle;
        QDirIterator it(staging.path(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                        QDirIterator::Subdirectories);
        while (it.hasNext()) {
            const QString path = it.next();
            const QFileInfo info = it.fileInfo();
            struct stat st {};
            ASSERT_EQ(::lstat(QFile::encodeName(path).constData(), &st), 0) << path.toStdString();
            if ((root + u'/').startsWith(path + u'/')) {
                EXPECT_TRUE(S_ISDIR(st.st_mode)) << path.toStdString();
                EXPECT_EQ(octal(st.st_mode), "755") << path.toStdString();
                continue;
            }
            ASSERT_TRUE(path.startsWith(root + u'/')) << path.toStdString() << " lies outside the prefix";
            const QString relative = path.mid(root.size() + 1);
            top.insert(relative.section(u'/', 0, 0));
            if (!info.isDir() && !relative.startsWith(kBundle + u'/'))
                outsideTheBundle.insert(relative);
            if (S_ISLNK(st.st_mode))
                continue;
            const mode_t expected = S_ISDIR(st.st_mode) || relative.startsWith(programs) ? 0755 : 0644;
            EXPECT_EQ(octal(st.st_mode), octal(expected)) << path.toStdString();
            EXPECT_TRUE(S_ISDIR(st.st_mode) || S_ISREG(st.st_mode)) << path.toStdString();
        }
        EXPECT_EQ(top, (std::set<QString>{u"bin"_s, u"lib"_s, u"share"_s}));
        EXPECT_EQ(outsideTheBundle, besideTheBundle);

        const QString bundle = root + u'/' + kBundle;
        for (const QString& file : inTheBundle)
            EXPECT_TRUE(QFileInfo(bundle + u'/' + file).isFile()) << file.toStdString();
        const QVariantMap info =
            PlistReader::dictionaryAtPhysicalPath(bundle + u"/Contents/Info.plist"_s).value_or(QVariantMap());
        EXPECT_EQ(info.value(u"CFBundleIdentifier"_s).toString(), QStringLiteral(QUILLAR_BUNDLE_ID));
        EXPECT_EQ(info.value(u"CFBundleExecutable"_s).toString(), u"Quillar"_s);
    }
}

// What a user who did not install finds: the command of an installation that root made under umask 077,
// stripped as the README's recipe does it, runs for a user of its own.
TEST_F(InstalledLayout, AnotherUserRunsTheCommandOfAnInstallationMadeUnderAClosedUmask)
{
    if (::geteuid() != 0)
        GTEST_SKIP() << "running the command as another user needs root";
    // The test's own temporary folder is closed to other users; this one is opened to them below.
    QTemporaryDir staging(u"/tmp/quillar-install-XXXXXX"_s);
    ASSERT_TRUE(staging.isValid());
    ASSERT_EQ(::chmod(QFile::encodeName(staging.path()).constData(), 0755), 0);
    ASSERT_NO_FATAL_FAILURE(install(staging.path(), u"/usr"_s, {077, true}));

    // runuser gives up root's capabilities before it starts the command, so the command's path is
    // looked up as the user would (setpriv keeps them up to that point).
    QString runuser = QStandardPaths::findExecutable(u"runuser"_s);
    if (runuser.isEmpty())
        runuser = QStandardPaths::findExecutable(u"runuser"_s, {u"/usr/sbin"_s, u"/sbin"_s});
    ASSERT_FALSE(runuser.isEmpty()) << "runuser (util-linux) not found";
    // The user's own settings folder (runuser gives the user's home): the test's one is closed to other
    // users, and settings that cannot be reached are rightly named at start.
    QProcess asNobody;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.remove(u"XDG_CONFIG_HOME"_s);
    asNobody.setProcessEnvironment(environment);
    const Finished run = runProgram(asNobody, runuser,
                                    {u"-u"_s, u"nobody"_s, u"--"_s, staging.path() + u"/usr/bin/quillar"_s,
                                     u"--report"_s, u"no.such.task"_s});
    ASSERT_TRUE(run.ok) << run.output.toStdString();
    EXPECT_EQ(run.exitCode, 0) << run.output.toStdString();
    EXPECT_EQ(run.output, u"Unknown task no.such.task\n"_s);
}

// The README's uninstall on a staged installation into a tree whose shared folders were there before:
// every file the installation wrote goes, and of the folders only Quillar's own; the shared ones stay,
// empty as they came.
TEST_F(InstalledLayout, TheReadmesUninstallRemovesQuillarsOwnAndLeavesTheSharedFolders)
{
    const QString usr = stage() + u"/usr"_s;
    const QStringList shared = {u"bin"_s, u"share/applications"_s, kIcons + u"/48x48/apps"_s,
                                u"share/polkit-1/actions"_s};
    for (const QString& folder : shared)
        ASSERT_TRUE(QDir().mkpath(usr + u'/' + folder));
    QTemporaryDir work;
    ASSERT_TRUE(work.isValid());
    const QString manifest = work.filePath(u"install_manifest.txt"_s);
    ASSERT_NO_FATAL_FAILURE(install(stage(), u"/usr"_s, {.manifest = manifest}));

    // The list names the files as installed below the prefix; here they lie in the staging folder.
    QFile list(manifest);
    ASSERT_TRUE(list.open(QIODevice::ReadOnly));
    QStringList installed;
    for (const QString& file : QString::fromUtf8(list.readAll()).split(u'\n', Qt::SkipEmptyParts)) {
        ASSERT_TRUE(file.startsWith(u"/usr/"_s) && !file.contains(u"/../"_s)) << file.toStdString();
        installed.append(stage() + file);
    }
    ASSERT_TRUE(installed.contains(usr + u"/bin/quillar"_s)) << installed.join(u'\n').toStdString();
    QFile staged(work.filePath(u"staged_manifest.txt"_s));
    ASSERT_TRUE(staged.open(QIODevice::WriteOnly));
    staged.write(installed.join(u'\n').toUtf8() + '\n');
    staged.close();

    // The commands as pasted, for this prefix and list; nothing in them may name a path of its own.
    const QStringList commands = readmeUninstallCommands();
    ASSERT_FALSE(commands.isEmpty());
    const auto quoted = [](const QString& path) { return u"'"_s + path + u"'"_s; };
    QStringList script = {u"set -eu"_s, u"prefix="_s + quoted(usr)};
    for (const QString& command : commands.mid(1)) {
        QString line = command;
        line.replace(u"sudo "_s, QString());
        ASSERT_FALSE(line.contains(QRegularExpression(u"(^|[\\s\"'=])[/~]"_s))) << command.toStdString();
        script.append(line.replace(u"build-release/install_manifest.txt"_s, quoted(staged.fileName())));
    }
    QProcess bash;
    const Finished removed = runProgram(bash, u"/bin/bash"_s, {u"-c"_s, script.join(u'\n')});
    ASSERT_TRUE(removed.ok) << removed.output.toStdString();
    EXPECT_EQ(removed.exitCode, 0) << removed.output.toStdString();

    for (const QString& file : installed)
        EXPECT_FALSE(QFileInfo(file).exists() || QFileInfo(file).isSymLink()) << file.toStdString();
    EXPECT_FALSE(QFileInfo::exists(usr + u"/lib/quillar"_s));
    for (const QString& folder : shared)
        EXPECT_TRUE(QFileInfo(usr + u'/' + folder).isDir()) << folder.toStdString();
    // Only folders are left.
    QDirIterator left(stage(), QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                      QDirIterator::Subdirectories);
    while (left.hasNext()) {
        left.next();
        EXPECT_TRUE(left.fileInfo().isDir() && !left.fileInfo().isSymLink()) << left.filePath().toStdString();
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

    EXPECT_EQ(entry.value(u"Icon"_s), QStringLiteral(QUILLAR_BUNDLE_ID));

    // Started through the command, it is Quillar (its headless report of a task it does not know).
    QProcess app;
    const Finished started = runProgram(app, onThePath, {u"--report"_s, u"no.such.task"_s});
    ASSERT_TRUE(started.ok) << started.output.toStdString();
    EXPECT_EQ(started.exitCode, 0);
    EXPECT_EQ(started.output, u"Unknown task no.such.task\n"_s);
}

// The icon the desktop entry names, in the hicolor theme: the artwork at every size its folder names, and
// a drawing of it for any other size.
TEST_F(InstalledLayout, TheIconIsTheArtworkAtEverySize)
{
    ASSERT_NO_FATAL_FAILURE(install(stage(), u"/usr"_s));
    const QString icons = stage() + u"/usr/"_s + kIcons;
    const QImage artwork(qEnvironmentVariable("QUILLAR_SOURCE_DIR") + u"/resources/quillar.png"_s);
    ASSERT_EQ(artwork.size(), QSize(256, 256));

    for (const int size : kIconSizes) {
        SCOPED_TRACE(size);
        QImageReader reader(icons + u"/%1x%1/apps/io.corvastell.quillar.png"_s.arg(size));
        EXPECT_EQ(reader.format(), QByteArray("png"));
        const QImage icon = reader.read();
        ASSERT_EQ(icon.size(), QSize(size, size)) << reader.errorString().toStdString();
        EXPECT_LT(meanDifference(icon, artwork.scaled(size, size, Qt::IgnoreAspectRatio, Qt::SmoothTransformation)),
                  6.0);
    }

    QSvgRenderer scalable(icons + u"/scalable/apps/io.corvastell.quillar.svg"_s);
    ASSERT_TRUE(scalable.isValid());
    EXPECT_EQ(scalable.viewBoxF(), QRectF(0, 0, 256, 256));
    QImage drawn(256, 256, QImage::Format_ARGB32_Premultiplied);
    drawn.fill(Qt::transparent);
    {
        QPainter painter(&drawn);
        painter.setRenderHint(QPainter::Antialiasing);
        scalable.render(&painter);
    }
    // Edges are smoothed differently; shapes and colours are the artwork's.
    EXPECT_LT(meanDifference(drawn, artwork), 1.0);
}

// What software centres read: the AppStream description, checked with the launcher it names.
TEST_F(InstalledLayout, TheSoftwareCentreDescriptionIsValidAndNamesTheDesktopEntry)
{
    ASSERT_NO_FATAL_FAILURE(install(stage(), u"/usr"_s));
    const QString usr = stage() + u"/usr"_s;
    QFile metainfo(usr + u"/share/metainfo/io.corvastell.quillar.metainfo.xml"_s);
    ASSERT_TRUE(metainfo.open(QIODevice::ReadOnly));
    const QString text = QString::fromUtf8(metainfo.readAll());
    EXPECT_TRUE(text.contains(u"<id>"_s + QStringLiteral(QUILLAR_BUNDLE_ID) + u"</id>"_s));
    EXPECT_TRUE(text.contains(u"<launchable type=\"desktop-id\">io.corvastell.quillar.desktop</launchable>"_s));

    if (QStandardPaths::findExecutable(u"appstreamcli"_s).isEmpty())
        GTEST_SKIP() << "appstreamcli is not installed (scripts/install-deps installs appstream): the "
                        "description is not validated";
    // The whole tree, so that the desktop entry the description names is looked for too; offline, and
    // failing on anything above a pedantic hint.
    QProcess validate;
    const Finished validated =
        runProgram(validate, u"appstreamcli"_s, {u"validate-tree"_s, u"--no-net"_s, u"--strict"_s, usr});
    ASSERT_TRUE(validated.ok) << validated.output.toStdString();
    EXPECT_EQ(validated.exitCode, 0) << validated.output.toStdString();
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
