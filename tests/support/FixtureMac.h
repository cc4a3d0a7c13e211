#pragma once

#include <memory>

#include <QMap>
#include <QString>

// A small simulated Mac on disk for whole-catalogue runs: a home folder, a system root (what
// QUILLAR_SYSTEM_ROOT points at) and a per-user temporary folder, filled with caches, logs, browser
// and Xcode data, a device backup, Mail downloads, trashed items, old downloads and one large file,
// and the process table of its running applications. Sizes are whole 4 KB blocks and dates are fixed,
// so what the analyses find is the same every time, whatever runs on this machine.
namespace quillar::test {

class FakeSystemRoot;
class FakeTool;

class FixtureMac {
public:
    // Builds the fixture in base/home, base/root and base/tmp (base must exist and be empty).
    explicit FixtureMac(const QString& base);

    QString home() const { return m_base + QStringLiteral("/home"); }
    QString systemRoot() const { return m_base + QStringLiteral("/root"); }
    QString temporary() const { return m_base + QStringLiteral("/tmp"); }

    // Adds about `files` empty files, spread over old cache folders, log folders and the home folder's
    // documents, for runs that measure how the analyses scale.
    void grow(int files);

    // The environment a Quillar process needs to run against the fixture: HOME, the XDG folders,
    // TMPDIR and QUILLAR_SYSTEM_ROOT.
    QMap<QString, QString> environment() const;

    // The fake command-line tool at a logical path of the system root ("/usr/bin/xcrun"), made on
    // first use; every part of the fixture adds its answers to the same tool.
    FakeTool& tool(const QString& logicalPath);

private:
    QString m_base;
    std::shared_ptr<FakeSystemRoot> m_tools;
};

} // namespace quillar::test
