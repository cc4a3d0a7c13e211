#pragma once

#include <optional>

#include <QString>

namespace quillar {

class Defaults;

// Earlier versions of the engine test replaced the user's never-touch list for a moment and kept the
// user's own list beside the settings, in "<settings file>.never-touch-kept", locked while the test ran. A
// test that was killed left that file behind; the next start writes the list back from it.
namespace KeptNeverTouchList {

// The kept file of these defaults; empty for defaults kept in memory.
QString path(const Defaults& defaults);

// Writes the kept list back through the defaults, then removes the file, when the list stored now is the one
// it was taken from: the test's own list (one folder of its workspace), or the kept list itself. A list saved
// since wins: the kept file is set aside, and the text returned names it for the user. Left alone: a file still
// locked (its test is running, or stopped), one that is not a regular file or cannot be read (a start never
// blocks on it), one that does not hold a list (a file without the key included), one whose list could not be
// written back, and every file while the list stored now is unknown. A kept null stands for no list stored.
std::optional<QString> restore(Defaults& defaults);

} // namespace KeptNeverTouchList

} // namespace quillar
