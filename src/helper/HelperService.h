#pragma once

#include <functional>
#include <memory>

#include <QString>
#include <QStringList>

#include "ipc/QuillarHelperProtocol.h"
#include "platform/SystemLog.h"

namespace quillar {

// The object the helper serves on each accepted connection: answers the protocol version, runs one
// allow-listed command as root with a fixed environment and a bounded time-out, and removes items
// below a few system folders, measuring what it frees. Every command and every removal is checked
// against the helper policy first; failures are replies, never the end of the process. Keeps no
// state between calls.
class HelperService final : public QuillarHelperProtocol {
public:
    struct Options {
        std::shared_ptr<SystemLog> log;
        // The command check. The daemon always uses the helper policy; tests that must run a real
        // child (the policy's tools do not exist here) put their own check in its place.
        std::function<bool(const QString& executable, const QStringList& arguments)> isCommandAllowed;
        // Called with the item's real location once a removal has passed every check, just before
        // anything is opened or removed. Tests use it to change the tree at the worst moment.
        std::function<void(const QString& location)> beforeRemoval;
    };

    explicit HelperService(Options options);

    QString version() override;
    RunReply run(const QString& executable, const QStringList& arguments, double timeout) override;
    RemoveReply removeItems(const QStringList& paths) override;

    // The two variables, and nothing else, that a command's environment holds.
    static QStringList commandEnvironment();
    // The command's time-out in seconds: at least 5, at most 1800, 5 when it is not a number.
    static double effectiveTimeout(double requested);
    // "." and ".." resolved, repeated and trailing "/" dropped; links are not resolved. A relative
    // path stays relative (and is refused by every rule).
    static QString standardizedPath(const QString& path);
    // Every link in the path resolved, as far as the path exists; the rest appended unchanged.
    static QString resolvedPath(const QString& path);
    // Where a logical path lies on this system: the macOS "/private/var", "/private/tmp" and
    // "/private/etc" are "/var", "/tmp" and "/etc" on a system without a /private folder, as the
    // application places them too (SystemRoot::onThisMachine).
    static QString physicalPath(const QString& logicalPath);

private:
    // One path of removeItems: adds to the reply.
    void removeOne(const QString& path, RemoveReply& reply);

    Options m_options;
};

} // namespace quillar
