// A test program, never part of the bundle: the application's own self-test dispatch with the update
// check pointed at a test's server, key and certificate, which it takes from the environment.
//
//   QUILLAR_TEST_UPDATE_ENDPOINT  the manifest address (https://localhost:<port>/...)
//   QUILLAR_TEST_UPDATE_HOST      the update host the client and verifier accept
//   QUILLAR_TEST_UPDATE_KEY       the Ed25519 public key, standard Base64
//   QUILLAR_TEST_UPDATE_KEY_ID    the key identifier
//   QUILLAR_TEST_UPDATE_CA        a PEM file: the only authority the client trusts
//   QUILLAR_BUILD_DIR             the build folder whose Quillar.app gives version and build

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QSslCertificate>
#include <QUrl>

#include "platform/PlistReader.h"
#include "platform/fake/FakeBundle.h"
#include "selftest/SelfTest.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Whether a thread of this process by one of these names (as the system shows them, 15 bytes at most)
// still runs.
bool threadRuns(std::initializer_list<const char*> names)
{
    DIR* tasks = ::opendir("/proc/self/task");
    if (!tasks)
        return false;
    bool found = false;
    while (const dirent* entry = ::readdir(tasks)) {
        if (entry->d_name[0] == '.')
            continue;
        const int fd = ::openat(::dirfd(tasks), (std::string(entry->d_name) + "/comm").c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0)
            continue; // the thread has just ended
        char name[32] = {};
        const ssize_t got = ::read(fd, name, sizeof name - 1);
        ::close(fd);
        if (got > 0 && name[got - 1] == '\n')
            name[got - 1] = '\0';
        for (const char* wanted : names)
            found = found || std::strcmp(name, wanted) == 0;
    }
    ::closedir(tasks);
    return found;
}

// The update client's thread and Qt's network thread under it have been told to finish and waited for
// by the time the check ends, but a QThread counts as finished before its thread has run the
// thread-specific destructors through which OpenSSL frees that thread's random generators and error
// queue. Should OpenSSL's own clean-up at exit run while such a thread is still ending, that state is
// never freed. Run at exit before that clean-up (registered after it), this waits until both threads
// are gone, ten seconds at most. Qt names its network thread "QNetworkAccessManager thread", which the
// system cuts to 15 bytes.
void waitForNetworkThreads()
{
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (threadRuns({"UpdateClient", "QNetworkAccessM"}) && std::chrono::steady_clock::now() < until)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    const QString bundle = qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app"_s;
    Bundle::setShared(std::make_shared<FakeBundle>(
        bundle, PlistReader::dictionaryAtPhysicalPath(bundle + u"/Contents/Info.plist"_s).value_or(QVariantMap())));

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("QUILLAR_TEST_UPDATE_CA")));
    // OpenSSL is set up by now, its clean-up at exit registered.
    std::atexit(waitForNetworkThreads);
    const CheckUpdateMode::Setup setup{
        UpdateAddress(qEnvironmentVariable("QUILLAR_TEST_UPDATE_ENDPOINT")),
        UpdateManifestVerifier(qEnvironmentVariable("QUILLAR_TEST_UPDATE_KEY_ID"),
                               QByteArray::fromBase64(qEnvironmentVariable("QUILLAR_TEST_UPDATE_KEY").toLatin1()),
                               qEnvironmentVariable("QUILLAR_TEST_UPDATE_HOST")),
        tls,
    };
    if (!SelfTest::runIfRequested(QCoreApplication::arguments(), setup))
        return 2;
    return app.exec();
}
