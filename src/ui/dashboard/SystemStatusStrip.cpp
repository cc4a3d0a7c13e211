/*
 * Builds a card of four status items, each a pulse dot, a symbol, a caption and a value label,
 * with 1 px dividers between them. The dots and value labels are appended to m_dots and m_values
 * in the order CPU, Memory, Disk, Maintenance. display(index, item) writes by that index, so the
 * order of the labels array must match the indices used in setStatus and refreshMaintenance. The
 * static item functions map a reading to its text and dot colour. The maintenance item is pulled
 * from the injected LastRun and Clock callbacks each time it is refreshed.
 */
#include "ui/dashboard/SystemStatusStrip.h"

#include <cstdio>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/format/RelativeDateFormatter.h"
#include "ui/balance/PulseDot.h"
#include "ui/components/Widgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// Whole days from `from` to `to` in the local calendar: days that have fully passed, so 23:00
// yesterday to 01:00 today is 0.
qint64 wholeDays(const QDateTime& from, const QDateTime& to)
{
    const QDateTime start = from.toLocalTime();
    const QDateTime end = to.toLocalTime();
    // daysTo counts date changes and is then corrected for the time of day; for example, 23:00
    // Monday to 01:00 Wednesday gives 2, but adding 2 days reaches 23:00 Wednesday, which is past
    // the end, so the result is 1.
    qint64 days = start.daysTo(end);
    if (days > 0 && start.addDays(days) > end)
        --days;
    else if (days < 0 && start.addDays(days) < end)
        ++days;
    return days;
}

} // namespace

SystemStatusStrip::SystemStatusStrip(const SystemStatus& status, LastRun lastRun, Clock clock, QWidget* parent)
    : QWidget(parent), m_lastRun(std::move(lastRun)), m_clock(std::move(clock))
{
    // Margins come from the card style, so the items sit inside the card that paintEvent draws.
    setContentsMargins(CardStyle(0).contentsMargins());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(0);

    struct ItemLabel {
        const char* symbol;
        QString caption;
    };
    // This order fixes the indices 0 to 3 that display uses.
    const ItemLabel labels[] = {{"cpu", tr("CPU")},
                                {"memorychip", tr("Memory")},
                                {"internaldrive", tr("Disk")},
                                {"wrench.and.screwdriver", tr("Maintenance")}};
    QFont captionFont = Theme::font(9, QFont::DemiBold);
    captionFont.setCapitalization(QFont::AllUppercase);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.3);
    bool first = true;
    for (const ItemLabel& label : labels) {
        // Dividers go only between items, so four items get three.
        if (!first) {
            auto* divider = new QWidget(this);
            divider->setFixedSize(1, 28);
            divider->setAutoFillBackground(true);
            QPalette palette = divider->palette();
            palette.setColor(QPalette::Window, Theme::separator());
            divider->setPalette(palette);
            row->addWidget(divider, 0, Qt::AlignVCenter);
        }
        first = false;

        auto* item = new QWidget(this);
        auto* itemRow = new QHBoxLayout(item);
        itemRow->setContentsMargins(10, 12, 10, 12);
        itemRow->setSpacing(8);
        auto* dot = new PulseDot(7, Theme::statusDotOK(), item);
        itemRow->addWidget(dot, 0, Qt::AlignVCenter);
        itemRow->addWidget(new SymbolView(QString::fromLatin1(label.symbol), 11, Theme::tertiaryText(), item), 0,
                           Qt::AlignVCenter);
        auto* texts = new QVBoxLayout;
        texts->setSpacing(1);
        texts->addWidget(plainLabel(label.caption, captionFont, Theme::tertiaryText(), item));
        auto* value = plainLabel(QString(), Theme::font(12, QFont::DemiBold), Theme::primaryText(), item);
        value->setObjectName(QStringLiteral("value"));
        texts->addWidget(value);
        itemRow->addLayout(texts);
        itemRow->addStretch(1);
        // A stretch of 1 on every item shares the width equally.
        row->addWidget(item, 1);
        m_dots.append(dot);
        m_values.append(value);
    }
    // This must come after the loop, since display indexes the filled m_values and m_dots.
    setStatus(status);
}

