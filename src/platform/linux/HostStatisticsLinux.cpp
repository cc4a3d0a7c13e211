#include "platform/linux/HostStatisticsLinux.h"

#include <algorithm>
#include <cstdlib>

#include <sys/statvfs.h>
#include <unistd.h>

#include <QDir>
#include <QFile>
#include <QHash>
#include <QList>

#include "platform/LocalLinks.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// Small files of /proc and /sys: read whole, with a cap so that nothing odd can make us allocate much.
constexpr qint64 kMaxFileBytes = 1 << 20;

std::optional<QByteArray> readSmallFile(const QString& path)
{
    QFile file(path); // raw-fs: a pseudo-file of /proc or /sys
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray data = file.read(kMaxFileBytes);
    if (data.isEmpty() && file.error() != QFileDevice::NoError)
        return std::nullopt;
    return data;
}

std::optional<qint64> readInteger(const QString& path)
{
    const auto data = readSmallFile(path);
    if (!data)
        return std::nullopt;
    bool ok = false;
    const qint64 value = data->trimmed().toLongLong(&ok);
    return ok ? std::optional<qint64>(value) : std::nullopt;
}

// "Key:   123 kB" lines (meminfo) or "key 123" lines (vmstat), as key → number.
QHash<QByteArray, quint64> parseKeyedNumbers(const QByteArray& text)
{
    QHash<QByteArray, quint64> values;
    for (const QByteArray& line : text.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2)
            continue;
        QByteArray key = fields[0];
        if (key.endsWith(':'))
            key.chop(1);
        bool ok = false;
        const quint64 value = fields[1].toULongLong(&ok);
        if (ok)
            values.insert(key, value);
    }
    return values;
}

int severity(ThermalState state)
{
    return static_cast<int>(state);
}

std::optional<ThermalState> stateOfTripType(const QByteArray& type)
{
    if (type == "active")
        return ThermalState::Fair;
    if (type == "passive")
        return ThermalState::Serious;
    if (type == "hot" || type == "critical")
        return ThermalState::Critical;
    return std::nullopt;
}

} // namespace

QString rawValue(ThermalState state)
{
    switch (state) {
    case ThermalState::Nominal:
        return u"Nominal"_s;
    case ThermalState::Fair:
        return u"Fair"_s;
    case ThermalState::Serious:
        return u"Serious"_s;
    case ThermalState::Critical:
        return u"Critical"_s;
    }
    return {};
}

HostStatisticsLinux::HostStatisticsLinux(QString procRoot, QString thermalRoot)
    : m_procRoot(std::move(procRoot)), m_thermalRoot(std::move(thermalRoot))
{}

std::optional<CpuTicks> HostStatisticsLinux::parseCpuTicks(const QByteArray& procStat)
{
    for (const QByteArray& line : procStat.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.isEmpty() || fields[0] != "cpu")
            continue;
        // user nice system idle [iowait irq softirq steal guest guest_nice]; the first four are required.
        if (fields.size() < 5)
            return std::nullopt;
        quint64 v[7] = {};
        for (int i = 0; i < 7 && i + 1 < fields.size(); ++i) {
            bool ok = false;
            v[i] = fields[i + 1].toULongLong(&ok);
            if (!ok)
                return std::nullopt;
        }
        const auto [user, nice, system, idle, iowait, irq, softirq] = v;
        // Guest time is already part of user and nice time, so it is not added again.
        return CpuTicks{
            .user = quint32(user),
            .system = quint32(system + irq + softirq),
            .idle = quint32(idle + iowait),
            .nice = quint32(nice),
        };
    }
    return std::nullopt;
}

std::optional<int> HostStatisticsLinux::parseMemoryPressure(const QByteArray& pressure)
{
    std::optional<double> some;
    std::optional<double> full;
    for (const QByteArray& line : pressure.split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 2 || !fields[1].startsWith("avg10="))
            continue;
        bool ok = false;
        const double value = fields[1].mid(6).toDouble(&ok);
        if (!ok)
            continue;
        if (fields[0] == "some")
            some = value;
        else if (fields[0] == "full")
            full = value;
    }
    if (!some)
        return std::nullopt;
    if (full.value_or(0) >= kCriticalFullStall)
        return kPressureCritical;
    if (*some >= kWarningSomeStall)
        return kPressureWarning;
    return kPressureNormal;
}

