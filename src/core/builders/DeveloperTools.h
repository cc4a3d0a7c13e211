#pragma once

#include <QString>

namespace quillar::TB {

// Whether the command-line developer tools are installed ("xcode-select -p" succeeds), and when that could not be
// told, why: xcode-select's folder was left out of the lookup, or xcode-select did not answer (stopped at its
// time-out, cancelled, crashed, or failed in any way but its own "unable to get active developer directory" exit 2).
// The reason is named to the analysis as well; "not installed" is said only when it is empty.
struct DeveloperTools {
    bool installed = false;
    QString unknown; // "xcode-select was not checked: …", "xcode-select -p did not answer: …"
};
DeveloperTools developerTools();

} // namespace quillar::TB
