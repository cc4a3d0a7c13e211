#pragma once

#include "core/privilege/AdminScriptHost.h"

namespace quillar {

// The administrator prompt on Linux: `pkexec /bin/sh -s` with the script on standard input, so no
// argument-length limit applies and the script never shows in a process list. The polkit action
// io.corvastell.quillar.administrator-script gives the dialog its text. pkexec is looked up like every
// other tool (through the system root when one is set); the shell path is pkexec's argument.
class AdminScriptHostPkexec final : public AdminScriptHost {
public:
    struct Config {
        QString pkexec = QStringLiteral("/usr/bin/pkexec");
        QString shell = QStringLiteral("/bin/sh");
    };

    AdminScriptHostPkexec() = default;
    explicit AdminScriptHostPkexec(Config config) : m_config(std::move(config)) {}

    ShellResult run(const AdminScript& script, ShellRunner::Timeout timeout) override;

    // pkexec's own refusals turned into the scripting host's report of a cancelled authorisation:
    // exit code 126 "Request dismissed" (the dialog was closed) and 127 "Not authorized" (the password
    // was not given). Any other result, "No authentication agent found." included, is unchanged.
    static ShellResult asScriptingHostReport(ShellResult result);

private:
    Config m_config;
};

} // namespace quillar
