#pragma once

#include <memory>

#include <QString>

#include "core/shell/ShellResult.h"
#include "core/shell/ShellRunner.h"
#include "platform/Shared.h"

namespace quillar {

// One script to run as root through the administrator prompt, in the forms the platforms need: the
// shell script itself and the AppleScript that runs it "with administrator privileges".
struct AdminScript {
    QString shell;
    QString appleScript;
    QString prompt; // the text of the authentication dialog
};

// The platform's way to run a shell script as root after asking the user for an administrator
// password. A dismissed dialog is reported as the scripting host reports it: stderr containing
// "-128". Blocking; cancelling the calling task stops the host. Thread-safe.
class AdminScriptHost : public PlatformRole<AdminScriptHost> {
public:
    virtual ~AdminScriptHost() = default;

    virtual ShellResult run(const AdminScript& script, ShellRunner::Timeout timeout) = 0;

    static std::shared_ptr<AdminScriptHost> makeDefault();
};

} // namespace quillar
