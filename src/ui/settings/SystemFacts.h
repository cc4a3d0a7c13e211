#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace quillar {

// The facts about this machine that the settings page lists, read afresh on every call.
struct SystemFacts {
    QString operatingSystem;          // the system's own version text
    std::optional<QString> hostName;  // nothing when the system gives none
    std::optional<QString> processor; // the processor's brand name, nothing when it cannot be read
    qint64 physicalMemory = 0;        // bytes

    static SystemFacts current();

    // The brand name from the kernel's processor listing (/proc/cpuinfo): the first "model name",
    // else the first "Hardware" or "cpu model" line; nothing when none has a value.
    static std::optional<QString> processorFromCpuInfo(const QByteArray& cpuInfo);
};

} // namespace quillar
