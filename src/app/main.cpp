// Entry point of the Quillar application.

#include <cstdio>

#include <QCoreApplication>

#include "selftest/SelfTest.h"

int main(int argc, char** argv)
{
    // Only the headless self-test exists so far: a core application, no display needed.
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("corvastell"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillar"));

    // A self-test mode runs off the main thread and ends the process itself.
    if (quillar::SelfTest::runIfRequested())
        return app.exec();

    std::puts("Quillar: the windowed application is not available yet; run a self-test switch instead.");
    return 0;
}
