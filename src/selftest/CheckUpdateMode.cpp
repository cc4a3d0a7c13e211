/*
 * Drives the updater client once from the command line. `run` reports the installed identity and
 * asks `availableUpdate` for a release, then prints its details. Only when `download` is set does
 * it fetch the image, with `progressLine` thinning progress callbacks to quarter steps. Each
 * failure ends the pass with a printed FAILED line instead of an exception.
 */
#include "selftest/CheckUpdateMode.h"

#include <cmath>
#include <exception>

#include "core/format/SizeFormatter.h"
#include "updater/UpdateClient.h"
#include "updater/UpdateError.h"

using namespace Qt::StringLiterals;

namespace quillar::CheckUpdateMode {

Setup Setup::production()
{
    return Setup{UpdateClient::productionEndpoint(), UpdateManifestVerifier::production(),
                 QSslConfiguration::defaultConfiguration()};
}

std::optional<QString> progressLine(double fraction)
{
    // Truncation, not rounding: 0.499 gives 49 and no line, while 0.5 and 0.505 both give 50, so a
    // percentage can print more than once; -0.25 and 1.25 pass the multiple-of-25 test but fall
    // outside 0 to 100.
    const auto percent = static_cast<qint64>(std::trunc(fraction * 100.0));
    if (percent % 25 != 0 || percent < 0 || percent > 100)
        return std::nullopt;
    return u"  %1%"_s.arg(percent);
}

QCoro::Task<void> run(std::optional<qint64> asBuild, bool download, Setup setup, Print print)
{
    InstalledVersion installed = InstalledVersion::current();
    // Replacing the build lets the check run as if an older build were installed, so an offer can
    // be seen from a current one.
    if (asBuild)
        installed.build = *asBuild;
    print(u"Installed: %1 build %2 — endpoint %3"_s.arg(installed.version)
              .arg(installed.build)
              .arg(setup.endpoint.text()));

    UpdateClient client(setup.endpoint, setup.verifier, setup.tls);
    std::optional<UpdateRelease> release;
    try {
        release = co_await client.availableUpdate(installed);
    } catch (...) {
        print(u"FAILED: "_s + describeUpdateFailure(std::current_exception()));
        co_return;
    }
    if (!release) {
        print(u"Up to date (no newer build on the channel)."_s);
        co_return;
    }
    print(u"Available: %1 build %2 — %3 — %4"_s.arg(release->version)
              .arg(release->build)
              .arg(SizeFormatter::file(release->size), release->downloadURL.text()));
    print(u"Signature: verified with key "_s + setup.verifier.keyId());
    print(u"Notes (it): "_s + release->notes.value(u"it"_s));
    if (!download)
        co_return;

    // The lambda holds its own copy of `print`, as the header says progress lines come from the
    // client's thread.
    const UpdateClient::Progress printProgress = [print](double fraction) {
        if (const std::optional<QString> line = progressLine(fraction))
            print(*line);
    };
    try {
        const QString path = co_await client.download(*release, printProgress);
        print(u"Downloaded and SHA-256 verified: "_s + path);
    } catch (...) {
        print(u"FAILED: "_s + describeUpdateFailure(std::current_exception()));
    }
}

} // namespace quillar::CheckUpdateMode
