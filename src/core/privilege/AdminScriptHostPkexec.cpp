#include "core/privilege/AdminScriptHostPkexec.h"

using namespace Qt::StringLiterals;

namespace quillar {

ShellResult AdminScriptHostPkexec::asScriptingHostReport(ShellResult result)
{
    // The script itself always ends with an echo, so these codes and texts can only come from pkexec.
    const bool dismissed = result.endedWith(126) &&
                           result.stderr.contains(u"Error executing command as another user: Request dismissed"_s);
    const bool refused =
        result.endedWith(127) && result.stderr.contains(u"Error executing command as another user: Not authorized"_s);
    if (!(dismissed || refused))
        return result;
    result.stderr = u"execution error: User canceled. (-128)"_s;
    result.exitCode = 1;
    return result;
}

ShellResult AdminScriptHostPkexec::run(const AdminScript& script, ShellRunner::Timeout timeout)
{
    return asScriptingHostReport(ShellRunner::run(m_config.pkexec, {m_config.shell, u"-s"_s}, timeout, script.shell));
}

std::shared_ptr<AdminScriptHost> AdminScriptHost::makeDefault()
{
    return std::make_shared<AdminScriptHostPkexec>();
}

} // namespace quillar