std::optional<VmStatistics> HostStatisticsLinux::parseVmStatistics(const QByteArray& meminfo, const QByteArray& vmstat,
                                                                   quint64 pageSize)
{
    if (pageSize == 0)
        return std::nullopt;
    const QHash<QByteArray, quint64> mem = parseKeyedNumbers(meminfo);
    const QHash<QByteArray, quint64> vm = parseKeyedNumbers(vmstat);
    if (!mem.contains("Active") || !vm.contains("pgpgin") || !vm.contains("pgpgout"))
        return std::nullopt;
    const auto pages = [pageSize](quint64 kib) { return kib * 1024 / pageSize; };
    // Wired: what the kernel can neither reclaim nor page out: unevictable (and locked) pages, its
    // own unreclaimable slab, stacks and page tables.
    const quint64 wiredKiB =
        mem.value("Unevictable") + mem.value("SUnreclaim") + mem.value("KernelStack") + mem.value("PageTables");
    VmStatistics s;
    s.pageSize = pageSize;
    s.activePages = pages(mem.value("Active"));
    s.wiredPages = pages(wiredKiB);
    s.compressorPages = pages(mem.value("Zswap")); // the compressed pool; absent without zswap
    s.pageIns = pages(vm.value("pgpgin"));
    s.pageOuts = pages(vm.value("pgpgout"));
    return s;
}

ThermalState HostStatisticsLinux::thermalStateOfZones(const QString& thermalRoot)
{
    ThermalState worst = ThermalState::Nominal;
    // raw-fs: the pseudo-files of /sys
    const QStringList zones = QDir(thermalRoot).entryList({u"thermal_zone*"_s}, QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& zone : zones) {
        const QString folder = thermalRoot + u'/' + zone;
        const std::optional<qint64> temperature = readInteger(folder + u"/temp"_s);
        if (!temperature)
            continue;
        // raw-fs: the pseudo-files of /sys
        const QStringList trips = QDir(folder).entryList({u"trip_point_*_temp"_s}, QDir::Files);
        for (const QString& trip : trips) {
            const std::optional<qint64> tripTemperature = readInteger(folder + u'/' + trip);
            // A trip point at or below 0 m°C is unset on many drivers, not a real limit.
            if (!tripTemperature || *tripTemperature <= 0 || *temperature < *tripTemperature)
                continue;
            QString typeFile = trip;
            typeFile.replace(typeFile.size() - 4, 4, u"type"_s);
            const auto type = readSmallFile(folder + u'/' + typeFile);
            if (!type)
                continue;
            const std::optional<ThermalState> state = stateOfTripType(type->trimmed());
            if (state && severity(*state) > severity(worst))
                worst = *state;
        }
    }
    return worst;
}

std::optional<CpuTicks> HostStatisticsLinux::cpuTicks() const
{
    const auto data = readSmallFile(m_procRoot + u"/stat"_s);
    return data ? parseCpuTicks(*data) : std::nullopt;
}

std::optional<int> HostStatisticsLinux::memoryPressureLevel() const
{
    const auto data = readSmallFile(m_procRoot + u"/pressure/memory"_s);
    return data ? parseMemoryPressure(*data) : std::nullopt;
}

std::optional<VmStatistics> HostStatisticsLinux::vmStatistics() const
{
    const auto meminfo = readSmallFile(m_procRoot + u"/meminfo"_s);
    const auto vmstat = readSmallFile(m_procRoot + u"/vmstat"_s);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (!meminfo || !vmstat || pageSize <= 0)
        return std::nullopt;
    return parseVmStatistics(*meminfo, *vmstat, quint64(pageSize));
}

qint64 HostStatisticsLinux::physicalMemory() const
{
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long pageSize = ::sysconf(_SC_PAGESIZE);
    if (pages <= 0 || pageSize <= 0)
        return 0;
    return qint64(pages) * qint64(pageSize);
}

int HostStatisticsLinux::processorCount() const
{
    const long count = ::sysconf(_SC_NPROCESSORS_ONLN);
    return count > 0 ? int(count) : 0;
}

std::array<double, 3> HostStatisticsLinux::loadAverages() const
{
    double values[3] = {0, 0, 0};
    const int delivered = ::getloadavg(values, 3);
    std::array<double, 3> result{};
    for (int i = 0; i < std::clamp(delivered, 0, 3); ++i)
        result[size_t(i)] = values[i];
    return result;
}

std::optional<VolumeCapacities> HostStatisticsLinux::volumeCapacities(const QString& path) const
{
    // The volume is found in the mount table first: a disk that may not answer is not asked for its figures.
    const LocalLinks::Reach volume = LocalLinks::followPath(path);
    if (!volume.reached())
        return std::nullopt;
    struct statvfs info {};
    // raw-fs: a folder the mount table placed on a local disk above
    if (::statvfs(volume.path.constData(), &info) != 0)
        return std::nullopt;
    const auto bytes = [&](fsblkcnt_t blocks) { return qint64(blocks) * qint64(info.f_frsize); };
    // Linux has no purgeable space: the figure for important usage stays unknown.
    return VolumeCapacities{
        .total = bytes(info.f_blocks),
        .available = bytes(info.f_bavail),
        .availableForImportantUsage = std::nullopt,
    };
}

ThermalState HostStatisticsLinux::thermalState() const
{
    return thermalStateOfZones(m_thermalRoot);
}

} // namespace quillar
