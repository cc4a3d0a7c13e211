#include <gtest/gtest.h>

#include <cstring>

#include <cmath>
#include <csignal>
#include <future>

#include <fcntl.h>
#include <linux/fs.h>
#include <stdlib.h>
#include <sys/mount.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

#include "core/cleaner/Cleaner.h"
#include "core/settings/AppSettings.h"
#include "core/format/SizeFormatter.h"
#include "core/model/ExecutionContext.h"
#include "helper/HelperService.h"
#include "platform/FileWalker.h"
#include "platform/FileWalkerRemoval.h"
#include "support/FakePrivilegeBroker.h"
#include "support/FileTree.h"
#include "support/QtPrinters.h"
#include "support/Unprivileged.h"
#include "platform/fake/FakeDefaults.h"
#include "platform/fake/FakeSystemLog.h"
#include "policy/HelperPolicy.h"

using namespace Qt::StringLiterals;
using namespace quillar;
using namespace quillar::test;
using Level = SystemLog::Level;

namespace {

// A service whose command check accepts /bin/sh and /usr/bin/env, for tests that need a real child:
// none of the allow-listed tools exists on this system.
HelperService shellService(const std::shared_ptr<FakeSystemLog>& log)
{
    HelperService::Options options;
    options.log = log;
    options.isCommandAllowed = [](const QString& exe, const QStringList&) {
        return exe == u"/bin/sh" || exe == u"/usr/bin/env";
    };
    return HelperService(options);
}

// Removal tests need paths the policy accepts, so they work in a unique folder below /tmp
// (read by the policy as /private/tmp) rather than in the test's private TMPDIR.
class Removal : public ::testing::Test {
protected:
    void SetUp() override
    {
        QByteArray templ = "/tmp/quillar-helper-XXXXXX";
        ASSERT_NE(::mkdtemp(templ.data()), nullptr);
        base = QFile::decodeName(templ);
        // The test's own HOME lies below /tmp, where root may remove things; the victims of the
        // attacks below need a folder the policy protects, like a real home folder. The build folder
        // itself may lie below /tmp too, so take the first candidate the policy refuses.
        const QStringList candidates = {qEnvironmentVariable("QUILLAR_BUILD_DIR"),
                                        qEnvironmentVariable("QUILLAR_SOURCE_DIR"),
                                        QDir::homePath(),
                                        u"/var/lib"_s,
                                        u"/srv"_s,
                                        u"/root"_s};
        for (const QString& outside : candidates) {
            if (outside.isEmpty() || HelperPolicy::isRemovalAllowed(outside + u"/v/x"_s, u"x"_s))
                continue;
            QByteArray victimTempl = QFile::encodeName(outside) + "/helper-test-home-XXXXXX";
            if (::mkdtemp(victimTempl.data())) {
                home = QFile::decodeName(victimTempl);
                break;
            }
        }
        ASSERT_FALSE(home.isEmpty()) << "no writable folder outside the removal prefixes";
        ASSERT_FALSE(HelperPolicy::isRemovalAllowed(home + u"/x"_s, u"x"_s)) << home.toStdString();
        HelperService::Options options;
        options.log = log;
        service = std::make_unique<HelperService>(options);
    }
    void TearDown() override
    {
        FileWalker::removeTree(base);
        if (!home.isEmpty())
            FileWalker::removeTree(home);
    }

    HelperService& withHook(std::function<void(const QString&)> hook)
    {
        HelperService::Options options;
        options.log = log;
        options.beforeRemoval = std::move(hook);
        service = std::make_unique<HelperService>(options);
        return *service;
    }

    QString base;
    QString home;
    std::shared_ptr<FakeSystemLog> log = std::make_shared<FakeSystemLog>();
    std::unique_ptr<HelperService> service;
};

} // namespace

TEST(HelperService, VersionIsTheProtocolVersion)
{
    HelperService service({std::make_shared<FakeSystemLog>(), {}, {}});
    EXPECT_EQ(service.version(), u"1.1.0"_s);
}

