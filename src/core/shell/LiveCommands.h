#pragma once

#include "core/shell/ShellRunner.h"

// The commands the shell runner has under way, each in a process group of its own, for the application's end:
// what its quit, or a signal to a self-test, calls so that no tool outlives the application.
namespace quillar::ShellRunner {

// How long endAll() leaves the commands it sent SIGTERM before it sends SIGKILL.
inline constexpr Timeout kEndGrace{1.0};

// From now on no command starts (launch() returns cancelled, exit code -1); each running one's process group gets
// SIGTERM and its result is marked cancelled, and the groups still there once `grace` is over get SIGKILL. Returns
// as soon as every command is gone, and never later than the grace: the SIGKILL is sent, not waited for. Any
// thread; at most `grace` long.
void endAll(Timeout grace = kEndGrace);

} // namespace quillar::ShellRunner
