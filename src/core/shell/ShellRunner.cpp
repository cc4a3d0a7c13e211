#include "core/shell/ShellRunner.h"
#include "core/shell/LiveCommands.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>
#include <QProcessEnvironment>

#include "core/concurrency/Detached.h"
#include "core/shell/ToolAnswers.h"
#include "platform/LeftOutDisks.h"
#include "platform/LocalLinks.h"
#include "platform/MountTable.h"
#include "platform/PathUtil.h"
#include "platform/SystemRoot.h"
#include "platform/UniqueFd.h"
#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::ShellRunner {

namespace {

using Clock = std::chrono::steady_clock;

constexpr size_t kChunk = 64 * 1024;

QString errorText(int error)
{
    char buffer[256];
    return QString::fromLocal8Bit(strerror_r(error, buffer, sizeof buffer));
}

// A child that exits before reading all of its input must not take the application down with it:
// writing to that pipe raises SIGPIPE, so the application ignores the signal (the write then fails
// with EPIPE). Commands start with default dispositions again. A handler installed by someone else
// is left alone.
void ignoreBrokenPipes()
{
    static std::once_flag once;
    std::call_once(once, [] {
        struct sigaction current = {};
        if (::sigaction(SIGPIPE, nullptr, &current) != 0)
            return;
        if ((current.sa_flags & SA_SIGINFO) == 0 && current.sa_handler == SIG_DFL) {
            struct sigaction ignore = {};
            ignore.sa_handler = SIG_IGN;
            sigemptyset(&ignore.sa_mask);
            ::sigaction(SIGPIPE, &ignore, nullptr);
        }
    });
}

// Keeps the application's own descriptors clear of 0-2, so that placing them as the child's standard
// streams never collides with a stream the application itself lacks.
UniqueFd aboveStandardStreams(int fd)
{
    if (fd < 0 || fd > 2)
        return UniqueFd(fd);
    const int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return UniqueFd(moved);
}

bool makePipe(UniqueFd& readEnd, UniqueFd& writeEnd)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return false;
    readEnd = aboveStandardStreams(fds[0]);
    writeEnd = aboveStandardStreams(fds[1]);
    return readEnd.isOpen() && writeEnd.isOpen();
}

void setNonBlocking(int fd)
{
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags >= 0)
        ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
}

ShellResult notStarted(const QString& reason)
{
    return ShellResult{QString(), reason, -1, false, false};
}

// What the waiting thread shares with the cancellation handler, which runs on the cancelling thread.
// The process id is only signalled while the child is not reaped, so it can never name a stranger.
class RunRecord {
public:
    std::atomic<bool> cancelled = false;
    std::atomic<bool> timedOut = false;

    std::mutex mutex;
    pid_t pid = 0;       // guarded by mutex
    bool reaped = false; // guarded by mutex
    int status = 0;      // guarded by mutex; valid when reaped and statusKnown
    bool statusKnown = false;

    void cancel()
    {
        cancelled = true;
        signal(SIGTERM);
    }

    // The command runs in a process group of its own; the signal goes to the whole group, so the
    // tools it started stop with it, and to the command itself if it left that group.
    void signal(int signalNumber)
    {
        std::lock_guard lock(mutex);
        if (pid <= 0 || reaped)
            return;
        ::kill(-pid, signalNumber);
        if (::getpgid(pid) != pid)
            ::kill(pid, signalNumber);
    }

    // Whether the command has started and is not reaped yet.
    bool isRunning()
    {
        std::lock_guard lock(mutex);
        return pid > 0 && !reaped;
    }

    // Gives the child up: the run stops signalling it, and whoever takes the id reaps it.
    pid_t giveAway()
    {
        std::lock_guard lock(mutex);
        reaped = true;
        return pid;
    }

    // Reaps the child if it has exited; true once it is reaped.
    bool tryReap()
    {
        std::lock_guard lock(mutex);
        if (reaped)
            return true;
        int value = 0;
        pid_t r;
        do {
            r = ::waitpid(pid, &value, WNOHANG);
        } while (r < 0 && errno == EINTR);
        if (r == pid) {
            reaped = true;
            status = value;
            statusKnown = true;
        } else if (r < 0) {
            // Someone else reaped it (for example with SIGCHLD ignored): gone, status unknown.
            reaped = true;
        }
        return reaped;
    }

