/*
 * Samples memory use, storage paging and load average from HostStatistics once a second, turns
 * each into a value in [0, 1] and appends it, smoothed, to its 60-value series, which starts
 * seeded rather than empty. start() takes one sample at once and owns the QTimer that drives
 * takeSample(); stop() destroys that timer. Each state word is chosen by comparing the mean of the
 * last eight values against three thresholds. readStorageActivity keeps the previous paging
 * counter between samples, so the first storage reading only sets that baseline.
 */
#include "core/monitor/BalanceMonitor.h"

#include <algorithm>

#include <QTimer>

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// Page-ins plus page-outs per second at which the storage graph reaches the top.
constexpr double kFullScalePages = 400.0;

// The seed each graph starts from, so the panel never opens on an empty chart.
QList<double> seeded(double value)
{
    return QList<double>(BalanceMonitor::kSeriesLength, value);
}

// Three ascending thresholds and four words: the first threshold that the average falls below
// picks its word, and an average at or above the third gives the last word.
struct StateWords {
    double first, second, third;
    const char16_t *below1, *below2, *below3, *otherwise;
};

QString stateOf(const QList<double>& series, const StateWords& w)
{
    const double average = BalanceMonitor::recentAverage(series);
    if (average < w.first)
        return QString::fromUtf16(w.below1);
    if (average < w.second)
        return QString::fromUtf16(w.below2);
    if (average < w.third)
        return QString::fromUtf16(w.below3);
    return QString::fromUtf16(w.otherwise);
}

} // namespace

BalanceMonitor::BalanceMonitor(QObject* parent) : BalanceMonitor(HostStatistics::shared(), parent) {}

BalanceMonitor::BalanceMonitor(std::shared_ptr<HostStatistics> host, QObject* parent)
    : QObject(parent), m_host(std::move(host)), m_memorySamples(seeded(0.35)), m_storageSamples(seeded(0.05)),
      m_loadSamples(seeded(0.15))
{}

BalanceMonitor::~BalanceMonitor() = default;

void BalanceMonitor::start()
{
    takeSample();
    // A new timer replaces any running one, so a monitor never samples twice a second.
    auto timer = std::make_unique<QTimer>();
    timer->setInterval(1000);
    timer->setTimerType(Qt::PreciseTimer);
    connect(timer.get(), &QTimer::timeout, this, &BalanceMonitor::takeSample);
    timer->start();
    // Assigning destroys the previous QTimer, if there is one, and that stops it.
    m_timer = std::move(timer);
}

void BalanceMonitor::stop()
{
    m_timer.reset();
}

bool BalanceMonitor::isRunning() const
{
    return m_timer != nullptr;
}

void BalanceMonitor::takeSample()
{
    const double memory = readMemoryPressure();
    const double storage = readStorageActivity();
    const double load = readBackgroundLoad();
    // All three readings are taken before any series changes; each series then emits its signal
    // right after it is updated.
    smooth(memory, m_memorySamples);
    emit memorySamplesChanged();
    smooth(storage, m_storageSamples);
    emit storageSamplesChanged();
    smooth(load, m_loadSamples);
    emit loadSamplesChanged();
}

double BalanceMonitor::readMemoryPressure() const
{
    const qint64 physical = m_host->physicalMemory();
    if (physical <= 0)
        return 0.0;
    const std::optional<VmStatistics> vm = m_host->vmStatistics();
    if (!vm)
        return 0.0;
    const double page = double(vm->pageSize);
    const double used =
        double(vm->activePages) * page + double(vm->wiredPages) * page + double(vm->compressorPages) * page;
    // Active, wired and compressor pages as a share of physical memory: 12 GB of such pages on a
    // 16 GB machine gives 0.75.
    return std::min(used / double(physical), 1.0);
}

double BalanceMonitor::readStorageActivity()
{
    const std::optional<VmStatistics> vm = m_host->vmStatistics();
    if (!vm)
        return 0.0;
    const quint64 activity = vm->pageIns + vm->pageOuts;
    if (!m_hasFirstSample) {
        m_prevPageActivity = activity;
        m_hasFirstSample = true;
        // The first reading has no earlier counter to subtract from, so it returns a small fixed
        // value.
        return 0.03;
    }
    // Counters that went backwards were reset: nothing moved as far as we can tell.
    const quint64 delta = activity >= m_prevPageActivity ? activity - m_prevPageActivity : 0;
    m_prevPageActivity = activity;
    // 200 pages moved since the last sample gives 200 / 400 = 0.5; 400 or more fills the graph.
    return std::min(double(delta) / kFullScalePages, 1.0);
}

double BalanceMonitor::readBackgroundLoad() const
{
    const std::array<double, 3> load = m_host->loadAverages();
    const int processors = m_host->processorCount();
    if (processors < 1)
        return 0.0;
    // The first load average divided by the number of processors: a load of 2.0 on 8 processors
    // gives 0.25.
    return std::min(load[0] / double(processors), 1.0);
}

void BalanceMonitor::smooth(double value, QList<double>& series)
{
    const double previous = series.isEmpty() ? value : series.last();
    // A last value of 0.35 and a reading of 0.6 give 0.24 + 0.21 = 0.45; an empty series is
    // smoothed against the reading itself.
    double s = 0.4 * value + 0.6 * previous;
    s = std::min(s, 1.0);
    s = std::max(s, 0.0);
    // Checked before appending, so the series grows to 60 and then stays at 60, dropping its
    // oldest value each time.
    const bool full = series.size() >= kSeriesLength;
    series.append(s);
    if (full)
        series.removeFirst();
}

double BalanceMonitor::recentAverage(const QList<double>& series)
{
    if (series.isEmpty())
        return 0.0;
    const qsizetype n = std::min<qsizetype>(series.size(), 8);
    // Summed in extended precision, so that a steady series averages to exactly its value and a
    // value sitting on a state's threshold gets that state's word.
    long double sum = 0;
    for (qsizetype i = series.size() - n; i < series.size(); ++i)
        sum += series[i];
    return double(sum / n);
}

QString BalanceMonitor::memoryState() const
{
    // A memory average of 0.5 is not below 0.45 but is below 0.65, so the word is "Stable".
    return stateOf(m_memorySamples, {0.45, 0.65, 0.8, u"Relaxed", u"Stable", u"Moderate", u"Elevated"});
}

QString BalanceMonitor::storageState() const
{
    return stateOf(m_storageSamples, {0.08, 0.25, 0.55, u"Quiet", u"Low", u"Moderate", u"Active"});
}

QString BalanceMonitor::loadState() const
{
    return stateOf(m_loadSamples, {0.25, 0.55, 0.75, u"Light", u"Moderate", u"Busy", u"Heavy"});
}

} // namespace quillar
