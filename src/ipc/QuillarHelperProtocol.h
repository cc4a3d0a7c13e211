#pragma once

#include <QString>
#include <QStringList>

namespace quillar {

// What the privileged helper offers its client, one object per connection. Every operation returns
// its reply once all its work is done. Only strings, string lists and numbers cross the connection.
class QuillarHelperProtocol {
public:
    // The reply of run(): the command's exit code (126 refused, 127 not launched: standardError says
    // "<executable> is not installed" for a program that is not there, else why), its decoded output,
    // and the signal that ended it (exit code -1 then; 0 for a command that exited).
    struct RunReply {
        qint32 exitCode = 0;
        QString standardOutput;
        QString standardError;
        qint32 signal = 0;
        bool operator==(const RunReply&) const = default;
    };

    // The reply of removeItems(): items removed, bytes freed, one error line per failure.
    struct RemoveReply {
        qint64 removed = 0;
        qint64 freed = 0;
        QStringList errors;
        bool operator==(const RemoveReply&) const = default;
    };

    virtual ~QuillarHelperProtocol() = default;

    // The protocol version, protocolVersion.
    virtual QString version() = 0;
    // Runs one allow-listed command as root; timeout in seconds.
    virtual RunReply run(const QString& executable, const QStringList& arguments, double timeout) = 0;
    // Deletes the given items as root.
    virtual RemoveReply removeItems(const QStringList& paths) = 0;

    // The version the helper answers; it is not the helper's bundle version.
    static QString protocolVersion() { return QStringLiteral("1.1.0"); }
    // The service name, and the socket that stands for it on Linux (root-owned folder under /run).
    static QString serviceName() { return QStringLiteral("io.corvastell.quillar.helper"); }
    static QString defaultSocketPath() { return QStringLiteral("/run/io.corvastell.quillar.helper/helper.sock"); }
};

} // namespace quillar
