#pragma once

#include <functional>
#include <optional>

#include <QDateTime>
#include <QWidget>

class QLabel;
class QTimer;

namespace quillar {

// How long ago the system scan ran ("Scanned 12s ago"), behind a small green dot; recomputed every
// second while it is on screen. "Not yet scanned" before the first scan.
class LastScanIndicator : public QWidget {
    Q_OBJECT

public:
    using Clock = std::function<QDateTime()>;

    explicit LastScanIndicator(std::optional<QDateTime> date, QWidget* parent = nullptr);

    void setDate(std::optional<QDateTime> date);
    // The clock the text is measured against (the system clock by default).
    void setClock(Clock clock);
    QString text() const;
    bool isTicking() const;

    // "Scanned 59s ago", "Scanned 1m ago", "Scanned 1h ago": whole seconds, minutes or hours,
    // truncated; a date in the future gives negative seconds.
    static QString liveText(const QDateTime& since, const QDateTime& now);

protected:
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    void tick();

    std::optional<QDateTime> m_date;
    Clock m_clock;
    QLabel* m_label;
    QTimer* m_timer;
};

} // namespace quillar