TEST(HelperService, TimeoutIsHeldBetweenFiveSecondsAndHalfAnHour)
{
    const struct {
        double requested;
        double effective;
    } cases[] = {
        {0, 5},       {1, 5},  {4.999, 5}, {5, 5},         {30, 30},         {1800, 1800},
        {7200, 1800}, {-3, 5}, {NAN, 5},   {-INFINITY, 5}, {INFINITY, 1800},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelperService::effectiveTimeout(c.requested), c.effective) << c.requested;
}

TEST(HelperService, StandardizedPathResolvesDotsButNotLinks)
{
    const struct {
        QString path;
        QString standardized;
    } cases[] = {
        {u"/usr/sbin/../sbin/purge"_s, u"/usr/sbin/purge"_s},
        {u"/usr/sbin/./purge"_s, u"/usr/sbin/purge"_s},
        {u"/usr/sbin/purge/"_s, u"/usr/sbin/purge"_s},
        {u"//usr///sbin//purge"_s, u"/usr/sbin/purge"_s},
        {u"/../../usr/sbin/purge"_s, u"/usr/sbin/purge"_s},
        {u"/tmp/a/../../private/etc"_s, u"/private/etc"_s},
        {u"/"_s, u"/"_s},
        {u"/.."_s, u"/"_s},
        {u"usr/sbin/purge"_s, u"usr/sbin/purge"_s},
        {u"../x"_s, u"../x"_s},
        {u""_s, u"."_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelperService::standardizedPath(c.path), c.standardized) << c.path.toStdString();
}

TEST(HelperService, PhysicalPathMapsThePrivateFoldersWhereThereAreNone)
{
    const bool hasPrivate = existsNoFollow(u"/private"_s);
    const struct {
        QString logical;
        QString withoutPrivate;
    } cases[] = {
        {u"/private/tmp/x"_s, u"/tmp/x"_s},
        {u"/private/var/log/a.gz"_s, u"/var/log/a.gz"_s},
        {u"/private/etc/hosts"_s, u"/etc/hosts"_s},
        {u"/private/tmp"_s, u"/tmp"_s},
        {u"/private/variable/x"_s, u"/private/variable/x"_s},
        {u"/private/Library/x"_s, u"/private/Library/x"_s},
        {u"/tmp/x"_s, u"/tmp/x"_s},
        {u"/Library/Caches/x"_s, u"/Library/Caches/x"_s},
    };
    for (const auto& c : cases)
        EXPECT_EQ(HelperService::physicalPath(c.logical), hasPrivate ? c.logical : c.withoutPrivate)
            << c.logical.toStdString();
}

TEST(HelperService, ARefusedCommandReplies126AndStartsNothing)
{
    QTemporaryDir dir;
    const QString marker = dir.filePath(u"ran"_s);
    auto log = std::make_shared<FakeSystemLog>();
    HelperService service({log, {}, {}}); // the real policy

    const auto reply = service.run(u"/usr/bin/touch"_s, {marker}, 30);
    EXPECT_EQ(reply.exitCode, 126);
    EXPECT_EQ(reply.standardOutput, u""_s);
    EXPECT_EQ(reply.standardError, u"Quillar helper: command not permitted: /usr/bin/touch "_s + marker);
    EXPECT_FALSE(QFileInfo::exists(marker));
    EXPECT_TRUE(log->contains(Level::Error, u"Refused /usr/bin/touch "_s + marker));

    // No arguments: the text still ends in the space before the (empty) argument list.
    const auto bare = service.run(u"/bin/rm"_s, {}, 30);
    EXPECT_EQ(bare.standardError, u"Quillar helper: command not permitted: /bin/rm "_s);
    EXPECT_TRUE(log->contains(Level::Error, u"Refused /bin/rm "_s));

    // An allowed tool with a 17th argument, and a path that is not the exact key once standardised.
    EXPECT_EQ(service.run(u"/usr/sbin/purge"_s, {u"x"_s}, 30).exitCode, 126);
    EXPECT_EQ(service.run(u"/usr/sbin/../bin/purge"_s, {}, 30).exitCode, 126);
    EXPECT_EQ(log->lines().size(), 4);
}

TEST(HelperService, AStandardisedAllowedToolThatIsMissingReplies127NamingIt)
{
    // "/usr/sbin/../sbin/purge" is checked and launched as "/usr/sbin/purge", which the policy
    // accepts with no arguments and which does not exist on this system.
    ASSERT_FALSE(QFileInfo::exists(u"/usr/sbin/purge"_s)) << "this test needs a system without purge";
    auto log = std::make_shared<FakeSystemLog>();
    HelperService service({log, {}, {}});
    const auto reply = service.run(u"/usr/sbin/../sbin/purge"_s, {}, 30);
    EXPECT_EQ(reply.exitCode, 127);
    EXPECT_EQ(reply.standardOutput, u""_s);
    EXPECT_EQ(reply.standardError, u"/usr/sbin/../sbin/purge is not installed"_s);
    EXPECT_EQ(reply.signal, 0);
    EXPECT_TRUE(log->lines().isEmpty()); // a failed launch writes no line
}

TEST(HelperService, ACommandRunsWithTheFixedEnvironmentAndItsOutputIsDecoded)
{
    auto log = std::make_shared<FakeSystemLog>();
    HelperService service = shellService(log);

    const auto env = service.run(u"/usr/bin/env"_s, {}, 30);
    EXPECT_EQ(env.exitCode, 0);
    EXPECT_EQ(env.standardOutput, u"PATH=/usr/bin:/bin:/usr/sbin:/sbin\nLANG=en_US.UTF-8\n"_s);

    // Output is kept apart per stream; an invalid byte becomes the replacement character; the exit
    // status is the command's own.
    const QStringList arguments = {u"-c"_s, u"echo out; echo err >&2; printf '\\377'; exit 3"_s};
    const auto reply = service.run(u"/bin/./sh"_s, arguments, 30);
    EXPECT_EQ(reply.exitCode, 3);
    EXPECT_EQ(reply.standardOutput, u"out\n\uFFFD"_s);
    EXPECT_EQ(reply.standardError, u"err\n"_s);
    EXPECT_TRUE(log->contains(Level::Info, u"ran /bin/sh "_s + arguments.join(u' ') + u" -> 3"_s));
}

TEST(HelperService, TheChildGetsNoInputAndNoDescriptorOfTheDaemon)
{
    auto log = std::make_shared<FakeSystemLog>();
    HelperService service = shellService(log);
    // A descriptor the daemon holds without close-on-exec, like a client's socket might be.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 3);
    const QString script = u"cat; test -e /proc/self/fd/%1 && echo leaked || echo closed"_s.arg(leaked);
    const auto reply = service.run(u"/bin/sh"_s, {u"-c"_s, script}, 30);
    ::close(leaked);
    EXPECT_EQ(reply.exitCode, 0);
    EXPECT_EQ(reply.standardOutput, u"closed\n"_s); // and cat ended at once on empty input
}

TEST(HelperService, AChildPastItsTimeoutGetsSigtermThenSigkill)
{
    // Both children get the smallest time-out (0 is held at 5 s) and run side by side: one ends on
    // SIGTERM, the other ignores it and is killed 3 s later.
    auto log = std::make_shared<FakeSystemLog>();
    HelperService service = shellService(log);
    auto polite = std::async(std::launch::async, [&] {
        return service.run(u"/bin/sh"_s, {u"-c"_s, u"echo started; exec sleep 60"_s}, 0);
    });
    auto stubborn = std::async(std::launch::async, [&] {
        return service.run(u"/bin/sh"_s, {u"-c"_s, u"trap '' TERM; echo started; while :; do sleep 0.1; done"_s}, 1);
    });
    const auto terminated = polite.get();
    const auto killed = stubborn.get();
    // Each is ended by a signal, which the reply tells from an exit with the same number.
    EXPECT_EQ(terminated.signal, SIGTERM);
    EXPECT_EQ(killed.signal, SIGKILL);
    EXPECT_EQ(terminated.exitCode, -1);
    EXPECT_EQ(killed.exitCode, -1);
    EXPECT_EQ(terminated.standardOutput, u"started\n"_s); // output written before the end is kept
    EXPECT_EQ(killed.standardOutput, u"started\n"_s);
    const auto timeoutLines = std::count(log->lines().cbegin(), log->lines().cend(),
                                         FakeSystemLog::Line{Level::Error, u"Timeout, terminating /bin/sh"_s});
    EXPECT_EQ(timeoutLines, 2);
    EXPECT_TRUE(log->contains(Level::Info, u"ran /bin/sh -c echo started; exec sleep 60 -> signal 15"_s));
}

TEST_F(Removal, FoldersFilesAndLinksAreRemovedAndMeasured)
{
    const QString folder = base + u"/cache"_s;
    ASSERT_TRUE(QDir().mkpath(folder + u"/inner/.hidden"_s));
    writeFile(folder + u"/a.bin"_s, 50'000);
    writeFile(folder + u"/inner/.hidden/b.bin"_s, 9'000);
    const QString file = base + u"/log.0.gz"_s;
    writeFile(file, 20'000);
    // A link inside the allowed folder to a folder in the user's home: the link goes, the target stays.
    const QString target = home + u"/Documents-for-link"_s;
    ASSERT_TRUE(QDir().mkpath(target));
    writeFile(target + u"/keep.txt"_s, 30'000);
    const QString link = base + u"/link-home"_s;
    makeSymlink(target, link);

    const qint64 folderBytes = FileWalker::measure(folder).bytes;
    const qint64 fileBytes = FileWalker::measure(file).bytes;
    ASSERT_GT(folderBytes, 0);

    const auto reply = service->removeItems({folder, file, link, base + u"/missing"_s});
    EXPECT_EQ(reply.removed, 3);
    EXPECT_EQ(reply.freed, folderBytes + fileBytes); // the link counts 0 bytes
    EXPECT_EQ(reply.errors, QStringList());
    EXPECT_FALSE(existsNoFollow(folder));
    EXPECT_FALSE(existsNoFollow(file));
    EXPECT_FALSE(existsNoFollow(link));
    EXPECT_TRUE(QFileInfo::exists(target + u"/keep.txt"_s));
    EXPECT_TRUE(log->contains(Level::Info, u"removed 3 items, %1 bytes, 0 errors"_s.arg(folderBytes + fileBytes)));
}

TEST_F(Removal, RefusalsNameThePathAsReceivedInOrder)
{
    const QString boot = base + u"/com.apple.Boot.plist"_s;
    writeFile(boot, 10);
    const QString inHome = home + u"/important.txt"_s;
    writeFile(inHome, 10);
    // A link to a home folder is only removable as the item itself; used as a folder of the path it
    // leads outside the allowed folders.
    const QString victim = home + u"/victim"_s;
    ASSERT_TRUE(QDir().mkpath(victim));
    writeFile(victim + u"/data.txt"_s, 10);
    makeSymlink(victim, base + u"/to-home"_s);

    const QStringList paths = {
        boot,
        u"/Library/Preferences/SystemConfiguration/com.apple.Boot.plist"_s,
        inHome + u"/"_s, // refused with the trailing slash it was sent with
        base + u"/../../"_s + home.mid(1) + u"/important.txt"_s,
        base + u"/to-home/data.txt"_s,
        u"/tmp"_s,
        u"/"_s,
        u"relative/tmp/x"_s,
    };
    const auto reply = service->removeItems(paths);
    QStringList expected;
    for (const QString& p : paths)
        expected.append(u"Not permitted: "_s + p);
    EXPECT_EQ(reply.errors, expected);
    EXPECT_EQ(reply.removed, 0);
    EXPECT_EQ(reply.freed, 0);
    EXPECT_TRUE(QFileInfo::exists(boot));
    EXPECT_TRUE(QFileInfo::exists(inHome));
    EXPECT_TRUE(QFileInfo::exists(victim + u"/data.txt"_s));
    EXPECT_TRUE(log->contains(Level::Info, u"removed 0 items, 0 bytes, %1 errors"_s.arg(paths.size())));
}

TEST_F(Removal, AnEmptyListRepliesNothingAndStillLogs)
{
    const auto reply = service->removeItems({});
    EXPECT_EQ(reply, (QuillarHelperProtocol::RemoveReply{0, 0, {}}));
    EXPECT_TRUE(log->contains(Level::Info, u"removed 0 items, 0 bytes, 0 errors"_s));
}

// Root removes nothing on another disk mounted inside an item, nor in a protected folder bound there: the
// item counts as removed with what it freed, and a line names each place kept.
TEST_F(Removal, AMountInsideTheItemIsKeptAndNamed)
{
    const auto answer = test::runWithOwnMounts([this](const QString&) -> QByteArray {
        const QString folder = base + u"/cache"_s;
        writeFile(folder + u"/a.bin"_s, 50'000);
        const qint64 own = FileWalker::measure(folder).bytes;
        QDir().mkpath(folder + u"/disk"_s);
        QDir().mkpath(folder + u"/bound"_s);
        writeFile(home + u"/thesis.odt"_s, 4096);
        if (::mount("tmpfs", QFile::encodeName(folder + u"/disk"_s).constData(), "tmpfs", 0, "mode=0755") != 0 ||
            ::mount(QFile::encodeName(home).constData(), QFile::encodeName(folder + u"/bound"_s).constData(), nullptr,
                    MS_BIND, nullptr) != 0)
            return "skip: cannot mount (" + QByteArray(strerrorname_np(errno)) + ")";
        writeFile(folder + u"/disk/photo.jpg"_s, 4096);

        auto reply = service->removeItems({folder});
        reply.errors.sort();
        const QString text =
            u"removed %1, freed %2\n"_s.arg(reply.removed).arg(reply.freed == own ? u"own"_s : u"?"_s) +
            reply.errors.join(u'\n') + u"\nleft: "_s +
            QDir(folder).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(u", "_s) + u"; "_s +
            QDir(folder + u"/disk"_s).entryList(QDir::Files).join(u", "_s) + u"; "_s +
            QDir(home).entryList(QDir::Files).join(u", "_s);
        ::umount2(QFile::encodeName(folder + u"/disk"_s).constData(), MNT_DETACH);
        ::umount2(QFile::encodeName(folder + u"/bound"_s).constData(), MNT_DETACH);
        return QString(text).replace(folder, u"<item>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(), "removed 1, freed own\n"
                                     "cache: kept <item>/bound: another disk is mounted there\n"
                                     "cache: kept <item>/disk: another disk is mounted there\n"
                                     "left: bound, disk; photo.jpg; thesis.odt");
}

// An item that is itself another disk's mount point, and one that keeps a disk mounted inside while a file in
// it cannot go: the cleaner's result names each place kept, never calls the run clean nor says that nothing
// went when a part did, and reads the same whether the user removed the items or the helper did as root.
TEST_F(Removal, TheResultNamesWhatStayedOnEitherSide)
{
    const auto answer = test::runWithOwnMounts([this](const QString&) -> QByteArray {
        QStringList lines;
        for (const bool asRoot : {false, true}) {
            const QString side = base + (asRoot ? u"/root"_s : u"/user"_s);
            // A disk of its own at the item itself.
            const QString whole = side + u"/logs"_s;
            QDir().mkpath(whole);
            // A file that goes, a disk mounted inside, and a file nobody may remove.
            const QString inPart = side + u"/cache"_s;
            writeFile(inPart + u"/a.bin"_s, 50'000);
            const qint64 own = FileWalker::measure(inPart + u"/a.bin"_s).bytes;
            writeFile(inPart + u"/locked.bin"_s, 10);
            QDir().mkpath(inPart + u"/disk"_s);
            for (const QString& point : {whole, inPart + u"/disk"_s}) {
                if (::mount("tmpfs", QFile::encodeName(point).constData(), "tmpfs", 0, "mode=0755") != 0)
                    return "skip: cannot mount a tmpfs (" + QByteArray(strerrorname_np(errno)) + ")";
                writeFile(point + u"/photo.jpg"_s, 4096);
            }
            const int locked = ::open(QFile::encodeName(inPart + u"/locked.bin"_s).constData(), O_RDONLY | O_CLOEXEC);
            int flags = FS_IMMUTABLE_FL;
            if (locked < 0 || ::ioctl(locked, FS_IOC_SETFLAGS, &flags) != 0)
                return "skip: cannot make a file immutable (" + QByteArray(strerrorname_np(errno)) + ")";

            const auto broker = std::make_shared<FakePrivilegeBroker>();
            broker->onRemove = [this](const QStringList& paths) {
                const auto reply = service->removeItems(paths);
                return PrivilegeBroker::RemovalResult{reply.removed, reply.freed, reply.errors};
            };
            PrivilegeBroker::setShared(broker);
            for (const QString& item : {whole, inPart}) {
                CleanupItem cleanup;
                cleanup.id = item;
                cleanup.label = QFileInfo(item).fileName();
                cleanup.path = item;
                cleanup.size = 10 * 1024 * 1024; // as measured: never what the result reports as freed
                cleanup.requiresAdmin = asRoot;
                ExecutionContext context;
                const TaskResult result =
                    Cleaner::result(Cleaner::deleteItems({cleanup}, DeletionMode::Permanent, context),
                                    DeletionMode::Permanent, u"log files"_s, context);
                QString text = u"%1 %2: %3 | success %4, removed %5, freed %6 | holds %7"_s.arg(
                    asRoot ? u"root"_s : u"user"_s, cleanup.label, result.details, QString::number(result.success),
                    QString::number(result.filesProcessed), QString::number(result.spaceRecovered),
                    QDir(item).entryList(QDir::NoDotAndDotDot | QDir::AllEntries).join(u", "_s));
                lines.append(text.replace(SizeFormatter::file(own), u"<own>"_s)
                                 .replace(u"freed "_s + QString::number(own), u"freed <own>"_s));
            }
            PrivilegeBroker::setShared(nullptr);
            flags = 0;
            ::ioctl(locked, FS_IOC_SETFLAGS, &flags);
            ::close(locked);
            for (const QString& point : {whole, inPart + u"/disk"_s})
                ::umount2(QFile::encodeName(point).constData(), MNT_DETACH);
        }
        return lines.join(u'\n').replace(base, u"<base>"_s).toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(
        answer->toStdString(),
        "user logs: Nothing removed: Kept <base>/user/logs: another disk is mounted there. | success 0, removed "
        "0, freed 0 | holds photo.jpg\n"
        "user cache: Removed part of the log files (<own>). 1 item(s) could not be removed: cache: no "
        "permission (grant Full Disk Access in System Settings → Privacy & Security). Kept <base>/user/cache/disk: "
        "another disk is mounted there. | success 0, removed 0, freed <own> | holds disk, locked.bin\n"
        "root logs: Nothing removed: Kept <base>/root/logs: another disk is mounted there. | success 0, removed "
        "0, freed 0 | holds photo.jpg\n"
        "root cache: Removed part of the log files (<own>). 1 item(s) could not be removed: cache: Operation not "
        "permitted. Kept <base>/root/cache/disk: another disk is mounted there. | success 0, removed 0, freed "
        "<own> | holds disk, locked.bin");
}

TEST_F(Removal, TheMacPrivateFormActsOnTheRealPath)
{
    if (existsNoFollow(u"/private"_s))
        GTEST_SKIP() << "this system has a /private folder";
    const QString folder = base + u"/viaPrivate"_s;
    ASSERT_TRUE(QDir().mkpath(folder));
    writeFile(folder + u"/x"_s, 4096);
    const auto reply = service->removeItems({u"/private"_s + folder});
    EXPECT_EQ(reply.removed, 1);
    EXPECT_EQ(reply.errors, QStringList());
    EXPECT_FALSE(existsNoFollow(folder));
}

// On a system without /private the application reads a macOS /private path where the helper removes it: a
// scan of "/private/tmp/…" finds the files of /tmp/…, a never-touch entry protects them under either name, and
// what the run hands to root goes from there.
TEST_F(Removal, TheApplicationScansWhereTheHelperRemovesAndTheNeverTouchListHoldsUnderEitherName)
{
    if (existsNoFollow(u"/private"_s))
        GTEST_SKIP() << "this system has a /private folder";
    const QString folder = base + u"/logs"_s;
    for (const QString& name : {u"app.log.1"_s, u"short.log.1"_s, u"long.log.1"_s, u"live.log"_s})
        writeFile(folder + u'/' + name, 4096);
    const auto defaults = std::make_shared<FakeDefaults>();
    AppSettings::registerDefaults(*defaults);
    defaults->setValue(u"excludedPaths"_s, QStringList{folder + u"/short.log.1"_s, u"/private"_s + folder + u"/long.log.1"_s});
    Defaults::setShared(defaults);
    const auto broker = std::make_shared<FakePrivilegeBroker>();
    broker->onRemove = [this](const QStringList& paths) {
        const auto reply = service->removeItems(paths);
        return PrivilegeBroker::RemovalResult{reply.removed, reply.freed, reply.errors};
    };
    PrivilegeBroker::setShared(broker);

    const QString logical = u"/private"_s + folder;
    const QList<CleanupItem> items = Cleaner::scan({Cleaner::Target{
        .path = logical,
        .granularity = Cleaner::Granularity::childrenMatching([](const QString& name) { return name.endsWith(u".1"); }),
        .requiresAdmin = true}});
    QStringList paths;
    for (const CleanupItem& item : items)
        paths.append(item.path.value_or(QString()));
    EXPECT_EQ(paths, QStringList{logical + u"/app.log.1"_s});

    // An item the analysis did not offer is held back at the run all the same.
    QList<CleanupItem> run = items;
    run.append(CleanupItem{.id = u"short"_s, .label = u"short.log.1"_s, .path = logical + u"/short.log.1"_s,
                           .requiresAdmin = true});
    ExecutionContext context;
    const Cleaner::Outcome outcome = Cleaner::deleteItems(run, DeletionMode::Permanent, context);
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_EQ(outcome.skipped, 1);
    EXPECT_EQ(outcome.failures, QStringList());
    EXPECT_EQ(broker->removals, QList<QStringList>{{logical + u"/app.log.1"_s}});
    EXPECT_EQ(QDir(folder).entryList(QDir::Files, QDir::Name),
              (QStringList{u"live.log"_s, u"long.log.1"_s, u"short.log.1"_s}));
    PrivilegeBroker::setShared(nullptr);
    Defaults::setShared(nullptr);
}

TEST_F(Removal, ALinkHigherUpThePathCannotAimTheRemovalElsewhere)
{
    // /tmp/…/to-home -> ~/victim, and ~/victim/shortcut is a link. Each check on its own passes: the
    // path lies below /tmp and names a link. Removing it would delete a link outside the allowed
    // folders (think of a link in /etc), so the item's real place is checked as well.
    const QString victim = home + u"/victim"_s;
    ASSERT_TRUE(QDir().mkpath(victim));
    makeSymlink(u"/etc/hostname"_s, victim + u"/shortcut"_s);
    makeSymlink(victim, base + u"/to-home"_s);
    const QString path = base + u"/to-home/shortcut"_s;
    const auto reply = service->removeItems({path});
    EXPECT_EQ(reply.errors, QStringList{u"Not permitted: "_s + path});
    EXPECT_TRUE(existsNoFollow(victim + u"/shortcut"_s));
}

TEST_F(Removal, AFolderSwappedForALinkAfterTheChecksIsNotFollowed)
{
    // /tmp/…/mid/box passes every check. Then, before the removal acts, "mid" becomes a link to a
    // folder in the user's home that also holds a "box". A removal by path would empty the user's box
    // as root; the fd-relative removal refuses to pass through the link.
    const QString mid = base + u"/mid"_s;
    ASSERT_TRUE(QDir().mkpath(mid + u"/box"_s));
    writeFile(mid + u"/box/junk"_s, 100);
    const QString victimParent = home + u"/victimParent"_s;
    ASSERT_TRUE(QDir().mkpath(victimParent + u"/box/sub"_s));
    writeFile(victimParent + u"/box/precious.txt"_s, 1000);
    writeFile(victimParent + u"/box/sub/also.txt"_s, 1000);

    bool swapped = false;
    HelperService& hooked = withHook([&](const QString& location) {
        EXPECT_EQ(location, mid + u"/box"_s);
        swapped = QDir().rename(mid, base + u"/mid-away"_s) &&
                  ::symlink(QFile::encodeName(victimParent).constData(), QFile::encodeName(mid).constData()) == 0;
    });
    const auto reply = hooked.removeItems({mid + u"/box"_s});
    ASSERT_TRUE(swapped);
    EXPECT_EQ(reply.removed, 0);
    EXPECT_EQ(reply.freed, 0);
    EXPECT_EQ(reply.errors, QStringList{u"box: A folder on its path was replaced by a link."_s});
    EXPECT_TRUE(QFileInfo::exists(victimParent + u"/box/precious.txt"_s));
    EXPECT_TRUE(QFileInfo::exists(victimParent + u"/box/sub/also.txt"_s));
}

TEST_F(Removal, AFolderSwappedDuringTheWalkLosesOnlyTheLink)
{
    // The same attack one level deeper, while the tree is being emptied: box/sub is replaced by a
    // link to the victim just before it is opened.
    const QString box = base + u"/box"_s;
    ASSERT_TRUE(QDir().mkpath(box + u"/sub"_s));
    writeFile(box + u"/sub/junk"_s, 100);
    const QString victim = home + u"/victim2"_s;
    ASSERT_TRUE(QDir().mkpath(victim));
    writeFile(victim + u"/precious.txt"_s, 1000);

    bool swapped = false;
    FileWalker::setBeforeOpenFolderHookForTesting([&](const QString& path) {
        if (path != box + u"/sub"_s || swapped)
            return;
        swapped = QDir().rename(path, base + u"/sub-away"_s) &&
                  ::symlink(QFile::encodeName(victim).constData(), QFile::encodeName(path).constData()) == 0;
    });
    const auto reply = service->removeItems({box});
    FileWalker::setBeforeOpenFolderHookForTesting({});
    ASSERT_TRUE(swapped);
    EXPECT_EQ(reply.removed, 1);
    EXPECT_EQ(reply.errors, QStringList());
    EXPECT_FALSE(existsNoFollow(box));
    EXPECT_TRUE(QFileInfo::exists(victim + u"/precious.txt"_s));
}

TEST_F(Removal, ATreeDeeperThanTheDescriptorLimitIsRemovedWhole)
{
    // Built relative to each new folder: the full path would outgrow PATH_MAX long before the depth.
    const QString top = base + u"/deep"_s;
    ASSERT_TRUE(QDir().mkpath(top));
    int fd = ::open(QFile::encodeName(top).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    constexpr int kDepth = 300;
    for (int i = 0; i < kDepth; ++i) {
        ASSERT_EQ(::mkdirat(fd, "d", 0755), 0);
        const int next = ::openat(fd, "d", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        ::close(fd);
        ASSERT_GE(next, 0);
        fd = next;
    }
    const int file = ::openat(fd, "leaf", O_CREAT | O_WRONLY | O_CLOEXEC, 0644);
    ASSERT_GE(file, 0);
    ASSERT_EQ(::write(file, "x", 1), 1);
    ::close(file);
    ::close(fd);

    // Fewer descriptors than levels, as a daemon whose limit an attacker's tree outgrows.
    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &saved), 0);
    rlimit low = saved;
    low.rlim_cur = 128;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
    const auto reply = service->removeItems({top});
    ::setrlimit(RLIMIT_NOFILE, &saved);

    EXPECT_EQ(reply.errors, QStringList());
    EXPECT_EQ(reply.removed, 1);
    EXPECT_FALSE(existsNoFollow(top));
}
