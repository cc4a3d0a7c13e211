#include "Unprivileged.h"

#include <cstdlib>
#include <filesystem>
#include <string>

#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QFile>

namespace quillar::test {

namespace {

bool dropPrivileges()
{
    if (::geteuid() != 0)
        return true;
    const struct passwd* nobody = ::getpwnam("nobody");
    if (!nobody)
        return false;
    return ::setgroups(0, nullptr) == 0 && ::setresgid(nobody->pw_gid, nobody->pw_gid, nobody->pw_gid) == 0 &&
           ::setresuid(nobody->pw_uid, nobody->pw_uid, nobody->pw_uid) == 0 && ::geteuid() != 0;
}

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

} // namespace

std::optional<QByteArray> runUnprivileged(const std::function<QByteArray(const QString& scratch)>& body)
{
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    const bool wasRoot = ::geteuid() == 0;
    const pid_t pid = ::fork();
    if (pid < 0) {
        ::close(fds[0]);
        ::close(fds[1]);
        return std::nullopt;
    }
    if (pid == 0) {
        ::close(fds[0]);
        if (!dropPrivileges())
            ::_exit(3);
        const char* tmp = std::getenv("TMPDIR");
        std::string templ = std::string(!wasRoot && tmp && *tmp ? tmp : "/tmp") + "/quillar-unprivileged-XXXXXX";
        if (!::mkdtemp(templ.data()))
            ::_exit(4);
        const QByteArray answer = body(QFile::decodeName(templ.c_str()));
        unlockAndRemove(std::filesystem::path(templ));
        qsizetype written = 0;
        while (written < answer.size()) {
            const ssize_t n = ::write(fds[1], answer.constData() + written, size_t(answer.size() - written));
            if (n <= 0)
                ::_exit(5);
            written += n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray answer;
    char buffer[4096];
    for (;;) {
        const ssize_t n = ::read(fds[0], buffer, sizeof buffer);
        if (n <= 0)
            break;
        answer.append(buffer, n);
    }
    ::close(fds[0]);
    int status = 0;
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return std::nullopt;
    return answer;
}

} // namespace quillar::test
