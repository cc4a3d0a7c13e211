#pragma once

#include <QFile>
#include <QString>

namespace quillar::test {

// Whether a local socket is bound at the path and listening, as the kernel's table of local sockets
// says. The socket's file appears when it is bound, a moment before it listens: a client that
// connects in that moment is refused, so tests wait for this instead of for the file.
inline bool isListening(const QString& socketPath)
{
    QFile table(QStringLiteral("/proc/net/unix"));
    if (!table.open(QIODevice::ReadOnly))
        return false;
    const QByteArray wanted = QFile::encodeName(socketPath);
    constexpr unsigned kAcceptsConnections = 0x10000; // the "Flags" column of a listening socket
    table.readLine();                                 // the header
    while (!table.atEnd()) {
        // Num RefCount Protocol Flags Type St Inode Path, in columns of varying width
        const QList<QByteArray> fields = table.readLine().simplified().split(' ');
        if (fields.size() < 8)
            continue;
        bool ok = false;
        const unsigned flags = fields[3].toUInt(&ok, 16);
        if (ok && (flags & kAcceptsConnections) && fields.mid(7).join(' ') == wanted)
            return true;
    }
    return false;
}

} // namespace quillar::test
