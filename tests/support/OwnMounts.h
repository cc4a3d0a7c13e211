#pragma once

#include <functional>

#include <QByteArray>
#include <QString>

namespace quillar::test {

// Runs body in a forked child that has mount points of its own, so that it can mount file systems the
// rest of the machine never sees. Answers "skip: <reason>" when this machine allows no such child, and
// "child failed: <answer so far>" when the child did not end well. body gets an empty scratch folder
// (in this process's view its mount points stay empty folders) and must stay single-threaded.
QByteArray runWithOwnMounts(const std::function<QByteArray(const QString& scratch)>& body);

} // namespace quillar::test
