/*
 * Records each script and its time-out under a mutex. It then either answers as a cancelled
 * password dialog, or pipes the script's shell text to /bin/sh -s as the current user and returns
 * its output, error text and exit code. scripts() and timeouts() return copies under the same
 * lock.
 */
#include "support/FakeAdminScriptHost.h"

#include <QProcess>

using namespace Qt::StringLiterals;

namespace quillar::test {

ShellResult FakeAdminScriptHost::run(const AdminScript& script, ShellRunner::Timeout timeout)
{
    {
        // Recorded before the dismiss check, so a dismissed prompt still counts as a call.
        std::lock_guard lock(m_mutex);
        m_scripts.append(script);
        m_timeouts.append(timeout.count());
    }
    if (dismiss)
        return ShellResult{QString(), u"0:187: execution error: User canceled. (-128)"_s, 1, false, false};

    QProcess shell;
    shell.start(u"/bin/sh"_s, {u"-s"_s});
    if (!shell.waitForStarted())
        return ShellResult{QString(), shell.errorString(), -1, false, false};
    shell.write(script.shell.toUtf8());
    shell.closeWriteChannel();
    // Waits without limit: the time-out is only recorded, never enforced.
    shell.waitForFinished(-1);
    return ShellResult{QString::fromUtf8(shell.readAllStandardOutput()),
                       QString::fromUtf8(shell.readAllStandardError()), shell.exitCode(), false, false};
}

QList<AdminScript> FakeAdminScriptHost::scripts() const
{
    std::lock_guard lock(m_mutex);
    return m_scripts;
}

QList<double> FakeAdminScriptHost::timeouts() const
{
    std::lock_guard lock(m_mutex);
    return m_timeouts;
}

} // namespace quillar::test
