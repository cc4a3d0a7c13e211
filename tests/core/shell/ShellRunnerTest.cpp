/*
 * Exercises ShellRunner end to end against fake tools planted by FakeSystemRoot. It covers how
 * lookUp walks the search path and when a tool counts as not installed, what run and launch
 * report, the fixed environment and working folder a child gets, time-outs (SIGTERM, then SIGKILL
 * after a grace), cancelling through a detached task, draining both pipes and feeding stdin,
 * processes that outlive their command or their kill, runs at the same time, and endAll. Helpers
 * in the anonymous namespace restore environment variables, wait for pid files, kill leftover
 * processes, count open descriptors and read process states from /proc. SilentDisk is a minimal
 * FUSE server that never answers, so a process that touches it hangs in the kernel. Some rows run
 * as an ordinary user or in a process with mount points of its own, and hand back their findings
 * as bytes.
 */
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <mutex>
#include <semaphore>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fuse.h>
#include <signal.h>
#include <sys/mount.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QList>

#include "core/concurrency/Detached.h"
#include "core/shell/LiveCommands.h"
#include "core/shell/ShellRunner.h"
#include "core/shell/ToolAnswers.h"
#include "platform/LeftOutDisks.h"
#include "platform/PathUtil.h"
#include "support/FakeTools.h"
#include "support/ProcessEnds.h"
#include "support/FileTree.h"
#include "support/FixtureFiles.h"
#include "support/Unprivileged.h"

using namespace Qt::StringLiterals;
using namespace std::chrono_literals;
using namespace quillar;
using quillar::test::FakeSystemRoot;
using quillar::test::processEnds;
using quillar::test::makeFolder;
using quillar::test::makeSymlink;
using quillar::test::runUnprivileged;
using quillar::test::runWithOwnMounts;
using quillar::test::writeContent;

