/*
 * Forks a child that takes a private mount namespace, runs body there and sends its answer back
 * through a pipe. The parent reads until the pipe closes, then reaps the child and judges how it
 * ended.
 */
#include "OwnMounts.h"

#include <cerrno>
#include <cstring>

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QTemporaryDir>

namespace quillar::test {

QByteArray runWithOwnMounts(const std::function<QByteArray(const QString& scratch)>& body)
{
    // Made here, it is removed here: in this process's view its mount points are empty folders.
    const QTemporaryDir scratch;
    if (!scratch.isValid())
        return "skip: no scratch folder";
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return "skip: no pipe";
    const pid_t pid = ::fork();
    if (pid < 0)
        return "skip: no fork";
    if (pid == 0) {
        ::close(fds[0]);
        QByteArray answer;
        if (::unshare(CLONE_NEWNS) != 0)
            answer = "skip: no mount namespace of its own (" + QByteArray(strerrorname_np(errno)) + ")";
        else if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0)
            answer = "skip: mounts cannot be made private (" + QByteArray(strerrorname_np(errno)) + ")";
        else
            answer = body(scratch.path());
        for (qsizetype written = 0; written < answer.size();) {
            const ssize_t n = ::write(fds[1], answer.constData() + written, size_t(answer.size() - written));
            if (n <= 0)
                ::_exit(2);
            written += n;
        }
        ::_exit(0);
    }
    ::close(fds[1]);
    QByteArray answer;
    char buffer[4096];
    for (ssize_t n; (n = ::read(fds[0], buffer, sizeof buffer)) > 0;)
        answer.append(buffer, n);
    ::close(fds[0]);
    int status = 0;
    // A signal, a short write or a failed wait all land here, with whatever text arrived before
    // it.
    if (::waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        return "child failed: " + answer;
    return answer;
}

} // namespace quillar::test
