#pragma once

#include <memory>

#include <QList>
#include <QObject>
#include <QString>

#include "platform/HostStatistics.h"

class QTimer;

namespace quillar {

// The live balance panel's three graphs: memory in use, storage activity and background load, each a
// series of 60 values in [0, 1], oldest first, sampled once a second and smoothed, with a word for
// the state of each. Lives on the main thread: the panel starts it when it comes on screen and stops
// it when it leaves.
class BalanceMonitor : public QObject {
    Q_OBJECT

public:
    static constexpr int kSeriesLength = 60;

    // Reads through HostStatistics::shared().
    explicit BalanceMonitor(QObject* parent = nullptr);
    explicit BalanceMonitor(std::shared_ptr<HostStatistics> host, QObject* parent = nullptr);
    ~BalanceMonitor() override;

    // Takes one sample at once, then one a second; replaces a timer that already runs.
    void start();
    // Stops sampling; the series keep their values.
    void stop();
    bool isRunning() const;

    const QList<double>& memorySamples() const { return m_memorySamples; }
    const QList<double>& storageSamples() const { return m_storageSamples; }
    const QList<double>& loadSamples() const { return m_loadSamples; }

    // "Relaxed", "Stable", "Moderate", "Elevated"
    QString memoryState() const;
    // "Quiet", "Low", "Moderate", "Active"
    QString storageState() const;
    // "Light", "Moderate", "Busy", "Heavy"
    QString loadState() const;

    // The mean of the last (up to) eight values; 0 for an empty series.
    static double recentAverage(const QList<double>& series);
    // Appends 0.4 × value + 0.6 × the last value (clamped to [0, 1]), dropping the oldest of 60.
    static void smooth(double value, QList<double>& series);

signals:
    void memorySamplesChanged();
    void storageSamplesChanged();
    void loadSamplesChanged();

private:
    friend class BalanceMonitorProbe; // tests drive the sampling by hand

    void takeSample();
    double readMemoryPressure() const;
    double readStorageActivity();
    double readBackgroundLoad() const;

    std::shared_ptr<HostStatistics> m_host;
    QList<double> m_memorySamples;
    QList<double> m_storageSamples;
    QList<double> m_loadSamples;
    std::unique_ptr<QTimer> m_timer;
    quint64 m_prevPageActivity = 0;
    bool m_hasFirstSample = false;
};

} // namespace quillar
