#pragma once

#include <QDir>
#include <QFileInfo>
#include <QString>

namespace quillar::test {

// The build folder: $QUILLAR_BUILD_DIR, else the folder above the one holding this test executable.
inline QString buildDirectory()
{
    const QString fromEnvironment = qEnvironmentVariable("QUILLAR_BUILD_DIR");
    if (!fromEnvironment.isEmpty())
        return QDir::cleanPath(fromEnvironment);
    const QString executable = QFileInfo(QStringLiteral("/proc/self/exe")).symLinkTarget();
    return QDir::cleanPath(QFileInfo(executable).dir().absoluteFilePath(QStringLiteral("..")));
}

// Quillar.app/Contents of the build.
inline QString bundleContents()
{
    return buildDirectory() + QStringLiteral("/Quillar.app/Contents");
}

} // namespace quillar::test