    // How the child ended, into the result: the status it exited with, or the signal that ended it (exit code -1
    // then). A child whose end was not seen has neither.
    void endInto(ShellResult& result)
    {
        std::lock_guard lock(mutex);
        result.exitCode = -1;
        result.signal = 0;
        if (!statusKnown)
            return;
        if (WIFEXITED(status))
            result.exitCode = WEXITSTATUS(status);
        else if (WIFSIGNALED(status))
            result.signal = WTERMSIG(status);
    }
};

// Reaps a child if it has ended; true once it is gone (also when someone else reaped it).
bool reapIfEnded(pid_t pid)
{
    pid_t r;
    do {
        r = ::waitpid(pid, nullptr, WNOHANG);
    } while (r < 0 && errno == EINTR);
    return r == pid || r < 0;
}

// The children that had not ended when their run gave up on them. One thread, started with the first, reaps
// each as it ends, so none stays a zombie and its pidfd is closed then. It is never stopped nor joined:
// quitting the application does not wait for a child that may never end.
class Reaper {
public:
    static void adopt(pid_t pid, UniqueFd pidFd)
    {
        Reaper& reaper = shared();
        {
            std::lock_guard lock(reaper.m_mutex);
            reaper.m_children.push_back(Child{pid, std::move(pidFd)});
            if (!reaper.m_started) {
                std::thread([&reaper] { reaper.reap(); }).detach();
                reaper.m_started = true;
            }
        }
        reaper.m_added.notify_one();
    }

private:
    struct Child {
        pid_t pid = 0;
        UniqueFd pidFd;
    };

    static Reaper& shared()
    {
        static Reaper* const reaper = new Reaper; // never destroyed: its thread outlives every static
        return *reaper;
    }

    void reap()
    {
        std::unique_lock lock(m_mutex);
        for (;;) {
            m_added.wait(lock, [this] { return !m_children.empty(); });
            std::erase_if(m_children, [](const Child& child) { return reapIfEnded(child.pid); });
            if (m_children.empty())
                continue;
            // Only this thread closes a pidfd (by erasing its child), so the numbers stay valid while the lock is
            // let go; a child adopted meanwhile is looked at on the next round.
            std::vector<pollfd> fds;
            bool withoutPidFd = false;
            for (const Child& child : m_children) {
                if (child.pidFd.isOpen())
                    fds.push_back(pollfd{child.pidFd.get(), POLLIN, 0});
                else
                    withoutPidFd = true;
            }
            lock.unlock();
            ::poll(fds.data(), fds.size(), withoutPidFd ? 100 : 1000);
            lock.lock();
        }
    }

    std::mutex m_mutex;
    std::condition_variable m_added;
    std::vector<Child> m_children;
    bool m_started = false;
};

// The commands under way, for the application's end: while it quits, every one of them is ended with its
// process group, and none starts any more. A run is in the list from before its command starts until launch()
// returns; the list only holds runs while they are, so a record it names is alive while the list's lock is held.
// The lock is taken before a record's own, never the other way round.
class LiveGroups {
public:
    static LiveGroups& shared()
    {
        static LiveGroups* const groups = new LiveGroups; // never destroyed: an exit handler may still end runs
        return *groups;
    }

    // The run's place in the list while it lives; admitted() is false once the end has begun: start nothing.
    class Entry {
    public:
        explicit Entry(RunRecord& record) : m_record(&record) { m_admitted = shared().add(m_record); }
        ~Entry()
        {
            if (m_admitted)
                shared().remove(m_record);
        }
        Entry(const Entry&) = delete;
        Entry& operator=(const Entry&) = delete;
        bool admitted() const { return m_admitted; }

    private:
        RunRecord* m_record;
        bool m_admitted = false;
    };