namespace {

using Clock = std::chrono::steady_clock;

// Time is measured on the steady clock, so the elapsed-time bounds do not move when the wall clock
// is set.
double secondsSince(Clock::time_point start)
{
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// The text that failureDescription gives for every timed-out result, shared by the tests below.
const QString kTimedOutText = u"The command did not finish in time and was stopped."_s;

// Restores an environment variable of the test process when the scope ends.
class EnvironmentOverride {
public:
    // The constructor records whether the variable existed, not only its value, so the destructor
    // can tell a variable that was unset from one that was empty.
    EnvironmentOverride(const char* name, const QByteArray& value) : m_name(name)
    {
        if (qEnvironmentVariableIsSet(name))
            m_previous = qgetenv(name);
        qputenv(name, value);
    }
    // Puts back the earlier value, or removes the variable if it did not exist before.
    ~EnvironmentOverride()
    {
        if (m_previous)
            qputenv(m_name, *m_previous);
        else
            qunsetenv(m_name);
    }

private:
    // Only the pointer is kept, so the name must outlive the object; every caller here passes a
    // string literal.
    const char* m_name;
    std::optional<QByteArray> m_previous;
};

// Kills a process that a fake tool left behind and wrote into `pidFile`, provided the process of that
// id still runs a command line with `fragment` in it (so an id since reused is left alone).
void killLeftover(const QString& pidFile, const QByteArray& fragment)
{
    QFile file(pidFile);
    // No pid file means the tool never wrote one, so there is nothing to kill.
    if (!file.open(QIODevice::ReadOnly))
        return;
    const QByteArray pid = file.readAll().trimmed();
    QFile cmdline(u"/proc/"_s + QString::fromLatin1(pid) + u"/cmdline"_s);
    // Requiring a pid above 1 rules out 0, which toInt also returns for unreadable text and which
    // kill() would take as the test's own process group, and rules out init. The cmdline check
    // keeps a reused id from being killed.
    if (pid.toInt() > 1 && cmdline.open(QIODevice::ReadOnly) && cmdline.readAll().contains(fragment))
        ::kill(pid.toInt(), SIGKILL);
}

// Polls every 5 ms for up to 10 s. A file that does not exist also reports size 0, so "absent" and
// "still empty" both count as not there yet.
bool fileAppears(const QString& path)
{
    const auto end = Clock::now() + 10s;
    while (QFileInfo(path).size() == 0) {
        if (Clock::now() >= end)
            return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// A disk whose server has stopped answering: mounted at a folder by a process with mount points of its own,
// it takes every request after the first handshake and answers none until release(). A process that asked it
// waits in the kernel, where not even SIGKILL ends it, as on a network disk whose server is gone.
class SilentDisk {
public:
    // If opening /dev/fuse or mounting fails, the reason, named by its errno, goes into m_failure
    // and m_fd ends at -1. The destructor then does nothing, and callers skip the test.
    explicit SilentDisk(const QString& folder) : m_point(QFile::encodeName(folder))
    {
        m_fd = ::open("/dev/fuse", O_RDWR | O_CLOEXEC);
        if (m_fd < 0) {
            m_failure = "no /dev/fuse (" + QByteArray(strerrorname_np(errno)) + ")";
            return;
        }
        // The mount options hand the kernel the open descriptor to talk over and give the disk the
        // caller's user and group ids.
        const QByteArray options = "fd=" + QByteArray::number(m_fd) + ",rootmode=40000,user_id=" +
                                   QByteArray::number(::getuid()) + ",group_id=" + QByteArray::number(::getgid());
        if (::mount("quillar-silent", m_point.constData(), "fuse.quillar-silent", MS_NOSUID | MS_NODEV,
                    options.constData()) != 0) {
            m_failure = "no FUSE mount (" + QByteArray(strerrorname_np(errno)) + ")";
            ::close(m_fd);
            m_fd = -1;
            return;
        }
        // The server thread starts only after the mount has succeeded, and it reads m_fd until the
        // connection ends.
        m_server = std::thread([this] { serve(); });
    }
    // The order matters: release() fails every held request, so the processes blocked on them can
    // return. The detached unmount then ends the connection, which lets serve() leave its loop.
    // Only after join() is the descriptor the thread was reading closed.
    ~SilentDisk()
    {
        if (m_fd < 0)
            return;
        release();
        ::umount2(m_point.constData(), MNT_DETACH);
        m_server.join();
        ::close(m_fd);
    }
    SilentDisk(const SilentDisk&) = delete;
    SilentDisk& operator=(const SilentDisk&) = delete;

    // Empty when the disk is mounted and being served.
    QByteArray failure() const { return m_failure; }

    // Answers every request held so far, and every later one, with an I/O error.
    void release()
    {
        // The mutex is shared with serve(). A request that arrives while release() runs either is
        // already in m_held and is answered here, or finds m_released set and is answered at once;
        // none is left held.
        std::lock_guard lock(m_mutex);
        m_released = true;
        for (const uint64_t unique : m_held)
            replyError(unique);
        m_held.clear();
    }

private:
    void replyError(uint64_t unique)
    {
        // A reply made of the header alone, with a negative errno in the error field, fails the
        // request with EIO. unique ties the reply to its request.
        const fuse_out_header header{sizeof(fuse_out_header), -EIO, unique};
        // A failed write is ignored.
        if (::write(m_fd, &header, sizeof header) < 0) {
            // The request was withdrawn or the disk is gone.
        }
    }

    void serve()
    {
        // The kernel refuses reads into a buffer smaller than FUSE_MIN_READ_BUFFER, hence the
        // lower bound.
        std::vector<char> buffer(std::max<size_t>(FUSE_MIN_READ_BUFFER, 256 * 1024));
        for (;;) {
            const ssize_t n = ::read(m_fd, buffer.data(), buffer.size());
            // Both errors mean the read may simply be tried again.
            if (n < 0 && (errno == EINTR || errno == ENOENT))
                continue;
            // Any shorter read, including an error, ends the server; the loop has no other exit.
            if (n < ssize_t(sizeof(fuse_in_header)))
                return; // unmounted
            fuse_in_header in{};
            std::memcpy(&in, buffer.data(), sizeof in);
            // The FUSE_INIT handshake must be answered before the mount can be used, and it is the
            // only request given a success reply. The minor version is the lower of the kernel's
            // and the header's.
            if (in.opcode == FUSE_INIT) {
                fuse_init_in init{};
                // Copies no more of the body than was actually read.
                std::memcpy(&init, buffer.data() + sizeof in, std::min(sizeof init, size_t(n) - sizeof in));
                struct {
                    fuse_out_header header;
                    fuse_init_out body;
                } message{};
                message.header = {sizeof message, 0, in.unique};
                message.body.major = FUSE_KERNEL_VERSION;
                message.body.minor = std::min<uint32_t>(init.minor, FUSE_KERNEL_MINOR_VERSION);
                message.body.max_write = 4096;
                if (::write(m_fd, &message, sizeof message) < 0)
                    return;
                continue;
            }
            // None of these three takes a reply of its own. Skipping an interrupt leaves the
            // original request held, which is what keeps the asking process waiting in the kernel.
            if (in.opcode == FUSE_FORGET || in.opcode == FUSE_BATCH_FORGET || in.opcode == FUSE_INTERRUPT)
                continue; // answered by nobody
            // Every other request is held until release(), or, once released, answered with EIO at
            // once.
            std::lock_guard lock(m_mutex);
            if (m_released)
                replyError(in.unique);
            else
                m_held.push_back(in.unique);
        }
    }

    // The mount point as encoded file-name bytes.
    QByteArray m_point;
    QByteArray m_failure;
    int m_fd = -1;
    std::thread m_server;
    std::mutex m_mutex;
    // The unique ids of requests still unanswered; guarded by m_mutex together with m_released.
    std::vector<uint64_t> m_held;
    bool m_released = false;
};

// Counts the entries of /proc/self/fd. Listing that folder opens a descriptor of its own, so only
// the difference between two counts means anything.
int openDescriptors()
{
    return int(QDir(u"/proc/self/fd"_s).entryList(QDir::AllEntries | QDir::System | QDir::NoDotAndDotDot).size());
}

// The state letter of a process ("D", "Z", …); empty once it is gone.
QByteArray processState(const QByteArray& pid)
{
    QFile stat(u"/proc/"_s + QString::fromLatin1(pid) + u"/stat"_s);
    if (!stat.open(QIODevice::ReadOnly))
        return {};
    const QByteArray line = stat.readAll();
    // The command name in parentheses may itself hold spaces or ')', so the state is read after
    // the last ')', skipping ") ". A line without one gives "?".
    const qsizetype close = line.lastIndexOf(')');
    return close > 0 ? line.mid(close + 2, 1) : QByteArray("?");
}

} // namespace

// Checks that lookUp walks the fake root's search path in order and accepts the first executable
// regular file it finds.
TEST(ShellRunner, LookUpFollowsTheSearchPathOrder)
{
    FakeSystemRoot mac;
    mac.tool(u"/opt/homebrew/bin/brew"_s);
    mac.tool(u"/usr/local/bin/brew"_s);
    mac.tool(u"/usr/bin/git"_s);
    mac.tool(u"/bin/git"_s);
    mac.tool(u"/usr/sbin/diskutil"_s);
    mac.tool(u"/usr/bin/plain"_s);
    mac.tool(u"/usr/local/bin/plain"_s);
    // Owner read and write only, no execute bit, so this candidate is passed over.
    QFile::setPermissions(mac.physical(u"/usr/local/bin/plain"_s), QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    // A folder named like the tool, which is passed over as well.
    QDir().mkpath(mac.physical(u"/opt/homebrew/bin/folder"_s));

    struct Case {
        QString name;
        std::optional<QString> expected;
    } cases[] = {
        {u"brew"_s, u"/opt/homebrew/bin/brew"_s},             // the first folder wins
        {u"git"_s, u"/usr/bin/git"_s},                        // /usr/bin comes before /bin
        {u"diskutil"_s, u"/usr/sbin/diskutil"_s},             // late in the path
        {u"plain"_s, u"/usr/bin/plain"_s},                    // a file that is not executable is passed over
        {u"folder"_s, std::nullopt},                          // so is a folder
        {u"tmutil"_s, std::nullopt},                          // nowhere
        {u"/usr/local/bin/brew"_s, u"/usr/local/bin/brew"_s}, // an absolute path is returned unchanged
        {u"/usr/bin/tmutil"_s, std::nullopt},
        {u"/usr/local/bin/plain"_s, std::nullopt},
        {u"/usr/bin"_s, std::nullopt},
        {QString(), std::nullopt},
    };
    // An absolute path is checked in place; it comes back only when an executable file exists
    // there.
    for (const auto& c : cases)
        EXPECT_EQ(ShellRunner::lookUp(c.name).path, c.expected) << c.name.toStdString();
}

TEST(ShellRunner, AMissingToolStartsNothingAndSaysSo)
{
    FakeSystemRoot mac;
    mac.tool(u"/usr/bin/present"_s);
    // A name that is in no folder and an absolute path that does not exist both give exit -1 and
    // "<name> is not installed" on stderr, and no process is started.
    for (const QString& name : {u"brew"_s, u"/usr/sbin/softwareupdate"_s}) {
        const ShellResult r = ShellRunner::run(name, {u"--version"_s}, 10s);
        const QString expected = name + u" is not installed"_s;
        EXPECT_EQ(r, (ShellResult{QString(), expected, -1, false, false})) << name.toStdString();
        EXPECT_EQ(r.failureDescription(), expected);
    }
    EXPECT_TRUE(mac.calls().isEmpty());
}

// "Not installed" is said only once every folder of the search path was searched and the tool was seen absent
// there. A folder the account may not enter, a loop of links, or a candidate whose status cannot be read may hide
// the tool: it was not checked, and the place is named to the analysis. A disk that may not answer is left out the
// same way (ToolsOnDisks). Root enters every folder, so the rows run as an ordinary user.
TEST(ShellRunner, AToolIsNotInstalledOnlyWhenEveryFolderWasSearched)
{
    // A 300-character name is longer than a single file name may be (255 on common Linux file
    // systems), so following a link to it fails with "File name too long".
    const QString tooLong(300, u'n');
    // The lambda runs as an ordinary user, and only the bytes it returns come back as answer.
    const auto answer = runUnprivileged([&tooLong](const QString&) -> QByteArray {
        struct Row {
            const char* name;
            std::function<void(FakeSystemRoot& mac)> plant;
            // These paths are set to mode 000 after planting and given owner access again after
            // the lookup, so the fixture can remove them.
            QStringList locked = {}; // logical paths made mode 000 for the lookup
        };
        const QList<Row> rows = {
            {"only in a folder the account may not enter",
             [](FakeSystemRoot& mac) { mac.tool(u"/opt/homebrew/bin/gpg"_s).prints("gpg\n"); },
             {u"/opt/homebrew/bin"_s}},
            {"only below a folder the account may not enter, named once",
             [](FakeSystemRoot& mac) {
                 mac.tool(u"/opt/homebrew/sbin/gpg"_s).prints("gpg\n");
                 makeFolder(mac.physical(u"/opt/homebrew/bin"_s));
             },
             {u"/opt/homebrew"_s}},
            {"the folder a link loop",
             [](FakeSystemRoot& mac) {
                 makeFolder(mac.physical(u"/opt/homebrew"_s));
                 makeSymlink(u"bin"_s, mac.physical(u"/opt/homebrew/bin"_s));
             }},
            {"the candidate a link into a folder the account may not enter",
             [](FakeSystemRoot& mac) {
                 mac.tool(u"/opt/homebrew/Cellar/gnupg/bin/gpg"_s).prints("gpg\n");
                 makeFolder(mac.physical(u"/opt/homebrew/bin"_s));
                 makeSymlink(u"../Cellar/gnupg/bin/gpg"_s, mac.physical(u"/opt/homebrew/bin/gpg"_s));
             },
             {u"/opt/homebrew/Cellar/gnupg"_s}},
            {"the candidate a link loop",
             [](FakeSystemRoot& mac) {
                 makeFolder(mac.physical(u"/opt/homebrew/bin"_s));
                 makeSymlink(u"gpg"_s, mac.physical(u"/opt/homebrew/bin/gpg"_s));
             }},
            {"the candidate a link to a name too long for the disk",
             [&tooLong](FakeSystemRoot& mac) {
                 makeFolder(mac.physical(u"/opt/homebrew/bin"_s));
                 makeSymlink(tooLong, mac.physical(u"/opt/homebrew/bin/gpg"_s));
             }},
            {"seen absent everywhere: a dangling link, a file for a folder, a file it may not run, a folder",
             [](FakeSystemRoot& mac) {
                 makeFolder(mac.physical(u"/opt/homebrew/bin"_s));
                 makeSymlink(u"../Cellar/gnupg/bin/gpg"_s, mac.physical(u"/opt/homebrew/bin/gpg"_s));
                 writeContent(mac.physical(u"/opt/homebrew/sbin"_s), "not a folder");
                 writeContent(mac.physical(u"/usr/local/bin/gpg"_s), "#!/bin/sh\n");
                 makeFolder(mac.physical(u"/usr/bin/gpg"_s));
             }},
            {"in a later folder: what the account may not enter hides nothing it could run",
             [](FakeSystemRoot& mac) {
                 mac.tool(u"/opt/homebrew/bin/gpg"_s).prints("first\n");
                 mac.tool(u"/usr/local/bin/gpg"_s).prints("gpg\n");
             },
             {u"/opt/homebrew/bin"_s}},
        };
        QStringList lines;
        for (const Row& row : rows) {
            FakeSystemRoot mac;
            row.plant(mac);
            // Permissions are taken away only after planting, because the fixture itself must be
            // able to write into these folders.
            for (const QString& locked : row.locked)
                QFile::setPermissions(mac.physical(locked), {});
            LeftOutDisks named;
            ShellRunner::Lookup lookup;
            ShellResult result;
            {
                // The scope makes named collect, for its duration, the places the lookup could not
                // search. lookUp and run both happen inside it, and each row still expects a
                // single named line.
                const LeftOutDisks::Scope scope(&named);
                lookup = ShellRunner::lookUp(u"gpg"_s);
                result = ShellRunner::run(u"gpg"_s, {u"--list-keys"_s}, 10s);
            }
            // Owner read, write and execute come back so the fixture can delete what it planted.
            for (const QString& locked : row.locked)
                QFile::setPermissions(mac.physical(locked),
                                      QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
            // Each row becomes four lines: the path found, what the lookup says (the places left
            // out, or missingText), the places named, and the run's output with its exit code and
            // notInstalled verdict.
            lines.append(QString::fromUtf8(row.name) + u"\n  found: "_s + lookup.path.value_or(u"none"_s) +
                         u"\n  says: "_s +
                         (lookup.path ? u"left out: "_s + lookup.leftOut.join(u"; "_s) : lookup.missingText(u"gpg"_s)) +
                         u"\n  named: "_s + named.lines().join(u" | "_s) + u"\n  run: "_s + result.output() +
                         u" (exit "_s + QString::number(result.exitCode) + u", not installed: "_s +
                         (ShellRunner::notInstalled(result) ? u"yes"_s : u"no"_s) + u")"_s);
        }
        return lines.join(u'\n').toUtf8();
    });
    ASSERT_TRUE(answer.has_value());
    const QString refused = u"cannot be opened (Permission denied)"_s;
    const QString loop = u"cannot be followed (Too many levels of symbolic links)"_s;
    const QString longName = u"/opt/homebrew/bin/"_s + tooLong;
    const QString tooLongWhy = u"cannot be opened (File name too long)"_s;
    // Wherever something may hide gpg, nothing is found and the text says "was not checked" with
    // the place and the reason. The run fails with exit -1 and the same text, and notInstalled
    // stays false.
    const auto notChecked = [](const QString& place, const QString& why) {
        return u"  found: none\n  says: gpg was not checked: "_s + place + u' ' + why + u"\n  named: "_s + place +
               u" — not searched: "_s + why + u"\n  run: gpg was not checked: "_s + place + u' ' + why +
               u" (exit -1, not installed: no)"_s;
    };
    // Dangling link, a file where a folder should be, a file it may not run, and a folder each
    // show gpg absent for certain, so that row reads "not installed". In the last row a found tool
    // means the locked folder earlier in the path is named nowhere.
    const QStringList expected = {
        u"only in a folder the account may not enter"_s,
        notChecked(u"/opt/homebrew/bin"_s, refused),
        u"only below a folder the account may not enter, named once"_s,
        notChecked(u"/opt/homebrew"_s, refused),
        u"the folder a link loop"_s,
        notChecked(u"/opt/homebrew/bin"_s, loop),
        u"the candidate a link into a folder the account may not enter"_s,
        notChecked(u"/opt/homebrew/Cellar/gnupg"_s, refused),
        u"the candidate a link loop"_s,
        notChecked(u"/opt/homebrew/bin/gpg"_s, loop),
        u"the candidate a link to a name too long for the disk"_s,
        notChecked(longName, tooLongWhy),
        u"seen absent everywhere: a dangling link, a file for a folder, a file it may not run, a folder"_s,
        u"  found: none"_s,
        u"  says: gpg is not installed"_s,
        u"  named: "_s,
        u"  run: gpg is not installed (exit -1, not installed: yes)"_s,
        u"in a later folder: what the account may not enter hides nothing it could run"_s,
        u"  found: /usr/local/bin/gpg"_s,
        u"  says: left out: "_s,
        u"  named: "_s,
        u"  run: gpg (exit 0, not installed: no)"_s,
    };
    // Compared as std::string, so a mismatch prints both full texts.
    EXPECT_EQ(QString::fromUtf8(*answer).toStdString(), expected.join(u'\n').toStdString());
}

// notInstalled holds only for the lookup's own "not installed" result with exit -1, not for a tool
// that prints the same words and exits 1. noAnswer turns any failed or stopped result into a "did
// not answer" line, and nullopt for success.
TEST(ShellRunner, AMissingToolIsNotInstalledAndAFailedOrStoppedOneDidNotAnswer)
{
    FakeSystemRoot mac;
    ShellResult timedOut{u"part"_s, QString(), -1, false, true};
    struct Case {
        const char* name;
        ShellResult result;
        bool notInstalled;
        std::optional<QString> line;
        QList<LeftOutPlace> leftOut;
    };
    // The first row runs a real lookup in an empty root, so its result is the runner's own "not
    // installed" one.
    const Case cases[] = {
        {"looked for everywhere, found nowhere", ShellRunner::run(u"brew"_s, {u"doctor"_s}, 10s), true,
         u"brew is not installed"_s, {}},
        // What the lookup left out it named itself: the line names it again, and is no place of its own.
        {"looked for with a folder left out",
         ShellResult{QString(), u"brew was not checked: /opt/homebrew/bin cannot be opened (Permission denied)"_s, -1,
                     false, false},
         false, u"brew doctor did not answer: brew was not checked: /opt/homebrew/bin cannot be opened (Permission denied)."_s,
         {}},
        {"a tool's own words that something is not installed",
         ShellResult{QString(), u"brew is not installed"_s, 1, false, false}, false,
         u"brew doctor did not answer: brew is not installed."_s,
         {{u"brew doctor"_s, u"did not answer: brew is not installed"_s,
           u"brew doctor did not answer: brew is not installed."_s}}},
        {"failed with nothing printed", ShellResult{QString(), QString(), 3, false, false}, false,
         u"brew doctor did not answer: Command failed with exit code 3."_s,
         {{u"brew doctor"_s, u"did not answer: Command failed with exit code 3."_s,
           u"brew doctor did not answer: Command failed with exit code 3."_s}}},
        {"stopped at its time-out", timedOut, false,
         u"brew doctor did not answer: The command did not finish in time and was stopped."_s,
         {{u"brew doctor"_s, u"did not answer: The command did not finish in time and was stopped."_s,
           u"brew doctor did not answer: The command did not finish in time and was stopped."_s}}},
        {"answered", ShellResult{u"ready"_s, QString(), 0, false, false}, false, std::nullopt, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(ShellRunner::notInstalled(c.result), c.notInstalled);
        LeftOutDisks leftOut;
        std::optional<QString> line;
        {
            const LeftOutDisks::Scope scope(&leftOut);
            // Inside the scope noAnswer records its line as a left-out place, except when the
            // lookup had already named the place itself.
            line = ShellRunner::noAnswer(u"brew doctor"_s, c.result);
        }
        EXPECT_EQ(line, c.line);
        // Each place holds three parts: the command, the reason, and the full line.
        EXPECT_EQ(leftOut.places(), c.leftOut);
    }
    EXPECT_TRUE(mac.calls().isEmpty());
}

TEST(ShellRunner, ReportsOutputExitStatusAndArgumentsFaithfully)
{
    FakeSystemRoot mac;
    // Rules: "ok" prints two lines, "fail" writes to both streams and exits 3, "garbled" prints
    // bytes that come back as replacement characters, "signal" makes the script kill itself with
    // SIGUSR1, and "exit as a signal" exits with SIGUSR1's number as a plain code.
    mac.tool(u"/usr/bin/fake"_s)
        .when({u"ok"_s})
        .prints("r\xc3\xa9sultat\nline 2\n")
        .when({u"fail"_s})
        .prints("partial\n")
        .printsError("Error: it broke\n")
        .exitsWith(3)
        .when({u"garbled"_s})
        .prints("bad \xff\xfe bytes\n")
        .when({u"signal"_s})
        .runs(u"kill -USR1 $$"_s)
        .when({u"exit as a signal"_s})
        .exitsWith(SIGUSR1);

    struct Case {
        QStringList arguments;
        ShellResult expected;
    } cases[] = {
        {{u"ok"_s, u"two words"_s, u"it's \"quoted\""_s, u"new\nline"_s, u"$HOME"_s, QString()},
         {u"résultat\nline 2\n"_s, QString(), 0, false, false}},
        {{u"fail"_s}, {u"partial\n"_s, u"Error: it broke\n"_s, 3, false, false}},
        {{u"garbled"_s}, {u"bad \ufffd\ufffd bytes\n"_s, QString(), 0, false, false}},
        // A signal is told from an exit with the same number.
        {{u"signal"_s}, {QString(), QString(), -1, false, false, SIGUSR1}},
        {{u"exit as a signal"_s}, {QString(), QString(), SIGUSR1, false, false, 0}},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ShellRunner::run(u"fake"_s, c.arguments, 10s), c.expected) << c.arguments.first().toStdString();

    const auto calls = mac.calls();
    // Five calls, one for each row.
    ASSERT_EQ(calls.size(), 5);
    EXPECT_EQ(calls[0].tool, u"/usr/bin/fake"_s);
    EXPECT_EQ(calls[0].arguments, cases[0].arguments); // every argument arrives as one word, unexpanded
}

TEST(ShellRunner, TheChildSeesTheFixedEnvironmentInTheHomeFolder)
{
    FakeSystemRoot mac;
    const QStringList names = {u"PATH"_s,
                               u"LANG"_s,
                               u"LC_ALL"_s,
                               u"HOMEBREW_NO_AUTO_UPDATE"_s,
                               u"HOMEBREW_NO_ANALYTICS"_s,
                               u"HOMEBREW_NO_ENV_HINTS"_s,
                               u"GIT_TERMINAL_PROMPT"_s,
                               u"QUILLAR_INHERITED"_s};
    mac.tool(u"/usr/bin/env-probe"_s).records(names);

    // The test's own environment holds other values for PATH, LANG and GIT_TERMINAL_PROMPT. The
    // child must see the runner's fixed values instead, while QUILLAR_INHERITED, which the runner
    // does not fix, passes through unchanged.
    const EnvironmentOverride path("PATH", "/nowhere:/usr/bin");
    const EnvironmentOverride lang("LANG", "C");
    const EnvironmentOverride gitPrompt("GIT_TERMINAL_PROMPT", "1");
    const EnvironmentOverride inherited("QUILLAR_INHERITED", "kept as it is");
    const ShellResult r = ShellRunner::run(u"env-probe"_s, {}, 10s);
    ASSERT_EQ(r.exitCode, 0) << r.failureDescription().toStdString();

    const auto calls = mac.calls();
    ASSERT_EQ(calls.size(), 1);
    const QMap<QString, QString> expected = {
        {u"PATH"_s, ShellRunner::kSearchPath.toString()},
        {u"LANG"_s, u"en_US.UTF-8"_s},
        {u"LC_ALL"_s, u"en_US.UTF-8"_s},
        {u"HOMEBREW_NO_AUTO_UPDATE"_s, u"1"_s},
        {u"HOMEBREW_NO_ANALYTICS"_s, u"1"_s},
        {u"HOMEBREW_NO_ENV_HINTS"_s, u"1"_s},
        {u"GIT_TERMINAL_PROMPT"_s, u"0"_s},
        {u"QUILLAR_INHERITED"_s, u"kept as it is"_s},
    };
    EXPECT_EQ(calls[0].environment, expected);
    EXPECT_EQ(calls[0].workingDirectory, PathUtil::home());
    // environment() returns the same values that run passes on, so a caller building its own
    // Process for launch gets them too.
    for (auto it = expected.cbegin(); it != expected.cend(); ++it)
        EXPECT_EQ(ShellRunner::environment().value(it.key()), it.value()) << it.key().toStdString();
}

TEST(ShellRunner, TheChildGetsItsOwnProcessGroupAndOnlyTheStandardStreams)
{
    // A descriptor of the application that is not close-on-exec must not reach the tool.
    const int leaky = ::fcntl(::open("/dev/null", O_RDONLY), F_DUPFD, 40);
    ASSERT_GE(leaky, 40);
    FakeSystemRoot mac;
    // The script prints its pid and its process group (field 5 of /proc/$$/stat), which of
    // descriptors 0, 1, 2 and the leaked number exist, and where stdin points.
    mac.tool(u"/usr/bin/probe"_s)
        .runs(u"echo \"pid=$$ group=$(cut -d' ' -f5 /proc/$$/stat)\"\n"
              u"for fd in 0 1 2 %1; do [ -e /proc/$$/fd/$fd ] && echo \"open $fd\"; done\n"
              u"echo \"input $(readlink /proc/$$/fd/0)\""_s.arg(leaky));
    const ShellResult r = ShellRunner::run(u"probe"_s, {}, 10s);
    ::close(leaky);

    ASSERT_EQ(r.exitCode, 0) << r.failureDescription().toStdString();
    const QStringList lines = r.logLines();
    // Exactly five lines: the ids, three "open" lines and the input. A sixth would mean the leaked
    // descriptor reached the tool.
    ASSERT_EQ(lines.size(), 5) << r.stdout.toStdString();
    const QStringList ids = lines[0].split(u' ');
    const QString pid = ids[0].mid(4);
    // A group equal to the tool's own pid means it leads a new group, and that group differs from
    // the test's.
    EXPECT_EQ(ids[1], u"group="_s + pid);
    EXPECT_NE(pid.toInt(), int(::getpgrp()));
    EXPECT_EQ(lines.mid(1, 3), (QStringList{u"open 0"_s, u"open 1"_s, u"open 2"_s}));
    EXPECT_EQ(lines[4], u"input /dev/null"_s); // without input the tool reads an empty stream
}

TEST(ShellRunner, TimeOutSendsTermThenKillAfterTheGrace)
{
    struct Case {
        const char* name;
        bool ignoresTerm;
        // The time bounds come from the 1 s time-out: a tool that stops on SIGTERM ends just after
        // 1 s, while one that ignores it is killed after a further 3 s grace, so at least 4 s
        // pass.
        qint32 signal; // the signal that ended it
        double atLeast;
        double below;
    } cases[] = {
        {"stops on SIGTERM", false, SIGTERM, 1.0, 3.5},
        {"ignores SIGTERM, killed 3 s later", true, SIGKILL, 1.0 + 3.0, 15.0},
    };
    for (const auto& c : cases) {
        FakeSystemRoot mac;
        // The tool prints, then sleeps 30 s, far past the 1 s time-out.
        auto& tool = mac.tool(u"/usr/bin/slow"_s).prints("started\n").sleeps(30);
        if (c.ignoresTerm)
            tool.ignoresTerm();
        const auto start = Clock::now();
        const ShellResult r = ShellRunner::run(u"slow"_s, {}, 1s);
        const double elapsed = secondsSince(start);

        EXPECT_TRUE(r.timedOut) << c.name;
        EXPECT_FALSE(r.cancelled) << c.name;
        // signal names what ended the process, and the exit code stays -1 because it never exited
        // by itself.
        EXPECT_EQ(r.signal, c.signal) << c.name;
        EXPECT_EQ(r.exitCode, -1) << c.name;
        EXPECT_EQ(r.stdout, u"started\n"_s) << c.name; // what came before the time-out is kept
        EXPECT_EQ(r.failureDescription(), kTimedOutText) << c.name;
        EXPECT_GE(elapsed, c.atLeast) << c.name;
        EXPECT_LT(elapsed, c.below) << c.name;
    }
}

// A command stuck in a disk that does not answer outlives its SIGKILL: the run returns timed out all the
// same, and the process is reaped in the background once the disk answers, its descriptors closed with it.
TEST(ShellRunner, ACommandThatOutlivesItsKillDoesNotHoldTheRun)
{
    // Runs in a process with mount points of its own, so the FUSE mount never shows outside. A
    // reply starting "skip: " means FUSE could not be set up.
    const auto answer = runWithOwnMounts([](const QString& scratch) -> QByteArray {
        const QString dead = scratch + u"/dead"_s;
        QDir().mkpath(dead);
        SilentDisk disk(dead);
        if (!disk.failure().isEmpty())
            return "skip: " + disk.failure();
        FakeSystemRoot mac;
        const QString pidFile = scratch + u"/stuck.pid"_s;
        // The script writes its pid and then execs cat on a file of the silent disk, so the
        // process whose pid was recorded is the one that hangs.
        mac.tool(u"/usr/bin/stuck"_s).runs(u"echo $$ > '%1'\nexec cat '%2/file'"_s.arg(pidFile, dead));
        mac.tool(u"/usr/bin/quick"_s);
        // A first run opens what every run shares (the mount table it watches, the pool's threads); the count
        // starts after it.
        detached(TaskPriority::UserInitiated, [] { return ShellRunner::run(u"quick"_s, {}, 10s); }).result();
        // The baseline is taken after the warm-up run, so lasting shared descriptors do not count
        // as leaks.
        const int descriptors = openDescriptors();

        // The time-out leaves a busy machine time to start the tool and let it get stuck in the disk.
        auto run = detached(TaskPriority::UserInitiated, [] { return ShellRunner::run(u"stuck"_s, {}, 5s); });
        // Far beyond the time-out and the grace: only a run that waits for the process is still going then.
        const auto limit = Clock::now() + 60s;
        // Polls every 20 ms for up to 60 s.
        while (!run.isFinished() && Clock::now() < limit)
            std::this_thread::sleep_for(20ms);
        // A run still going means it waited for the unkillable process. Releasing the disk lets
        // that process end so the lambda can return its verdict.
        if (!run.isFinished()) {
            disk.release();
            run.result();
            return "the run waited for a process it could not end";
        }
        const ShellResult result = run.result();
        QByteArray pid;
        if (QFile file(pidFile); file.open(QIODevice::ReadOnly))
            pid = file.readAll().trimmed();
        // Records the result and the process state right after the run; the expected state is "D",
        // uninterruptible sleep.
        QByteArray lines = "timed out " + QByteArray::number(result.timedOut) + ", exit " +
                           QByteArray::number(result.exitCode) + ", " + result.failureDescription().toUtf8() +
                           "\nafter the run: " + processState(pid);

        // Once released, cat gets EIO and can exit. The expected text says it is then reaped in
        // the background within 20 s, and its descriptors closed.
        disk.release();
        const auto reaped = Clock::now() + 20s;
        while (!processState(pid).isEmpty() && Clock::now() < reaped)
            std::this_thread::sleep_for(20ms);
        lines += "\nonce the disk answered: " + (processState(pid).isEmpty() ? "reaped" : "state " + processState(pid));
        // The count must be back at the baseline, so nothing the stuck run opened stays open.
        lines += "\ndescriptors left open: " + QByteArray::number(openDescriptors() - descriptors);
        return lines;
    });
    ASSERT_TRUE(answer.has_value());
    // Without FUSE the test is skipped rather than failed.
    if (answer->startsWith("skip: "))
        GTEST_SKIP() << answer->constData();
    EXPECT_EQ(answer->toStdString(), "timed out 1, exit -1, " + kTimedOutText.toStdString() +
                                         "\nafter the run: D\nonce the disk answered: reaped\ndescriptors left open: 0");
}

TEST(ShellRunner, CancellingTheTaskStopsTheRunningCommandAndWhatItStarted)
{
    FakeSystemRoot mac;
    const QString pidFile = mac.root() + u"/helper.pid"_s;
    // The tool starts a background sleep, writes that sleep's pid, and then sleeps 30 s itself.
    mac.tool(u"/usr/bin/slow"_s).runs(u"echo working\nsleep 30 &\necho $! > '%1'"_s.arg(pidFile)).sleeps(30);
    const auto start = Clock::now();
    auto task = detached(TaskPriority::UserInitiated, [] { return ShellRunner::run(u"slow"_s, {}, 60s); });
    // The cancel waits for the helper, so the signal has a running helper to reach.
    ASSERT_TRUE(fileAppears(pidFile)); // the helper runs
    task.cancel();
    const ShellResult r = task.result();

    // What the tool printed before the cancel is kept. The result is cancelled, not timed out,
    // exit -1, ended by SIGTERM.
    EXPECT_EQ(r, (ShellResult{u"working\n"_s, QString(), -1, true, false, SIGTERM}));
    EXPECT_EQ(r.failureDescription(), u"Cancelled."_s);
    EXPECT_LT(secondsSince(start), 15.0);
    // The signal went to the command's process group, so the helper it started is gone as well.
    EXPECT_TRUE(processEnds(pidFile));
    // Removes the helper if it outlived the check.
    killLeftover(pidFile, "sleep");
}

TEST(ShellRunner, ACommandOfAnAlreadyCancelledTaskIsNotStarted)
{
    FakeSystemRoot mac;
    mac.tool(u"/usr/bin/cleanup"_s).prints("did the work\n");
    // The semaphore holds the task body back until cancel() has been called, so run() begins
    // inside a task that is already cancelled.
    std::binary_semaphore cancelled(0);
    auto task = detached(TaskPriority::UserInitiated, [&] {
        cancelled.acquire();
        return ShellRunner::run(u"cleanup"_s, {}, 10s);
    });
    task.cancel();
    cancelled.release();
    const ShellResult r = task.result();

    // Cancelled with empty streams and exit -1, and the empty log proves the tool never started.
    EXPECT_EQ(r, (ShellResult{QString(), QString(), -1, true, false}));
    EXPECT_EQ(r.failureDescription(), u"Cancelled."_s);
    EXPECT_TRUE(mac.calls().isEmpty());
}

TEST(ShellRunner, CancelSendsNoKillSoAStubbornCommandRunsIntoItsTimeOut)
{
    FakeSystemRoot mac;
    mac.tool(u"/usr/bin/stubborn"_s).ignoresTerm().sleeps(30);
    const auto start = Clock::now();
    auto task = detached(TaskPriority::UserInitiated, [] { return ShellRunner::run(u"stubborn"_s, {}, 1s); });
    // waitForCalls(1) returns once the log has the call, so the cancel lands on a command that is
    // running.
    ASSERT_TRUE(mac.waitForCalls(1));
    task.cancel();
    const ShellResult r = task.result();
    const double elapsed = secondsSince(start);

    // Cancel sends only SIGTERM, which this tool ignores. The 1 s time-out and the 3 s grace end
    // it with SIGKILL, so both flags are set and at least 4 s pass.
    EXPECT_TRUE(r.cancelled);
    EXPECT_TRUE(r.timedOut);
    EXPECT_EQ(r.signal, SIGKILL);
    EXPECT_EQ(r.exitCode, -1);
    EXPECT_EQ(r.failureDescription(), kTimedOutText); // the time-out names the failure
    EXPECT_GE(elapsed, 1.0 + 3.0);
    EXPECT_LT(elapsed, 20.0);
}

TEST(ShellRunner, DrainsBothStreamsPastThePipeBuffer)
{
    // 300 KB on each stream, far beyond a 64 KiB pipe buffer, in every order: a runner that reads
    // one stream to its end before the other would stall until the time-out.
    const QString out = u"head -c 300000 /dev/zero | tr '\\0' o"_s;
    const QString err = u"head -c 300000 /dev/zero | tr '\\0' e >&2"_s;
    struct Case {
        const char* name;
        QString script;
    } cases[] = {
        {"stdout first", out + u'\n' + err},
        {"stderr first", err + u'\n' + out},
        {"both at once", out + u" &\n"_s + err + u"\nwait"_s},
    };
    for (const auto& c : cases) {
        FakeSystemRoot mac;
        mac.tool(u"/usr/bin/loud"_s).runs(c.script);
        const ShellResult r = ShellRunner::run(u"loud"_s, {}, 60s);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.stdout, QString(300000, u'o')) << c.name;
        EXPECT_EQ(r.stderr, QString(300000, u'e')) << c.name;
    }
}

TEST(ShellRunner, StandardInputNeverDeadlocks)
{
    // 1 MiB of 'x' followed by "\nend\n".
    const QString big = QString(1 << 20, u'x') + u"\nend\n"_s; // well beyond a pipe buffer
    struct Case {
        const char* name;
        QString script;
        QString expectedOut;
    } cases[] = {
        {"echoes all of it while it reads", u"cat"_s, big},
        {"exits without reading", u"echo gone"_s, u"gone\n"_s},
        {"writes first, reads never, then exits", u"head -c 200000 /dev/zero | tr '\\0' w; sleep 0.3"_s,
         QString(200000, u'w')},
    };
    // "cat" echoes all of the input while it reads. "echo" exits without reading. The third writes
    // 200000 bytes and never reads. Each run must finish with all of its output and no time-out.
    for (const auto& c : cases) {
        FakeSystemRoot mac;
        mac.tool(u"/usr/bin/reader"_s).runs(c.script);
        // The fourth argument is the text fed to the tool's stdin.
        const ShellResult r = ShellRunner::run(u"reader"_s, {}, 60s, big);
        EXPECT_FALSE(r.timedOut) << c.name;
        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_EQ(r.stdout, c.expectedOut) << c.name;
    }

    // readsInput() logs the bytes the tool read. Text is sent as UTF-8, and both an empty string
    // and no input at all give an empty stream.
    FakeSystemRoot mac;
    mac.tool(u"/usr/bin/reader"_s).readsInput();
    ShellRunner::run(u"reader"_s, {}, 10s, u"h\u00e9llo\n"_s);
    ShellRunner::run(u"reader"_s, {}, 10s, QString());
    ShellRunner::run(u"reader"_s, {}, 10s);
    const auto calls = mac.calls();
    ASSERT_EQ(calls.size(), 3);
    EXPECT_EQ(calls[0].input, QByteArray("h\xc3\xa9llo\n"));
    EXPECT_EQ(calls[1].input, QByteArray());
    EXPECT_EQ(calls[2].input, QByteArray());
}

TEST(ShellRunner, AProcessLeftHoldingThePipesDoesNotHoldTheRun)
{
    // The command exits at once but leaves a process behind that keeps its output pipes open: the
    // run ends after a quiet spell, or at the time-out while the process keeps talking.
    struct Case {
        const char* name;
        QString leftover;
        QByteArray leftoverCommand; // part of the leftover's command line
        std::chrono::duration<double> timeout;
        double atLeast;
        double below;
    } cases[] = {
        {"silent", u"exec sleep 60"_s, "sleep", 60s, 0.0, 10.0},
        {"chatty", u"while :; do echo tick; sleep 0.1; done"_s, "/usr/bin/starter", 2s, 2.0, 10.0},
    };
    for (const auto& c : cases) {
        FakeSystemRoot mac;
        const QString pidFile = mac.root() + u"/leftover.pid"_s;
        // The starter starts the leftover in a background subshell, writes its pid and exits 0
        // straight away.
        mac.tool(u"/usr/bin/starter"_s).runs(u"echo started\n(%1) &\necho $! > '%2'"_s.arg(c.leftover, pidFile));
        const auto start = Clock::now();
        const ShellResult r = ShellRunner::run(u"starter"_s, {}, c.timeout);
        const double elapsed = secondsSince(start);
        // The leftover is killed before the checks, so a failed check cannot leave it running. The
        // "chatty" subshell keeps the starter's command line, hence its fragment.
        killLeftover(pidFile, c.leftoverCommand);

        EXPECT_EQ(r.exitCode, 0) << c.name;
        EXPECT_FALSE(r.timedOut) << c.name; // the command itself ended in time
        EXPECT_TRUE(r.stdout.startsWith(u"started\n"_s)) << c.name;
        EXPECT_GE(elapsed, c.atLeast) << c.name;
        EXPECT_LT(elapsed, c.below) << c.name;
    }
}

TEST(ShellRunner, StartFailuresComeBackAsResults)
{
    FakeSystemRoot mac;
    QDir().mkpath(mac.physical(u"/usr/bin"_s));
    // A file marked executable whose contents are not a program.
    QFile garbage(mac.physical(u"/usr/bin/garbage"_s));
    ASSERT_TRUE(garbage.open(QIODevice::WriteOnly));
    garbage.write("\x01\x02 not a program");
    garbage.close();
    garbage.setPermissions(QFileDevice::ReadOwner | QFileDevice::ExeOwner);
    mac.tool(u"/usr/bin/fine"_s);

    struct Case {
        const char* name;
        // A Process gives the program, the arguments, the environment and the working folder.
        // launch runs it as it is, with no lookup.
        ShellRunner::Process process;
        QString expectedStart;
    } cases[] = {
        {"not a program",
         {u"/usr/bin/garbage"_s, {}, ShellRunner::environment(), PathUtil::home()},
         u"Could not start /usr/bin/garbage: "_s},
        {"missing working folder",
         {u"/usr/bin/fine"_s, {}, ShellRunner::environment(), u"/nonexistent/folder"_s},
         u"Could not start /usr/bin/fine: the working folder /nonexistent/folder does not exist."_s},
        {"NUL in an argument",
         {u"/usr/bin/fine"_s, {u"a\0b"_s}, ShellRunner::environment(), PathUtil::home()},
         u"Could not start /usr/bin/fine: "_s},
    };
    // Every start failure comes back as exit -1, no stdout, stderr starting "Could not start
    // <program>: ", and neither flag set. The empty log shows that no row ran anything.
    for (const auto& c : cases) {
        const ShellResult r = ShellRunner::launch(c.process, 10s);
        EXPECT_EQ(r.exitCode, -1) << c.name;
        EXPECT_TRUE(r.stdout.isEmpty()) << c.name;
        EXPECT_TRUE(r.stderr.startsWith(c.expectedStart)) << c.name << ": " << r.stderr.toStdString();
        EXPECT_FALSE(r.cancelled || r.timedOut) << c.name;
    }
    EXPECT_TRUE(mac.calls().isEmpty());
}

TEST(ShellRunner, LaunchRunsAPreparedProcessInItsOwnFolder)
{
    FakeSystemRoot mac;
    mac.tool(u"/usr/bin/git"_s).records({u"GIT_TERMINAL_PROMPT"_s}).prints("## main\n");
    const QString repository = PathUtil::home() + u"/Projects/app"_s;
    ASSERT_TRUE(QDir().mkpath(repository));
    // lookUp resolves git inside the fake root, and launch then runs it in the repository folder
    // with the runner's environment.
    const auto git = ShellRunner::lookUp(u"git"_s).path;
    ASSERT_TRUE(git);

    const ShellResult r = ShellRunner::launch({*git, {u"status"_s}, ShellRunner::environment(), repository}, 25s);
    EXPECT_EQ(r, (ShellResult{u"## main\n"_s, QString(), 0, false, false}));
    const auto calls = mac.calls(u"/usr/bin/git"_s);
    ASSERT_EQ(calls.size(), 1);
    EXPECT_EQ(calls[0].workingDirectory, repository);
    EXPECT_EQ(calls[0].environment.value(u"GIT_TERMINAL_PROMPT"_s), u"0"_s);
}

TEST(ShellRunner, ManyRunsAtOnceShareNothing)
{
    FakeSystemRoot mac;
    // Each call prints its first argument to both streams and exits with its second, so any output
    // crossing between runs would show.
    mac.tool(u"/usr/bin/echoer"_s).runs(u"printf '%s' \"$1\"; printf '%s' \"$1\" >&2; exit $2"_s);
    QList<DetachedTask<ShellResult>> tasks;
    for (int i = 0; i < 12; ++i) {
        tasks.append(detached(TaskPriority::Default, [i] {
            return ShellRunner::run(u"echoer"_s, {u"run %1"_s.arg(i), QString::number(i)}, 30s);
        }));
    }
    for (int i = 0; i < tasks.size(); ++i) {
        const QString expected = u"run %1"_s.arg(i);
        // Results are checked in start order, and each must hold exactly its own text and exit
        // code.
        EXPECT_EQ(tasks[i].result(), (ShellResult{expected, expected, i, false, false}));
    }
    EXPECT_EQ(mac.calls().size(), 12);
}

namespace {

// The application's end: every command under way ends with its whole process group (SIGTERM; SIGKILL once the
// grace is over for a group that ignores it), its result says it was stopped, the end waits no longer than the grace
// for it, and no command starts afterwards. In a process of its own, since nothing starts in it afterwards.
int endAllEndsEveryCommandAndStartsNoneAfter()
{
    FakeSystemRoot mac;
    const QString plainHelper = mac.root() + u"/plain-helper.pid"_s;
    const QString stubbornTool = mac.root() + u"/stubborn.pid"_s;
    const QString stubbornHelper = mac.root() + u"/stubborn-helper.pid"_s;
    // "plain" sleeps 60 s with a background helper. "stubborn" ignores SIGTERM and records its own
    // pid and its helper's.
    mac.tool(u"/usr/bin/plain"_s).runs(u"sleep 60 &\necho $! > '%1'"_s.arg(plainHelper)).sleeps(60);
    mac.tool(u"/usr/bin/stubborn"_s)
        .ignoresTerm()
        .runs(u"echo $$ > '%1'\nsleep 60 &\necho $! > '%2'"_s.arg(stubbornTool, stubbornHelper))
        .sleeps(60);
    mac.tool(u"/usr/bin/later"_s).prints("ran\n");
    ShellResult plain;
    ShellResult stubborn;
    // Plain threads, not detached tasks, so nothing but endAll can stop these runs.
    std::thread first([&] { plain = ShellRunner::run(u"plain"_s, {}, 120s); });
    std::thread second([&] { stubborn = ShellRunner::run(u"stubborn"_s, {}, 120s); });
    QStringList faults;
    // Both helpers' pid files must appear, so both tools are running before endAll.
    if (!fileAppears(plainHelper) || !fileAppears(stubbornHelper))
        faults.append(u"the tools did not start"_s);

    const auto start = Clock::now();
    // With a 0.5 s grace, the stubborn group gets SIGKILL once the grace is over.
    ShellRunner::endAll(ShellRunner::Timeout(0.5));
    const double took = secondsSince(start);
    first.join();
    second.join();
    const ShellResult later = ShellRunner::run(u"later"_s, {}, 10s);

    if (took >= 10.0)
        faults.append(u"endAll waited %1 s"_s.arg(took));
    if (!plain.cancelled || !stubborn.cancelled)
        faults.append(u"a stopped command's result is not cancelled"_s);
    for (const QString& pidFile : {plainHelper, stubbornTool, stubbornHelper}) {
        if (!processEnds(pidFile))
            faults.append(pidFile + u" still runs"_s);
    }
    // After endAll, run returns cancelled without starting anything: exit -1, empty streams and no
    // log entry.
    if (later != ShellResult{QString(), QString(), -1, true, false} || !mac.calls(u"/usr/bin/later"_s).isEmpty())
        faults.append(u"a command started after the end: "_s + later.stdout);
    for (const QString& pidFile : {plainHelper, stubbornTool, stubbornHelper})
        killLeftover(pidFile, "sleep");
    // The faults go to stderr so that a failure in the child shows its reasons; the exit code is 0
    // only when there are none.
    std::fprintf(stderr, "%s\n", qPrintable(faults.join(u"; "_s)));
    return faults.isEmpty() ? 0 : 1;
}

} // namespace

TEST(ShellRunnerDeathTest, EndAllEndsEveryCommandWithItsGroupAndStartsNoneAfter)
{
    // The "threadsafe" style runs the death test in a fresh run of the test binary instead of a
    // plain fork of this many-threaded process.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // EXPECT_EXIT runs the statement in a child process, and std::exit carries the verdict out as
    // the exit status. endAll's effect stays in that child, so later tests can still start
    // commands.
    EXPECT_EXIT(std::exit(endAllEndsEveryCommandAndStartsNoneAfter()), ::testing::ExitedWithCode(0), "");
}
