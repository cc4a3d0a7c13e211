#pragma once

#include <QList>
#include <QString>

#include "core/privilege/AdminScriptHost.h"
#include "core/privilege/PrivilegeBroker.h"
#include "core/shell/ShellResult.h"

// The administrator-prompt fallback of the privilege broker: a batch of commands becomes one shell
// script, run as root after one password prompt, whose combined output is split back into one result
// per command by marker lines that carry each command's exit code.
namespace quillar::AdminPrompt {

// The start of every marker line. Each run adds a random nonce, so that a command's own output cannot
// pass for another command's marker.
inline constexpr QStringView kMarkerPrefix = u"__QUILLAR_RC__";
inline constexpr QStringView kPromptText = u"Quillar needs administrator privileges for this task.";
inline constexpr QStringView kCancelledText = u"User canceled the administrator authorization.";

// The marker prefix of one run: kMarkerPrefix, a fresh random nonce and "_". Command i's marker is
// this prefix, i in decimal and ":".
QString newRunPrefix();

// A word quoted for the shell: in single quotes, each single quote written as '\''.
QString shellQuote(const QString& word);

// The script of a batch: per command its quoted words, " 2>&1; echo \"<marker i>$?\"", the command
// lines joined by "; " so that every command runs whatever the others did.
QString batchScript(const QList<PrivilegeBroker::Command>& commands, const QString& runPrefix);

// Text made safe inside an AppleScript string literal: backslashes doubled first, then double quotes
// escaped.
QString appleScriptEscape(const QString& text);

// do shell script "<escaped script>" with administrator privileges with prompt "<prompt>"
QString appleScriptSource(const QString& script);

// One result per command from the script's result. A cancelled script, or a failed one that printed
// no marker, gives every command a copy of its result. Otherwise command i gets the output before its
// marker, the status after it (-1 when unreadable; 128 + N, as the shell reports signal N, is read as
// that signal with exit code -1), and the script's stderr when it is the last; a command whose marker
// is missing gets exit code -1, the signal that ended the script, if any, and the script's stderr.
QList<ShellResult> splitOutput(const ShellResult& script, qsizetype commandCount, const QString& runPrefix);

// Runs a shell script as root through the host, which gets `timeout` plus hostGrace seconds. A
// dismissed dialog (stderr containing "-128") becomes exit code 1 with kCancelledText.
ShellResult runScriptWithAuthorization(AdminScriptHost& host, const QString& script, double timeout,
                                       double hostGrace = 120.0);

// Runs a batch as one privileged script: `timeout` seconds per command. The batch must not be empty.
QList<ShellResult> runBatchWithAuthorization(AdminScriptHost& host, const QList<PrivilegeBroker::Command>& commands,
                                             double timeout, double hostGrace = 120.0);

} // namespace quillar::AdminPrompt
