#pragma once

#include <functional>
#include <optional>

#include <QColor>
#include <QDateTime>
#include <QList>
#include <QWidget>

#include "core/monitor/SystemStatus.h"

class QLabel;

namespace quillar {

class PulseDot;

// CPU, memory, disk and maintenance at a glance: four items of a breathing dot, a symbol, a caption
// and a value, side by side on a card.
class SystemStatusStrip : public QWidget {
    Q_OBJECT

public:
    // When the newest recorded run happened; nothing when none is recorded.
    using LastRun = std::function<std::optional<QDateTime>()>;
    using Clock = std::function<QDateTime()>;

    struct Item {
        QString value;
        QColor dot;
    };

    SystemStatusStrip(const SystemStatus& status, LastRun lastRun, Clock clock, QWidget* parent = nullptr);

    // Shows new readings; the maintenance item asks for the last run again.
    void setStatus(const SystemStatus& status);
    // Asks for the last run again (after a run was recorded).
    void refreshMaintenance();

    // What each item shows: CPU, Memory, Disk, Maintenance.
    QList<Item> items() const;
    QList<PulseDot*> dots() const { return m_dots; }

    static Item cpuItem(double cpuUsage);
    static Item memoryItem(SystemStatus::MemoryPressure pressure);
    static Item diskItem(SystemStatus::DiskHealth health);
    // "Never" with the caution dot without a run; otherwise the run's time relative to now, with the
    // OK dot below 15 whole days and the caution dot from 15 on.
    static Item maintenanceItem(const std::optional<QDateTime>& lastRun, const QDateTime& now);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void display(int index, const Item& item);

    LastRun m_lastRun;
    Clock m_clock;
    QList<QLabel*> m_values;
    QList<PulseDot*> m_dots;
};

} // namespace quillar
