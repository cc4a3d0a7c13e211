#pragma once

#include <functional>
#include <optional>

#include <QSslConfiguration>
#include <QString>

#include <QCoroTask>

#include "updater/UpdateAddress.h"
#include "updater/UpdateManifestVerifier.h"

// The "--check-update [build] [--download]" self-test: runs the updater's real client from the command
// line, prints what the application believes it is, what the signed manifest offers and, on request,
// downloads the verified disk image. A coroutine for the main thread's event loop.
namespace quillar::CheckUpdateMode {

// Writes one line: the text and a line feed. The download's progress lines come from the client's
// thread.
using Print = std::function<void(const QString& text)>;

// Where the check goes and what it trusts. The application always uses production(); only test
// programs build another.
struct Setup {
    UpdateAddress endpoint;
    UpdateManifestVerifier verifier;
    QSslConfiguration tls;

    static Setup production();
};

// "  <n>%" for a fraction that truncates to a whole multiple of 25 per cent, else nothing.
std::optional<QString> progressLine(double fraction);

// One pass: check, then with `download` fetch the offered image. Never throws: errors are printed
// on a "FAILED: " line. `asBuild` replaces the installed build number.
QCoro::Task<void> run(std::optional<qint64> asBuild, bool download, Setup setup, Print print);

} // namespace quillar::CheckUpdateMode
