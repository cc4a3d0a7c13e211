// Entry point of the Quillar application.

#include <cstdio>

#include <QCoreApplication>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("corvastell"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillar"));
    std::puts("Quillar: the windowed application is not available yet; run a self-test switch instead.");
    return 0;
}
