#include "Unprivileged.h"

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <fcntl.h>
#include <grp.h>
#include <sched.h>
#include <sys/mount.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QFile>

extern char** environ;

namespace quillar::test {

namespace {

// What tells the started test program that it is the unprivileged side of a call.
constexpr char kAnswerFd[] = "QUILLAR_UNPRIVILEGED_ANSWER_FD";
constexpr char kScratch[] = "QUILLAR_UNPRIVILEGED_SCRATCH";
// Its exit status once the whole answer is written; any other status (the test ended before the
// call, a check failed, a crash) means no answer.
constexpr int kAnswered = 73;

// Gives the owner back every folder below path (bodies lock some) and removes the tree.
void unlockAndRemove(const std::filesystem::path& path)
{
    std::error_code ignored;
    if (std::filesystem::is_directory(std::filesystem::symlink_status(path, ignored))) {
        std::filesystem::permissions(path, std::filesystem::perms::owner_all, std::filesystem::perm_options::add,
                                     ignored);
        for (const auto& entry : std::filesystem::directory_iterator(path, ignored))
            unlockAndRemove(entry.path());
    }
    std::filesystem::remove(path, ignored);
}

bool writeAll(int fd, const QByteArray& bytes)
{
    qsizetype written = 0;
    while (written < bytes.size()) {
        const ssize_t n = ::write(fd, bytes.constData() + written, size_t(bytes.size() - written));
        if (n <= 0)
            return false;
        written += n;
    }
    return true;
}

// The unprivileged side: run body, hand its answer over and end here, before the rest of the test.
[[noreturn]] void answer(const std::function<QByteArray(const QString&)>& body, int fd)
{
    // Whatever body starts keeps no hold on the answer's pipe.
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    const QByteArray result = body(QFile::decodeName(std::getenv(kScratch)));
    const bool sent = writeAll(fd, result);
    ::_exit(sent && !::testing::Test::HasFailure() ? kAnswered : 1);
}

struct Account {
    uid_t uid;
    gid_t gid;
};

enum class Mode {
    Unprivileged,
    OwnMounts,
};

// Between fork and exec, system calls only: writes the whole text to the file; false when it could not.
bool writeFile(const char* path, const char* text, size_t size)
{
    const int fd = ::open(path, O_WRONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    const bool written = ::write(fd, text, size) == ssize_t(size);
    return ::close(fd) == 0 && written;
}

// Between fork and exec: gives this process mount points of its own, private to it, keeping root or
// becoming root of a user namespace of its own. Nothing, or why not.
const char* enterOwnMounts(const char* uidMap, size_t uidMapSize, const char* gidMap, size_t gidMapSize)
{
    if (::geteuid() == 0) {
        if (::unshare(CLONE_NEWNS) != 0)
            return "skip: no mount namespace of its own";
    } else {
        if (::unshare(CLONE_NEWUSER | CLONE_NEWNS) != 0)
            return "skip: no user namespace of its own";
        if (!writeFile("/proc/self/setgroups", "deny", 4) || !writeFile("/proc/self/uid_map", uidMap, uidMapSize) ||
            !writeFile("/proc/self/gid_map", gidMap, gidMapSize))
            return "skip: no root in a user namespace of its own";
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
        return "skip: mounts cannot be made private";
    return nullptr;
}

std::optional<QByteArray> runFresh(const std::function<QByteArray(const QString& scratch)>& body, Mode mode)
{
    if (const char* fd = std::getenv(kAnswerFd))
        answer(body, std::atoi(fd));

    const ::testing::TestInfo* test = ::testing::UnitTest::GetInstance()->current_test_info();
    if (!test) {
        ADD_FAILURE() << "runUnprivileged runs inside a test only";
        return std::nullopt;
    }
    const std::string name = std::string(test->test_suite_name()) + "." + test->name();
    static std::set<std::string> called;
    if (!called.insert(name).second) {
        ADD_FAILURE() << "runUnprivileged can answer one call per test";
        return std::nullopt;
    }

    // Everything the new process needs is prepared here: between fork and exec only system calls run.
    const std::string program = std::filesystem::read_symlink("/proc/self/exe").string();
    std::optional<Account> nobody;
    if (mode == Mode::Unprivileged && ::geteuid() == 0) {
        const struct passwd* entry = ::getpwnam("nobody");
        if (!entry)
            return std::nullopt;
        nobody = Account{entry->pw_uid, entry->pw_gid};
    }
    const char* tmp = std::getenv("TMPDIR");
    std::string base = std::string(!nobody && tmp && *tmp ? tmp : "/tmp") + "/quillar-unprivileged-XXXXXX";
    if (!::mkdtemp(base.data()))
        return std::nullopt;
    const std::string scratch = base + "/scratch";
    const std::string privateTmp = base + "/tmp"; // the started program's own HOME and TMPDIR go here
    bool prepared = ::mkdir(scratch.c_str(), 0700) == 0 && ::mkdir(privateTmp.c_str(), 0700) == 0;
    if (nobody) {
        for (const std::string& folder : {base, scratch, privateTmp})
            prepared = prepared && ::chown(folder.c_str(), nobody->uid, nobody->gid) == 0;
    }
    int fds[2] = {-1, -1};
    const int devNull = ::open("/dev/null", O_WRONLY | O_CLOEXEC);
    if (!prepared || devNull < 0 || ::pipe2(fds, O_CLOEXEC) != 0) {
        if (devNull >= 0)
            ::close(devNull);
        unlockAndRemove(base);
        return std::nullopt;
    }

    std::vector<std::string> arguments = {program, "--gtest_filter=" + name};
    std::vector<std::string> environment;
    for (char** variable = environ; *variable; ++variable) {
        const std::string entry = *variable;
        // The outer run's test options (a filter, shuffling, an output file) are not the inner one's.
        if (entry.starts_with("TMPDIR=") || entry.starts_with("GTEST_") || entry.starts_with(kAnswerFd) ||
            entry.starts_with(kScratch))
            continue;
        environment.push_back(entry);
    }
    environment.push_back("TMPDIR=" + privateTmp);
    environment.push_back(std::string(kScratch) + "=" + scratch);
    environment.push_back(std::string(kAnswerFd) + "=" + std::to_string(fds[1]));
    const auto pointers = [](std::vector<std::string>& strings) {
        std::vector<char*> result;
        for (std::string& s : strings)
            result.push_back(s.data());
        result.push_back(nullptr);
        return result;
    };
    std::vector<char*> argv = pointers(arguments);
    std::vector<char*> envp = pointers(environment);
    const std::string uidMap = "0 " + std::to_string(::getuid()) + " 1";
    const std::string gidMap = "0 " + std::to_string(::getgid()) + " 1";

    const pid_t pid = ::fork();
    if (pid == 0) {
        // Only the forking thread exists here: nothing but system calls until exec.
        if (::dup2(devNull, STDOUT_FILENO) < 0 || ::fcntl(fds[1], F_SETFD, 0) != 0)
            ::_exit(2);
        if (nobody && (::setgroups(0, nullptr) != 0 || ::setresgid(nobody->gid, nobody->gid, nobody->gid) != 0 ||
                       ::setresuid(nobody->uid, nobody->uid, nobody->uid) != 0 || ::geteuid() == 0))
            ::_exit(3);
        if (mode == Mode::OwnMounts) {
            if (const char* skip = enterOwnMounts(uidMap.data(), uidMap.size(), gidMap.data(), gidMap.size())) {
                const size_t size = std::char_traits<char>::length(skip);
                ::_exit(::write(fds[1], skip, size) == ssize_t(size) ? kAnswered : 5);
            }
        }
        ::execve(program.c_str(), argv.data(), envp.data());
        ::_exit(4);
    }
    ::close(devNull);
    ::close(fds[1]);
    QByteArray result;
    if (pid > 0) {
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                break;
            result.append(buffer, n);
        }
    }
    ::close(fds[0]);
    int status = 0;
    pid_t waited = -1;
    if (pid > 0) {
        do
            waited = ::waitpid(pid, &status, 0);
        while (waited < 0 && errno == EINTR);
    }
    unlockAndRemove(base);
    if (waited != pid || !WIFEXITED(status) || WEXITSTATUS(status) != kAnswered) {
        ADD_FAILURE() << "The unprivileged run of " << name << " gave no answer (wait status " << status << ")";
        return std::nullopt;
    }
    return result;
}

} // namespace

std::optional<QByteArray> runUnprivileged(const std::function<QByteArray(const QString& scratch)>& body)
{
    return runFresh(body, Mode::Unprivileged);
}

std::optional<QByteArray> runWithOwnMounts(const std::function<QByteArray(const QString& scratch)>& body)
{
    return runFresh(body, Mode::OwnMounts);
}

} // namespace quillar::test
