/*
 * Implements the shared parts of every broker: the text for a helper status, a single command run
 * as a batch of one, and the process-wide broker instance. shared() creates the default broker on
 * first use under g_mutex. setShared replaces the instance, and later shared() calls return the
 * replacement.
 */
#include "core/privilege/PrivilegeBroker.h"

#include <mutex>

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// Guards g_instance for both shared() and setShared, so threads never race on creating or
// replacing it.
std::mutex g_mutex;
std::shared_ptr<PrivilegeBroker> g_instance;

} // namespace

// Defined next to the real broker.
std::shared_ptr<PrivilegeBroker> makeDefaultPrivilegeBroker();

QString PrivilegeBroker::HelperStatus::label() const
{
    return std::visit(
        [](const auto& status) -> QString {
            using Case = std::decay_t<decltype(status)>;
            // The branch is picked at compile time for each alternative; Enabled is the remaining
            // case and falls to the final else.
            if constexpr (std::is_same_v<Case, Unavailable>)
                return u"Unavailable: "_s + status.reason;
            else if constexpr (std::is_same_v<Case, NotRegistered>)
                return u"Not installed"_s;
            else if constexpr (std::is_same_v<Case, RequiresApproval>)
                return u"Waiting for approval in System Settings"_s;
            else
                return u"Installed and approved"_s;
        },
        m_value);
}

ShellResult PrivilegeBroker::run(const QString& executable, const QStringList& arguments, double timeout)
{
    const QList<ShellResult> results = runBatch({Command{executable, arguments}}, timeout);
    // A batch may return no result at all, for instance when no command was attempted; the caller
    // then gets exit code -1 with "no command".
    if (!results.isEmpty())
        return results.last();
    ShellResult none;
    none.stderr = u"no command"_s;
    none.exitCode = -1;
    return none;
}

std::shared_ptr<PrivilegeBroker> PrivilegeBroker::shared()
{
    std::lock_guard lock(g_mutex);
    // A null instance, including one installed through setShared(nullptr), is replaced by a new
    // default broker on the next call.
    if (!g_instance)
        g_instance = makeDefaultPrivilegeBroker();
    return g_instance;
}

void PrivilegeBroker::setShared(std::shared_ptr<PrivilegeBroker> instance)
{
    std::lock_guard lock(g_mutex);
    g_instance = std::move(instance);
}

} // namespace quillar
