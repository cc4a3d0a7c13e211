#pragma once

#include <functional>
#include <optional>

#include <QByteArray>
#include <QString>

namespace quillar::test {

// Runs body where file permissions bind: in a fresh process of this test program, started again for
// the current test alone, as "nobody" when this process is root (root reads and deletes whatever the
// modes say). That process runs the test up to this call, runs body there and hands its answer back;
// so what the test does before the call is done twice and must be harmless twice. Being a process of
// its own (never a bare fork of this one, whose other threads' locks would stay held), body may start
// threads. It gets a fresh scratch folder its user owns (below $TMPDIR, or below /tmp when privileges
// were dropped), removed afterwards. Nothing when the process could not be started, body failed a
// check or the process died. One call per test.
std::optional<QByteArray> runUnprivileged(const std::function<QByteArray(const QString& scratch)>& body);

// Runs body the same way in a fresh process of this test program that has mount points of its own, so
// that it can mount file systems the rest of the machine never sees: as root there (root keeps its
// rights; another user is mapped to root in a user namespace of its own). Mounts made in body vanish
// with that process. Answers "skip: <reason>" when this machine allows no such process; nothing as
// runUnprivileged does. One call per test, and not beside runUnprivileged.
std::optional<QByteArray> runWithOwnMounts(const std::function<QByteArray(const QString& scratch)>& body);

} // namespace quillar::test
