#include "helper/CommandRunner.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <optional>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
// glibc 2.36 declares the pidfd calls without C linkage for C++.
extern "C" {
#include <sys/pidfd.h>
}
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

#include "platform/LocalLinks.h"

using namespace Qt::StringLiterals;

namespace quillar::CommandRunner {

namespace {

using Clock = std::chrono::steady_clock;

class Fd {
public:
    Fd() = default;
    explicit Fd(int fd) : m_fd(fd) {}
    ~Fd() { reset(); }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return m_fd; }
    void reset(int fd = -1)
    {
        if (m_fd >= 0)
            ::close(m_fd);
        m_fd = fd;
    }

private:
    int m_fd = -1;
};

// Reads what is available; false at end of file or on an error.
bool drain(int fd, QByteArray& into, qsizetype cap)
{
    char buffer[16384];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n > 0) {
            const qsizetype room = std::max<qsizetype>(0, cap - into.size());
            into.append(buffer, std::min<qsizetype>(room, n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && errno == EAGAIN)
            return true;
        return false;
    }
}

// How the child ended: the status it exited with, or the signal that ended it.
void endInto(int waitStatus, Result& result)
{
    if (WIFEXITED(waitStatus))
        result.exitCode = WEXITSTATUS(waitStatus);
    else if (WIFSIGNALED(waitStatus))
        result.signal = WTERMSIG(waitStatus);
}

struct SpawnSetup {
    posix_spawn_file_actions_t actions;
    posix_spawnattr_t attributes;
    SpawnSetup()
    {
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attributes);
    }
    ~SpawnSetup()
    {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attributes);
    }
};

} // namespace

