#pragma once

#include <mutex>

#include <QList>

#include "core/privilege/AdminScriptHost.h"

namespace quillar::test {

// An administrator prompt for tests: runs the shell script with /bin/sh as the current user (no
// password, no system root), or answers as a dismissed dialog. Records every script and time-out.
class FakeAdminScriptHost final : public AdminScriptHost {
public:
    ShellResult run(const AdminScript& script, ShellRunner::Timeout timeout) override;

    QList<AdminScript> scripts() const;
    QList<double> timeouts() const;

    // Answer as the scripting host does when the user closes the password dialog.
    bool dismiss = false;

private:
    mutable std::mutex m_mutex;
    QList<AdminScript> m_scripts;
    QList<double> m_timeouts;
};

} // namespace quillar::test
