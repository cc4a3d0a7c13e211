// A test program, never part of the bundle: the application's own self-test dispatch with the update
// check pointed at a test's server, key and certificate, which it takes from the environment.
//
//   QUILLAR_TEST_UPDATE_ENDPOINT  the manifest address (https://localhost:<port>/...)
//   QUILLAR_TEST_UPDATE_HOST      the update host the client and verifier accept
//   QUILLAR_TEST_UPDATE_KEY       the Ed25519 public key, standard Base64
//   QUILLAR_TEST_UPDATE_KEY_ID    the key identifier
//   QUILLAR_TEST_UPDATE_CA        a PEM file: the only authority the client trusts
//   QUILLAR_BUILD_DIR             the build folder whose Quillar.app gives version and build

#include <QCoreApplication>
#include <QSslCertificate>
#include <QUrl>

#include "platform/PlistReader.h"
#include "platform/fake/FakeBundle.h"
#include "selftest/SelfTest.h"

using namespace Qt::StringLiterals;
using namespace quillar;

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);

    const QString bundle = qEnvironmentVariable("QUILLAR_BUILD_DIR") + u"/Quillar.app"_s;
    Bundle::setShared(std::make_shared<FakeBundle>(
        bundle, PlistReader::dictionaryAtPhysicalPath(bundle + u"/Contents/Info.plist"_s).value_or(QVariantMap())));

    QSslConfiguration tls = QSslConfiguration::defaultConfiguration();
    tls.setCaCertificates(QSslCertificate::fromPath(qEnvironmentVariable("QUILLAR_TEST_UPDATE_CA")));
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