Result run(const QString& executable, const QStringList& arguments, const QStringList& environment,
           const Limits& limits, const std::function<void()>& onTimeout)
{
    Result result;
    // The program is found in the mount table before it is started: one on a disk that may not answer is
    // not run, never waited on.
    const LocalLinks::Reach program = LocalLinks::followPath(executable);
    if (!program.notChecked.isEmpty()) {
        result.launchError = u"it lies on "_s + program.notChecked;
        return result;
    }
    if (program.isAbsent()) {
        result.notFound = true;
        result.launchError = QString::fromLocal8Bit(std::strerror(program.error));
        return result;
    }
    int outPipe[2];
    int errPipe[2];
    if (::pipe2(outPipe, O_CLOEXEC) != 0) {
        result.launchError = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    Fd outRead(outPipe[0]), outWrite(outPipe[1]);
    if (::pipe2(errPipe, O_CLOEXEC) != 0) {
        result.launchError = QString::fromLocal8Bit(std::strerror(errno));
        return result;
    }
    Fd errRead(errPipe[0]), errWrite(errPipe[1]);

    SpawnSetup setup;
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&setup.actions, outWrite.get(), STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, errWrite.get(), STDERR_FILENO);
    // No socket or file of the daemon reaches the child.
    posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);

    sigset_t none;
    sigemptyset(&none);
    sigset_t defaults;
    sigemptyset(&defaults);
    for (int sig : {SIGPIPE, SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGCHLD, SIGUSR1, SIGUSR2, SIGALRM})
        sigaddset(&defaults, sig);
    posix_spawnattr_setsigmask(&setup.attributes, &none);
    posix_spawnattr_setsigdefault(&setup.attributes, &defaults);
    posix_spawnattr_setpgroup(&setup.attributes, 0);
    posix_spawnattr_setflags(&setup.attributes, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

    std::vector<QByteArray> storage;
    storage.push_back(QFile::encodeName(executable));
    for (const QString& a : arguments)
        storage.push_back(a.toUtf8());
    std::vector<char*> argv;
    for (QByteArray& s : storage)
        argv.push_back(s.data());
    argv.push_back(nullptr);
    std::vector<QByteArray> envStorage;
    for (const QString& e : environment)
        envStorage.push_back(e.toUtf8());
    std::vector<char*> envp;
    for (QByteArray& s : envStorage)
        envp.push_back(s.data());
    envp.push_back(nullptr);

    pid_t pid = 0;
    // raw-fs: an allow-listed program the helper runs, placed on a local disk above
    const int spawnError = ::posix_spawn(&pid, argv[0], &setup.actions, &setup.attributes, argv.data(), envp.data());
    if (spawnError != 0) {
        result.launchError = QString::fromLocal8Bit(std::strerror(spawnError));
        return result;
    }
    result.launched = true;
    outWrite.reset();
    errWrite.reset();
    ::fcntl(outRead.get(), F_SETFL, O_NONBLOCK);
    ::fcntl(errRead.get(), F_SETFL, O_NONBLOCK);
    // Nobody else reaps this child, so its pid cannot be reused before we wait for it.
    Fd pidfd(::pidfd_open(pid, 0));

    const Clock::time_point timeoutAt = Clock::now() + limits.timeout;
    std::optional<Clock::time_point> killAt;
    bool exited = false;
    bool killed = false;
    bool outOpen = true;
    bool errOpen = true;
    int waitStatus = 0;

    auto reap = [&](int flags) {
        for (;;) {
            const pid_t r = ::waitpid(pid, &waitStatus, flags);
            if (r < 0 && errno == EINTR)
                continue;
            if (r == pid)
                exited = true;
            return;
        }
    };

    while (!exited || outOpen || errOpen) {
        const Clock::time_point now = Clock::now();
        if (!exited && !killAt && now >= timeoutAt) {
            if (onTimeout)
                onTimeout();
            ::kill(-pid, SIGTERM);
            killAt = now + limits.killDelay;
        }
        if (!exited && killAt && !killed && now >= *killAt) {
            ::kill(-pid, SIGKILL);
            killed = true;
        }
        // Output held open by something the child left behind is not waited for past the limits.
        const Clock::time_point giveUpAt = std::max(timeoutAt, killAt.value_or(timeoutAt)) + limits.killDelay;
        if (exited && now >= giveUpAt)
            break;

        Clock::time_point next = giveUpAt;
        if (!exited)
            next = killAt ? (killed ? now + std::chrono::milliseconds(100) : *killAt) : timeoutAt;
        const auto waitMs = std::chrono::duration_cast<std::chrono::milliseconds>(next - now).count();

        std::array<pollfd, 3> fds{};
        nfds_t count = 0;
        const int outIndex = outOpen ? int(count++) : -1;
        if (outOpen)
            fds[outIndex] = {outRead.get(), POLLIN, 0};
        const int errIndex = errOpen ? int(count++) : -1;
        if (errOpen)
            fds[errIndex] = {errRead.get(), POLLIN, 0};
        const int pidIndex = (!exited && pidfd.get() >= 0) ? int(count++) : -1;
        if (pidIndex >= 0)
            fds[pidIndex] = {pidfd.get(), POLLIN, 0};
        // Without a pidfd (very old kernels) the child is polled for every 50 ms.
        const int pollMs = int(std::clamp<long long>(waitMs + 1, 0, (pidfd.get() < 0 && !exited) ? 50 : 1 << 30));
        const int ready = ::poll(fds.data(), count, pollMs);
        if (ready < 0 && errno != EINTR)
            break;

        if (outIndex >= 0 && (fds[outIndex].revents & (POLLIN | POLLHUP | POLLERR)))
            outOpen = drain(outRead.get(), result.standardOutput, limits.maxCapturedBytes);
        if (errIndex >= 0 && (fds[errIndex].revents & (POLLIN | POLLHUP | POLLERR)))
            errOpen = drain(errRead.get(), result.standardError, limits.maxCapturedBytes);
        if (!exited && (pidIndex < 0 || (fds[pidIndex].revents & POLLIN)))
            reap(WNOHANG);
    }
    if (!exited) {
        // Only reached when poll itself failed: end the child rather than leave it behind.
        ::kill(-pid, SIGKILL);
        reap(0);
    }
    endInto(waitStatus, result);
    return result;
}

} // namespace quillar::CommandRunner
