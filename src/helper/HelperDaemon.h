#pragma once

#include <optional>

#include <QString>
#include <QStringList>

namespace quillar::HelperDaemon {

// The command line: nothing (socket activation) or "--socket PATH" (tests and development). With
// --socket, "--trust-client EXECUTABLE" serves exactly that executable run by the helper's own user
// instead of the signed application, so a test can drive a helper it started itself.
struct Arguments {
    std::optional<QString> socketPath;
    std::optional<QString> trustedClient;
};

// The parsed arguments, or nothing with *error set.
std::optional<Arguments> parseArguments(const QStringList& arguments, QString* error);

// The helper process: finds its listening socket, writes the start-up line and serves until the
// process is stopped. Returns the exit status when it cannot start.
int run(int argc, char** argv);

} // namespace quillar::HelperDaemon
