#pragma once

#include <QColor>
#include <QList>
#include <QWidget>

namespace quillar {

class BalanceMetricGraph;
class BalanceMonitor;
class PulseDot;

// The "System Balance" panel: memory pressure, storage activity and background load as live curves
// with a word for each. It owns its monitor, samples while it is on screen and keeps the curves'
// history while it is not.
class SystemBalanceLiveView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kPadding = 22;
    static constexpr qreal kCornerRadius = 12;

    // The panel's fixed colours.
    static QColor gold();
    static QColor mauve();
    static QColor memoryCalm();
    static QColor memoryWarm();
    static QColor memoryHot();
    // The memory curve's colour by the mean of its last eight samples: calm below 0.55, warm below
    // 0.75, hot from there; calm with no samples.
    static QColor memoryColor(const QList<double>& memorySamples);

    // With a monitor of its own over the machine's statistics.
    explicit SystemBalanceLiveView(QWidget* parent = nullptr);
    // With the given monitor, which the panel takes over.
    explicit SystemBalanceLiveView(BalanceMonitor* monitor, QWidget* parent = nullptr);

    BalanceMonitor* monitor() const { return m_monitor; }
    // Memory, storage, background load.
    QList<BalanceMetricGraph*> graphs() const { return {m_memory, m_storage, m_load}; }
    PulseDot* liveDot() const { return m_liveDot; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void build();
    void updateMemory();
    void updateStorage();
    void updateLoad();

    BalanceMonitor* m_monitor;
    BalanceMetricGraph* m_memory = nullptr;
    BalanceMetricGraph* m_storage = nullptr;
    BalanceMetricGraph* m_load = nullptr;
    PulseDot* m_liveDot = nullptr;
};

} // namespace quillar
