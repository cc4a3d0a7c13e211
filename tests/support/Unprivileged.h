#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

namespace quillar::test {

// Runs body in a forked child that cannot bypass file permissions: as root the child first becomes
// "nobody", since root reads and deletes whatever the modes say. The child gets a fresh scratch folder
// it owns (a mkdtemp folder, below $TMPDIR, or below /tmp when it had to drop privileges and cannot
// reach the test's private folders) and removes it afterwards; body returns what the parent should
// see. Nothing when the child could not be set up or died. Keep body single-threaded: only the
// forking thread exists in the child.
std::optional<QByteArray> runUnprivileged(const std::function<QByteArray(const QString& scratch)>& body);

} // namespace quillar::test