    void endAll(Timeout grace)
    {
        const auto deadline = Clock::now() + std::chrono::duration_cast<Clock::duration>(grace);
        {
            std::lock_guard lock(m_mutex);
            m_ending = true;
            // Marked cancelled too: one not started yet never starts, and each result says it was stopped.
            for (RunRecord* record : m_records)
                record->cancel();
        }
        // Each run reaps its own command as it ends; look until none is left or the grace is over.
        for (;;) {
            {
                std::lock_guard lock(m_mutex);
                const bool anyLeft = std::any_of(m_records.cbegin(), m_records.cend(),
                                                 [](RunRecord* record) { return record->isRunning(); });
                if (!anyLeft)
                    return;
                if (Clock::now() >= deadline) {
                    for (RunRecord* record : m_records)
                        record->signal(SIGKILL);
                    return; // SIGKILL is not refused; the runs reap their commands whenever the kernel lets them go
                }
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }

private:
    bool add(RunRecord* record)
    {
        std::lock_guard lock(m_mutex);
        if (m_ending)
            return false;
        m_records.push_back(record);
        return true;
    }

    void remove(RunRecord* record)
    {
        std::lock_guard lock(m_mutex);
        std::erase(m_records, record);
    }

    std::mutex m_mutex;
    std::vector<RunRecord*> m_records;
    bool m_ending = false;
};

// One output pipe of the child, read to end of file.
struct Reader {
    UniqueFd fd;
    QByteArray bytes;

    // Reads what is there now; closes the pipe at end of file or on error.
    void readAvailable(std::vector<char>& buffer)
    {
        for (int round = 0; round < 16 && fd.isOpen(); ++round) {
            const ssize_t n = ::read(fd.get(), buffer.data(), buffer.size());
            if (n > 0) {
                bytes.append(buffer.data(), n);
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            fd.reset();
        }
    }
};

// The child's standard input, written only when the pipe can take more, so a child that writes
// before it reads, or never reads at all, cannot block the run.
struct Writer {
    UniqueFd fd;
    QByteArray bytes;
    qsizetype written = 0;

    void writeAvailable()
    {
        while (fd.isOpen() && written < bytes.size()) {
            const size_t count = std::min<size_t>(kChunk, size_t(bytes.size() - written));
            const ssize_t n = ::write(fd.get(), bytes.constData() + written, count);
            if (n > 0) {
                written += n;
                continue;
            }
            if (n < 0 && errno == EINTR)
                continue;
            if (n < 0 && errno == EAGAIN)
                return;
            fd.reset(); // EPIPE: the child closed its input; the rest is dropped
        }
        fd.reset(); // all written: the child sees end of file
    }
};

std::optional<Clock::time_point> deadlineAfter(Clock::time_point start, Timeout timeout)
{
    const double seconds = timeout.count();
    if (std::isnan(seconds) || seconds <= 0)
        return start;
    if (seconds > 1e9)
        return std::nullopt; // as good as no limit, and safe from overflow
    return start + std::chrono::duration_cast<Clock::duration>(timeout);
}

// Milliseconds until `wakeAt` for poll(), rounded up; -1 (no limit) when there is nothing to wake for.
int pollTimeoutMs(Clock::time_point now, std::optional<Clock::time_point> wakeAt)
{
    if (!wakeAt)
        return -1;
    if (*wakeAt <= now)
        return 0;
    const auto ms = std::chrono::ceil<std::chrono::milliseconds>(*wakeAt - now).count();
    return int(std::min<decltype(ms)>(ms, INT_MAX));
}

// Through syscall(): this glibc declares pidfd_open() without C linkage.
int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    return int(::syscall(SYS_pidfd_open, pid, 0));
#else
    errno = ENOSYS;
    return -1;
#endif
}

bool hasNul(const QString& text)
{
    return text.contains(QChar(u'\0'));
}

// Why a place on the way to a tool could not be looked at (errno), as a lookup names it.
QString whyNotLookedAt(int error)
{
    // The lookup follows links as the kernel would, so a loop is not a link it chose not to follow.
    if (error == ELOOP)
        return u"cannot be followed ("_s + errorText(error) + u')';
    return LeftOutDisks::whyUnreadable(error);
}

} // namespace

Lookup lookUp(const QString& name)
{
    Lookup lookup;
    if (name.isEmpty() || hasNul(name))
        return lookup;
    // Every path is found in the mount table before it is looked at: a folder of the search path on a disk
    // that may not answer is skipped and named, never waited on. Only a place seen absent holds no tool; one
    // whose way stops on anything else (a folder the account may not enter, a loop of links, a status that
    // cannot be read) may hide it. The account cannot run a tool from such a place either, so it is the
    // lookup's answer only when the tool is found nowhere else: the tool was then not checked, rather than
    // not installed.
    QStringList lines;             // every place left out, in the order met
    QList<LeftOutPlace> unreached; // those of them that were not on a far disk
    const auto leaveOut = [&lines, &unreached](const QString& place, int error) {
        const LeftOutPlace missed{place, whyNotLookedAt(error), {}};
        if (unreached.contains(missed))
            return;
        unreached.append(missed);
        lines.append(place + u' ' + missed.why);
    };
    const auto reach = [&](const QString& logicalPath) {
        const LocalLinks::Reach at =
            LocalLinks::followPathNamingLeftOut(SystemRoot::physical(logicalPath), logicalPath);
        if (!at.notChecked.isEmpty())
            lines.append(logicalPath + (at.notChecked.startsWith(u"a link"_s) ? u" is "_s : u" lies on "_s) +
                         at.notChecked);
        else if (!at.reached() && !at.isAbsent())
            leaveOut(at.stoppedAt.isEmpty() ? logicalPath : SystemRoot::logical(QFile::decodeName(at.stoppedAt)),
                     at.error);
        return at;
    };
    // A file the account may not run is not the tool, as a shell's search passes it over; nor is a folder.
    const auto isExecutableFile = [&](const QString& logicalPath) {
        const LocalLinks::Reach at = reach(logicalPath);
        return at.reached() && S_ISREG(at.status.st_mode) && LocalLinks::isExecutable(at);
    };
    const auto found = [&](const QString& path) {
        lookup.path = path;
        // What the account could not look into before it could not have run either.
        for (const LeftOutPlace& missed : std::as_const(unreached))
            lines.removeOne(missed.place + u' ' + missed.why);
        lookup.leftOut = lines;
        return lookup;
    };
    if (name.startsWith(u'/')) {
        if (isExecutableFile(name))
            return found(name);
    } else {
        for (QStringView folder : kSearchPath.split(u':', Qt::SkipEmptyParts)) {
            const LocalLinks::Reach at = reach(folder.toString());
            // A folder seen absent, or a file in its place, holds no tool.
            if (!at.reached() || !S_ISDIR(at.status.st_mode))
                continue;
            if (const QString candidate = folder.toString() + u'/' + name; isExecutableFile(candidate))
                return found(candidate);
        }
    }
    for (const LeftOutPlace& missed : std::as_const(unreached))
        LeftOutDisks::note(missed.place, missed.why);
    lookup.leftOut = lines;
    return lookup;
}

QString Lookup::missingText(const QString& name) const
{
    if (leftOut.isEmpty())
        return name + u" is not installed"_s;
    return name + u" was not checked: "_s + leftOut.join(u"; "_s);
}

QStringList farPlaces(const QStringList& paths)
{
    QStringList lines;
    QStringList farPaths; // named once: what lies below one of them is not named again
    const std::shared_ptr<const Mounts::Table> table = Mounts::Table::current();
    for (const QString& path : paths) {
        if (path.isEmpty() || hasNul(path))
            continue;
        if (std::any_of(farPaths.cbegin(), farPaths.cend(), [&path](const QString& far) {
                return path == far || path.startsWith(far + u'/');
            }))
            continue;
        const LocalLinks::Reach at = LocalLinks::followPath(SystemRoot::physical(path));
        if (!at.notChecked.isEmpty()) {
            lines.append(LeftOutDisks::line(path, at.notChecked));
            farPaths.append(path);
            continue;
        }
        // A folder the tool reads through may hold such a disk too.
        if (!at.reached() || !S_ISDIR(at.status.st_mode))
            continue;
        for (const Mounts::Point& point : table->pointsBelow(at.path)) {
            if (point.mayWait)
                lines.append(LeftOutDisks::line(point.mountPoint, LeftOutDisks::why(point)));
        }
    }
    lines.removeDuplicates();
    for (const QString& line : std::as_const(lines))
        LeftOutDisks::note(line);
    return lines;
}

QStringList unreadablePlaces(const QStringList& paths)
{
    QStringList lines = farPlaces(paths);
    if (!lines.isEmpty())
        return lines;
    for (const QString& path : paths) {
        if (path.isEmpty() || hasNul(path))
            continue;
        const LocalLinks::Reach at = LocalLinks::followPath(SystemRoot::physical(path));
        int error = at.error;
        if (at.reached()) {
            // A folder is read by listing it and opening what it holds.
            const int mode = S_ISDIR(at.status.st_mode) ? R_OK | X_OK : R_OK;
            // raw-fs: what a tool will read, placed on a local disk above, to learn whether it may be read
            error = ::access(at.path.constData(), mode) == 0 ? 0 : errno;
        }
        if (error == 0 || error == ENOENT || error == ENOTDIR)
            continue;
        const QString line = LeftOutDisks::line(path, LeftOutDisks::whyUnreadable(error));
        if (!lines.contains(line)) {
            lines.append(line);
            LeftOutDisks::note(path, LeftOutDisks::whyUnreadable(error));
        }
    }
    return lines;
}

namespace {

// Whether the run is one run() never started: the reason is then its whole standard error.
bool neverStarted(const ShellResult& result)
{
    return result.exitCode == -1 && result.signal == 0 && !result.cancelled && !result.timedOut &&
           result.stdout.isEmpty();
}

} // namespace

bool notInstalled(const ShellResult& result)
{
    // run()'s own result for a tool it found in no folder of the search path, with none of them left out.
    return neverStarted(result) && !result.stderr.contains(u'\n') && result.stderr.endsWith(u" is not installed"_s);
}

namespace {

// run()'s own result for a tool its lookup did not find because places were left out (Lookup::missingText).
bool lookupLeftOut(const ShellResult& result)
{
    return neverStarted(result) && !result.stderr.contains(u'\n') && result.stderr.contains(u" was not checked: "_s);
}

} // namespace

std::optional<QString> noAnswerLine(const QString& command, const ShellResult& result)
{
    if (result.succeeded())
        return std::nullopt;
    // A tool looked for in every folder of the search path and found in none is simply not installed: that is an
    // answer, and no place was left out.
    if (notInstalled(result))
        return result.stderr;
    // The tool's own words become a line of a report here: escaped once, where they are taken in.
    QString line = command + u" did not answer: "_s + VisibleText::of(result.failureDescription());
    if (!line.endsWith(u'.'))
        line += u'.';
    return line;
}

std::optional<QString> noAnswer(const QString& command, const ShellResult& result)
{
    std::optional<QString> line = noAnswerLine(command, result);
    // A tool that is not installed is no place left out; one whose lookup left places out is not one of its own
    // either: the lookup named each of them already, and the line names them again.
    if (!line || notInstalled(result) || lookupLeftOut(result))
        return line;
    if (LeftOutDisks* const list = LeftOutDisks::current())
        list->add(LeftOutPlace{command, u"did not answer: "_s + VisibleText::of(result.failureDescription()), *line});
    return line;
}

QMap<QString, QString> environment()
{
    QMap<QString, QString> env;
    const QProcessEnvironment system = QProcessEnvironment::systemEnvironment();
    for (const QString& key : system.keys())
        env.insert(key, system.value(key));
    env.insert(u"PATH"_s, kSearchPath.toString());
    env.insert(u"LANG"_s, u"en_US.UTF-8"_s);
    env.insert(u"LC_ALL"_s, u"en_US.UTF-8"_s);
    env.insert(u"HOMEBREW_NO_AUTO_UPDATE"_s, u"1"_s);
    env.insert(u"HOMEBREW_NO_ANALYTICS"_s, u"1"_s);
    env.insert(u"HOMEBREW_NO_ENV_HINTS"_s, u"1"_s);
    env.insert(u"GIT_TERMINAL_PROMPT"_s, u"0"_s);
    return env;
}

ShellResult run(const QString& executable, const QStringList& arguments, Timeout timeout,
                const std::optional<QString>& input)
{
    const Lookup lookup = lookUp(executable);
    if (!lookup.path)
        return notStarted(lookup.missingText(executable));
    return launch(Process{*lookup.path, arguments, environment(), PathUtil::home()}, timeout, input);
}

ShellResult launch(const Process& process, Timeout timeout, const std::optional<QString>& input)
{
    ignoreBrokenPipes();

    // Everything the child needs, as C strings, before anything is started.
    const QByteArray path = QFile::encodeName(SystemRoot::physical(process.executable));
    // A program is started only once the mount table placed it on a local disk: starting one on a disk
    // that may not answer would wait on it.
    if (const LocalLinks::Reach program = LocalLinks::followPath(QFile::decodeName(path));
        !program.notChecked.isEmpty())
        return notStarted(u"Could not start %1: it lies on %2."_s.arg(process.executable, program.notChecked));
    if (hasNul(process.executable) || std::any_of(process.arguments.begin(), process.arguments.end(), hasNul))
        return notStarted(u"Could not start %1: an argument contains a NUL character."_s.arg(process.executable));
    std::vector<QByteArray> argStorage;
    argStorage.reserve(size_t(process.arguments.size()) + 1);
    argStorage.push_back(path);
    for (const QString& argument : process.arguments)
        argStorage.push_back(argument.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& a : argStorage)
        argv.push_back(a.data());
    argv.push_back(nullptr);

    std::vector<QByteArray> envStorage;
    for (auto it = process.environment.cbegin(); it != process.environment.cend(); ++it) {
        if (it.key().isEmpty() || it.key().contains(u'=') || hasNul(it.key()) || hasNul(it.value()))
            continue;
        envStorage.push_back((it.key() + u'=' + it.value()).toUtf8());
    }
    std::vector<char*> envp;
    for (QByteArray& e : envStorage)
        envp.push_back(e.data());
    envp.push_back(nullptr);

    QByteArray workingDirectory;
    if (!process.workingDirectory.isEmpty()) {
        const LocalLinks::Reach folder = LocalLinks::followPath(SystemRoot::physical(process.workingDirectory));
        if (!folder.notChecked.isEmpty())
            return notStarted(u"Could not start %1: the working folder %2 lies on %3."_s.arg(
                process.executable, process.workingDirectory, folder.notChecked));
        if (!folder.reached() || !S_ISDIR(folder.status.st_mode))
            return notStarted(u"Could not start %1: the working folder %2 does not exist."_s.arg(
                process.executable, process.workingDirectory));
        workingDirectory = folder.path;
    }

    // The pipes, and /dev/null as input when there is none: the command runs in a process group of
    // its own, where reading the terminal would stop it.
    Reader out;
    Reader err;
    Writer in;
    UniqueFd outChild, errChild, inChild;
    if (!makePipe(out.fd, outChild) || !makePipe(err.fd, errChild))
        return notStarted(u"Could not start %1: %2"_s.arg(process.executable, errorText(errno)));
    if (input) {
        if (!makePipe(inChild, in.fd))
            return notStarted(u"Could not start %1: %2"_s.arg(process.executable, errorText(errno)));
        in.bytes = input->toUtf8();
    } else {
        // raw-fs: /dev/null, the kernel's own device
        inChild = aboveStandardStreams(::open("/dev/null", O_RDONLY | O_CLOEXEC));
        if (!inChild.isOpen())
            return notStarted(u"Could not start %1: %2"_s.arg(process.executable, errorText(errno)));
    }

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, inChild.get(), 0);
    posix_spawn_file_actions_adddup2(&actions, outChild.get(), 1);
    posix_spawn_file_actions_adddup2(&actions, errChild.get(), 2);
    if (!workingDirectory.isEmpty())
        posix_spawn_file_actions_addchdir_np(&actions, workingDirectory.constData());
    posix_spawn_file_actions_addclosefrom_np(&actions, 3); // nothing of the application leaks into tools

    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t noSignals;
    sigemptyset(&noSignals);
    sigset_t allSignals;
    sigfillset(&allSignals);
    sigdelset(&allSignals, SIGKILL);
    sigdelset(&allSignals, SIGSTOP);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawnattr_setpgroup(&attributes, 0);
    posix_spawnattr_setsigmask(&attributes, &noSignals);
    posix_spawnattr_setsigdefault(&attributes, &allSignals);

