#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace quillar::HelperDaemon {

// The command line: nothing (socket activation), "--socket PATH" (tests and development), or
// "--remove-items PATH..." (one removal under the helper policy, then exit: the administrator
// prompt's fallback runs this instead of rm). With --socket, "--trust-client EXECUTABLE" serves
// exactly that executable run by the helper's own user instead of the signed application of an
// authorised user, so a test can drive a helper it started itself.
struct Arguments {
    std::optional<QString> socketPath;
    std::optional<QString> trustedClient;
    QStringList removeItems; // with removeOnly
    bool removeOnly = false;
};

// The parsed arguments, or nothing with *error set.
std::optional<Arguments> parseArguments(const QStringList& arguments, QString* error);

// The helper process: finds its listening socket, writes the start-up line and serves until the
// process is stopped. Returns the exit status when it cannot start.
int run(int argc, char** argv);

// The one-shot removal: the error lines of the removal on standard error; exit status 0 when it
// reported no error, 1 otherwise.
int removeItemsOnce(const QStringList& paths);

} // namespace quillar::HelperDaemon
