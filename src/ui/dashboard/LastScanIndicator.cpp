/*
 * Shows a small dot and a label telling how long ago the last scan ran, refreshed by a one-second
 * timer that runs only while the widget is on screen. Every path that can change the text, whether
 * construction, a new date, a new clock, showing or a timer timeout, goes through tick, which
 * formats the stored date against the current clock. With no date the label reads a translated
 * "not yet scanned" message instead.
 */
#include "ui/dashboard/LastScanIndicator.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QTimer>

#include "ui/components/Widgets.h"
#include "ui/components/Shapes.h"
#include "ui/theme/Theme.h"

namespace quillar {

// The default clock reads the current UTC time; setClock swaps it, so a fixed time can drive the
// text.
LastScanIndicator::LastScanIndicator(std::optional<QDateTime> date, QWidget* parent)
    : QWidget(parent), m_date(std::move(date)), m_clock([] { return QDateTime::currentDateTimeUtc(); }),
      m_timer(new QTimer(this))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(4);
    row->addWidget(new Dot(5, Theme::safe(), Dot::Style::Filled, this), 0, Qt::AlignVCenter);
    m_label = plainLabel(QString(), Theme::font(10, QFont::Medium), Theme::tertiaryText(), this);
    m_label->setObjectName(QStringLiteral("text"));
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    // The timer is only configured here, not started: showEvent starts it and hideEvent stops it.
    m_timer->setInterval(1000);
    connect(m_timer, &QTimer::timeout, this, &LastScanIndicator::tick);
    // Fills the label at once so that text() has a value before the widget is first shown.
    tick();
}

// Worked: since 12:00:00 and now 12:02:30 give 150000 ms, so 150 s and "Scanned 2m ago"; 7260 s
// gives "Scanned 2h ago".
QString LastScanIndicator::liveText(const QDateTime& since, const QDateTime& now)
{
    // Integer division truncates towards zero, as whole elapsed seconds do.
    const qint64 s = since.msecsTo(now) / 1000;
    if (s < 60)
        return QStringLiteral("Scanned %1s ago").arg(s);
    if (s < 3600)
        return QStringLiteral("Scanned %1m ago").arg(s / 60);
    return QStringLiteral("Scanned %1h ago").arg(s / 3600);
}

void LastScanIndicator::setDate(std::optional<QDateTime> date)
{
    m_date = std::move(date);
    tick();
}

void LastScanIndicator::setClock(Clock clock)
{
    m_clock = std::move(clock);
    tick();
}

QString LastScanIndicator::text() const
{
    return m_label->text();
}

bool LastScanIndicator::isTicking() const
{
    return m_timer->isActive();
}

void LastScanIndicator::tick()
{
    m_label->setText(m_date ? liveText(*m_date, m_clock()) : tr("Not yet scanned"));
}

void LastScanIndicator::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // Refreshed before the timer restarts so the text is current the moment it appears, not a
    // second late.
    tick();
    m_timer->start();
}

void LastScanIndicator::hideEvent(QHideEvent* event)
{
    m_timer->stop();
    QWidget::hideEvent(event);
}

} // namespace quillar
