#pragma once

#include <chrono>
#include <thread>

#include <QElapsedTimer>
#include <QFile>
#include <QString>

namespace quillar::test {

// Whether the process whose id the file at `pidFile` holds (a fake tool or what it started wrote it) has ended, or
// is a zombie nobody reaped, within a few seconds.
inline bool processEnds(const QString& pidFile)
{
    QFile file(pidFile);
    if (!file.open(QIODevice::ReadOnly))
        return false;
    const QString pid = QString::fromLatin1(file.readAll().trimmed());
    QElapsedTimer clock;
    clock.start();
    do {
        QFile stat(QStringLiteral("/proc/") + pid + QStringLiteral("/stat"));
        if (!stat.open(QIODevice::ReadOnly))
            return true;
        const QByteArray line = stat.readAll();
        const qsizetype close = line.lastIndexOf(')');
        if (close > 0 && line.mid(close + 2, 1) == "Z")
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (clock.elapsed() < 5000);
    return false;
}

} // namespace quillar::test
