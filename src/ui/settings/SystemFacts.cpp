/*
 * Reads this machine's facts for the settings page: the operating system name and host name from
 * QSysInfo, the processor name parsed from the kernel's processor listing, and physical memory
 * from the shared host statistics. current() does the reading, and processorFromCpuInfo is a pure
 * parser that works on any listing text it is given.
 */
#include "ui/settings/SystemFacts.h"

#include <QFile>
#include <QList>
#include <QSysInfo>

#include "platform/HostStatistics.h"

namespace quillar {

SystemFacts SystemFacts::current()
{
    SystemFacts facts;
    facts.operatingSystem = QSysInfo::prettyProductName();
    const QString host = QSysInfo::machineHostName();
    // An empty host name leaves hostName unset, so callers fall back to their own text.
    if (!host.isEmpty())
        facts.hostName = host;
    QFile cpuInfo(QStringLiteral("/proc/cpuinfo")); // raw-fs: a pseudo-file of /proc
    // The listing is a few kilobytes per processor; the first processor's lines are enough.
    if (cpuInfo.open(QIODevice::ReadOnly))
        facts.processor = processorFromCpuInfo(cpuInfo.read(64 * 1024));
    facts.physicalMemory = HostStatistics::shared()->physicalMemory();
    return facts;
}

std::optional<QString> SystemFacts::processorFromCpuInfo(const QByteArray& cpuInfo)
{
    // Keys are tried in priority order: all lines are scanned for "model name" before any
    // "Hardware" line counts, so a later "model name" still wins.
    static const QList<QByteArray> keys = {"model name", "Hardware", "cpu model"};
    const QList<QByteArray> lines = cpuInfo.split('\n');
    for (const QByteArray& key : keys) {
        for (const QByteArray& line : lines) {
            const qsizetype colon = line.indexOf(':');
            if (colon < 0 || line.left(colon).trimmed() != key)
                continue;
            const QString value = QString::fromUtf8(line.mid(colon + 1)).simplified();
            // A key with a blank value is passed over, and the search goes on to the next line.
            if (!value.isEmpty())
                return value;
        }
    }
    return std::nullopt;
}

} // namespace quillar
