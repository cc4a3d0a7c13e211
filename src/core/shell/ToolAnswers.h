#pragma once

// What a report may build on a tool's run: whether the tool answered at all, and whether the files it will read
// may be read. A tool that was stopped, or one that would meet a file it may not read, gives no answer to take
// for "none" or "clean"; both are named to the analysis's LeftOutDisks.

#include <optional>

#include <QString>
#include <QStringList>

#include "core/shell/ShellResult.h"

namespace quillar::ShellRunner {

// ShellRunner::farPlaces(), and then the paths the tool would find but the user may not read: one that is there and
// may not be read (a folder: listed and entered), or one whose way there stops on anything but absence, is named as
// well ("<place> — not searched: cannot be opened (Permission denied)"), to the analysis's LeftOutDisks too. A path
// seen absent is no such place: the tool does without it. Empty when the tool may be asked.
QStringList unreadablePlaces(const QStringList& paths);

// Whether the run is run()'s answer for a tool looked for in every folder of the search path and found in none.
bool notInstalled(const ShellResult& result);

// Whether the run is defaults' own answer for a key that is not set: exit 1, "The domain/default pair of (…, key)
// does not exist".
inline bool keyNotSet(const ShellResult& result)
{
    return result.endedWith(1) && result.stderr.contains(u"does not exist");
}

// Why a command whose output a report reads gave nothing to go by: "<command> did not answer: <why>.", the why
// being the run's failure description (stopped at its time-out, cancelled, ended by a signal — "The command was
// ended by SIGSEGV." —, could not be run, its error text, or its exit code when it printed nothing) with its
// control characters made visible (VisibleText::of). The line is also named to the analysis's LeftOutDisks, so that
// nothing built on the missing answer is called none or clean. Nothing for a run that ended by itself with exit
// code 0. A caller first takes from the run the answers it knows
// (a tool's own word for "off", "not running", "none") and asks this for every other run. `command` is the tool as
// the user would type it ("gpg", "brew doctor"). A tool that is simply missing (run() looked in every folder of the
// search path) gives its own "<tool> is not installed" instead, and is no place left out. Nor is one run() did not
// start because its lookup left places out ("<tool> was not checked: …"): the line names those places, which the
// lookup named to LeftOutDisks already.
std::optional<QString> noAnswer(const QString& command, const ShellResult& result);

// noAnswer()'s line alone, naming no place: for a run whose missing answer leaves no place out.
std::optional<QString> noAnswerLine(const QString& command, const ShellResult& result);

} // namespace quillar::ShellRunner