    RunRecord record;
    const CancelRegistration cancellation = onCancel([&record] { record.cancel(); });
    // The application is ending: nothing starts any more.
    const LiveGroups::Entry live(record);
    if (!live.admitted())
        record.cancelled = true;

    int spawnError = 0;
    {
        std::lock_guard lock(record.mutex);
        // A task cancelled before its command started does not start it at all.
        if (!record.cancelled) {
            pid_t pid = 0;
            // raw-fs: a program the mount table placed on a local disk above
            spawnError = ::posix_spawn(&pid, path.constData(), &actions, &attributes, argv.data(), envp.data());
            if (spawnError == 0)
                record.pid = pid;
        }
    }
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    outChild.reset();
    errChild.reset();
    inChild.reset();

    if (record.pid == 0) {
        if (spawnError != 0)
            return notStarted(u"Could not start %1: %2"_s.arg(process.executable, errorText(spawnError)));
        return ShellResult{QString(), QString(), -1, true, false};
    }

    const auto start = Clock::now();
    const std::optional<Clock::time_point> deadline = deadlineAfter(start, timeout);
    const auto grace = std::chrono::duration_cast<Clock::duration>(kKillGrace);
    const auto settle = std::chrono::duration_cast<Clock::duration>(kKillSettle);
    const auto silence = std::chrono::duration_cast<Clock::duration>(kDrainSilence);
    std::optional<Clock::time_point> killAt;
    bool killSent = false;
    std::optional<Clock::time_point> giveUpAt;
    std::optional<Clock::time_point> exitedAt;
    Clock::time_point lastData;
    const auto noteExit = [&] {
        exitedAt = Clock::now();
        lastData = *exitedAt;
        in.fd.reset(); // nobody is left to read the rest of the input
    };