SystemStatusStrip::Item SystemStatusStrip::cpuItem(double cpuUsage)
{
    // The C library's rounding, as the format promises (Qt's own formatter rounds halves away from zero).
    char text[32];
    // For example, 42.6 prints "43%"; the dot turns to caution only strictly above 80, so 80.4
    // shows "80%" with the caution dot, and exactly 80 keeps the OK dot.
    std::snprintf(text, sizeof text, "%.0f%%", cpuUsage);
    return {QString::fromLatin1(text), cpuUsage > 80 ? Theme::statusDotCaution() : Theme::statusDotOK()};
}

SystemStatusStrip::Item SystemStatusStrip::memoryItem(SystemStatus::MemoryPressure pressure)
{
    // Critical breaks out to the final return, and so does any value outside the three
    // enumerators, which also shows as Critical.
    switch (pressure) {
    case SystemStatus::MemoryPressure::Normal:
        return {tr("Normal"), Theme::statusDotOK()};
    case SystemStatus::MemoryPressure::Warning:
        return {tr("Pressure"), Theme::statusDotCaution()};
    case SystemStatus::MemoryPressure::Critical:
        break;
    }
    return {tr("Critical"), Theme::statusDotCritical()};
}

SystemStatusStrip::Item SystemStatusStrip::diskItem(SystemStatus::DiskHealth health)
{
    // As with memory, Issue and any unlisted value end at the final return.
    switch (health) {
    case SystemStatus::DiskHealth::Healthy:
        return {tr("Healthy"), Theme::statusDotOK()};
    case SystemStatus::DiskHealth::Attention:
        return {tr("Attention"), Theme::statusDotCaution()};
    case SystemStatus::DiskHealth::Issue:
        break;
    }
    return {tr("Issue"), Theme::statusDotCritical()};
}

SystemStatusStrip::Item SystemStatusStrip::maintenanceItem(const std::optional<QDateTime>& lastRun,
                                                           const QDateTime& now)
{
    if (!lastRun)
        return {tr("Never"), Theme::statusDotCaution()};
    // Whole days are used, so a run 14 days and 23 hours ago counts as 14 and keeps the OK dot; a
    // run after now gives a negative count, which also counts as recent.
    const bool recent = wholeDays(*lastRun, now) < 15;
    return {RelativeDateFormatter::string(*lastRun, now), recent ? Theme::statusDotOK() : Theme::statusDotCaution()};
}

void SystemStatusStrip::setStatus(const SystemStatus& status)
{
    display(0, cpuItem(status.cpuUsage));
    display(1, memoryItem(status.memoryPressure));
    display(2, diskItem(status.diskHealth));
    refreshMaintenance();
}

void SystemStatusStrip::refreshMaintenance()
{
    // An empty LastRun callback counts as no recorded run and shows "Never"; m_clock is called
    // without a check, so it must be set.
    display(3, maintenanceItem(m_lastRun ? m_lastRun() : std::nullopt, m_clock()));
}

QList<SystemStatusStrip::Item> SystemStatusStrip::items() const
{
    QList<Item> result;
    // Labels and dots are paired by index; both lists are filled together in the constructor.
    for (int i = 0; i < m_values.size(); ++i)
        result.append({m_values[i]->text(), m_dots[i]->color()});
    return result;
}

void SystemStatusStrip::display(int index, const Item& item)
{
    // The index must be 0 to 3; there is no bounds check.
    m_values[index]->setText(item.value);
    m_dots[index]->setColor(item.dot);
}

void SystemStatusStrip::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A plain QWidget paints nothing itself, so the card background is drawn here.
    CardStyle::paint(painter, rect());
}

} // namespace quillar