    // A pidfd turns the child's exit into one more descriptor to poll; without one (old kernels,
    // sandboxes) the loop looks for the exit every few milliseconds instead.
    UniqueFd pidFd(openPidFd(record.pid));
    constexpr int kFallbackPollMs = 10;

    setNonBlocking(out.fd.get());
    setNonBlocking(err.fd.get());
    if (in.fd.isOpen()) {
        setNonBlocking(in.fd.get());
        in.writeAvailable();
    }

    std::vector<char> buffer(kChunk);
    for (;;) {
        const auto now = Clock::now();
        std::optional<Clock::time_point> wakeAt;
        if (!exitedAt && !pidFd.isOpen() && record.tryReap())
            noteExit();

        if (!exitedAt) {
            if (!killAt && deadline && now >= *deadline) {
                if (record.tryReap()) { // it ended just now: not a time-out
                    noteExit();
                    continue;
                }
                record.timedOut = true;
                record.signal(SIGTERM);
                killAt = now + grace;
            } else if (killAt && !killSent && now >= *killAt) {
                record.signal(SIGKILL);
                killSent = true;
                giveUpAt = now + settle;
            } else if (giveUpAt && now >= *giveUpAt) {
                if (record.tryReap()) {
                    noteExit();
                    continue;
                }
                // SIGKILL takes effect only once the process leaves the kernel, which one waiting on a disk that
                // does not answer never does until the disk answers. The run does not wait for that.
                Reaper::adopt(record.giveAway(), std::move(pidFd));
                break;
            }
            wakeAt = !killAt ? deadline : (killSent ? giveUpAt : killAt);
        } else {
            // The child is gone. A process it left behind may still hold the pipes: keep reading
            // while output arrives, but stop after a quiet spell, and never past the time-out.
            if (!out.fd.isOpen() && !err.fd.isOpen())
                break;
            const auto end = std::min(lastData + silence,
                                      std::max(deadline.value_or(Clock::time_point::max()), *exitedAt + silence));
            if (now >= end)
                break;
            wakeAt = end;
        }

        pollfd fds[4];
        nfds_t count = 0;
        const auto add = [&](const UniqueFd& fd, short events) -> pollfd* {
            if (!fd.isOpen())
                return nullptr;
            fds[count] = pollfd{fd.get(), events, 0};
            return &fds[count++];
        };
        pollfd* outPoll = add(out.fd, POLLIN);
        pollfd* errPoll = add(err.fd, POLLIN);
        pollfd* inPoll = add(in.fd, POLLOUT);
        pollfd* pidPoll = exitedAt ? nullptr : add(pidFd, POLLIN);

        int wait = pollTimeoutMs(now, wakeAt);
        if (!exitedAt && !pidFd.isOpen() && (wait < 0 || wait > kFallbackPollMs))
            wait = kFallbackPollMs;
        if (::poll(fds, count, wait) < 0)
            continue; // EINTR; the descriptors are ours and valid

        const auto seen = out.bytes.size() + err.bytes.size();
        if (outPoll && outPoll->revents)
            out.readAvailable(buffer);
        if (errPoll && errPoll->revents)
            err.readAvailable(buffer);
        if (inPoll && inPoll->revents)
            in.writeAvailable();
        if (exitedAt && out.bytes.size() + err.bytes.size() != seen)
            lastData = Clock::now();
        if (pidPoll && pidPoll->revents && record.tryReap())
            noteExit();
    }

    ShellResult result{QString::fromUtf8(out.bytes), QString::fromUtf8(err.bytes), -1, record.cancelled.load(),
                       record.timedOut.load()};
    record.endInto(result);
    return result;
}

void endAll(Timeout grace)
{
    LiveGroups::shared().endAll(grace);
}

} // namespace quillar::ShellRunner
