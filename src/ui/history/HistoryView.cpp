/*
 * The history screen is a header with titles and an All/Succeeded/Failed segmented filter, a
 * summary of four stat cards over a success-rate note, and a card listing HistoryDetailRows. Data
 * come from the AppViewModel. historyChanged rebuilds both the cards and the list,
 * totalRecoveredChanged rebuilds only the cards, and a filter change rebuilds only the list. Each
 * rebuild deletes and recreates its widgets. The static helpers hold the filter names, filtering
 * and counting rules apart from the widgets.
 */
#include "ui/history/HistoryView.h"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/format/RelativeDateFormatter.h"
#include "core/format/SizeFormatter.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/ColumnsLayout.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/EmptyStateView.h"
#include "ui/components/PageScrollArea.h"
#include "ui/components/PressableButton.h"
#include "ui/components/StatCard.h"
#include "ui/components/Widgets.h"
#include "ui/history/HistoryRows.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// The success-rate card's own colour, outside the palette.
QColor successRateColor()
{
    return QColor::fromRgbF(0.478f, 0.353f, 0.973f, 1.0f);
}

void fill(QWidget* widget, const QColor& color)
{
    // Without auto-fill, the Window palette colour would not be painted behind the widget.
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
}

void clearLayout(QLayout* layout)
{
    // Items are taken from the front until none remain, deleting each item's widget, if any, and
    // the item.
    while (QLayoutItem* item = layout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
}

// The segmented picker's look: joined segments, the chosen one filled with the accent.
QString segmentStyle()
{
    // The object names first and last select the rounded outer corners. The colours are read from
    // the theme when this string is built, once in the constructor.
    return QStringLiteral("QPushButton { background: %1; color: %2; border: 1px solid %3; padding: 3px 0px; }"
                          "QPushButton:checked { background: %4; color: white; }"
                          "QPushButton#first { border-top-left-radius: 5px; border-bottom-left-radius: 5px; }"
                          "QPushButton#last { border-top-right-radius: 5px; border-bottom-right-radius: 5px; }")
        .arg(Theme::cardBackground().name(QColor::HexRgb), Theme::secondaryText().name(QColor::HexRgb),
             Theme::cardBorder().name(QColor::HexRgb), Theme::accent().name(QColor::HexRgb));
}

} // namespace

QString HistoryView::rawValue(HistoryFilter filter)
{
    switch (filter) {
    case HistoryFilter::All:
        return QStringLiteral("All");
    case HistoryFilter::Succeeded:
        return QStringLiteral("Succeeded");
    case HistoryFilter::Failed:
        return QStringLiteral("Failed");
    }
    // Reached only for a value outside the three enumerators.
    return {};
}

std::optional<HistoryView::HistoryFilter> HistoryView::filterFromRawValue(const QString& raw)
{
    // The match is exact and case-sensitive, so "all" gives nullopt.
    for (const HistoryFilter filter : kAllFilters) {
        if (rawValue(filter) == raw)
            return filter;
    }
    return std::nullopt;
}

QList<HistoryEntry> HistoryView::filtered(const QList<HistoryEntry>& history, HistoryFilter filter)
{
    // All returns the list unchanged, in the same order.
    if (filter == HistoryFilter::All)
        return history;
    // Succeeded keeps every successful run, including those that left places out; Failed keeps the
    // rest.
    const bool wanted = filter == HistoryFilter::Succeeded;
    QList<HistoryEntry> result;
    for (const HistoryEntry& entry : history) {
        if (entry.success == wanted)
            result.append(entry);
    }
    return result;
}

namespace {

// A successful run whose entry does not say what it left out: neither a full success nor not one.
bool notKnownWhole(const HistoryEntry& entry)
{
    // An empty placesLeftOut optional means the count was never recorded.
    return entry.success && !entry.placesLeftOut;
}

} // namespace

QString HistoryView::successRate(const QList<HistoryEntry>& history)
{
    // For example, take 10 runs: 6 successes with 0 left out, 1 success with 2 left out, 2
    // failures and 1 success with an unknown count; whole is 6 and counted is 9, so the result is
    // 6/9, shown as "67%".
    const auto whole = std::count_if(history.cbegin(), history.cend(),
                                     [](const HistoryEntry& e) { return e.success && e.placesLeftOut == 0; });
    const auto counted = history.size() - std::count_if(history.cbegin(), history.cend(), notKnownWhole);
    // An empty history, or one where every run is an unknown-count success, shows a dash instead
    // of dividing by zero.
    if (counted == 0)
        return QStringLiteral("—");
    return QString::asprintf("%.0f%%", double(whole) / double(counted) * 100.0);
}

QString HistoryView::successRateNote(const QList<HistoryEntry>& history)
{
    QString note = tr("Success Rate counts the runs that ended without failure and left no place out.");
    const auto notKnown = std::count_if(history.cbegin(), history.cend(), notKnownWhole);
    // The extra sentence is added only when some runs were excluded, with tr choosing the plural
    // from the count.
    if (notKnown > 0)
        note += QLatin1Char(' ') +
                tr("%n earlier run(s) that did not record what they left out are not counted.", nullptr, int(notKnown));
    return note;
}

QString HistoryView::lastRunText(const QList<HistoryEntry>& history, const QDateTime& now)
{
    if (history.isEmpty())
        return tr("Never");
    // The first entry is taken as the newest run, which relies on the history being ordered newest
    // first.
    return RelativeDateFormatter::string(history.first().timestamp, now);
}

QString HistoryView::emptySubtitle(HistoryFilter filter)
{
    if (filter == HistoryFilter::All)
        return tr("Run a maintenance task to see it here");
    // The untranslated filter name is lowercased into the text, so Failed gives "No failed
    // entries".
    return tr("No ") + rawValue(filter).toLower() + tr(" entries");
}

HistoryView::HistoryView(AppViewModel* viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_filterButtons(new QButtonGroup(this))
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    QScrollArea* scroll = pageScrollArea(this);
    outer->addWidget(scroll);

    auto* content = new QWidget(scroll);
    fill(content, Theme::windowBackground());
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(24);

    // Header: titles, then the filter.
    auto* header = new QHBoxLayout;
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    // Beside the filter the titles wrap when the window is narrow.
    auto* title = new ElidedLabel(tr("Maintenance History"), Theme::font(24, QFont::Bold), Theme::primaryText(),
                                  ElidedLabel::kNoLimit, 0, content);
    title->setObjectName(QStringLiteral("title"));
    titles->addWidget(title);
    titles->addWidget(new ElidedLabel(tr("A timeline of all maintenance operations performed"), Theme::font(13),
                                      Theme::secondaryText(), ElidedLabel::kNoLimit, 0, content));
    header->addLayout(titles);
    header->addStretch(1);
    auto* picker = new QWidget(content);
    picker->setObjectName(QStringLiteral("filter"));
    picker->setAccessibleName(tr("Filter"));
    picker->setFixedWidth(240);
    picker->setStyleSheet(segmentStyle());
    auto* segments = new QHBoxLayout(picker);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    for (const HistoryFilter filter : kAllFilters) {
        auto* segment = new PressablePushButton(rawValue(filter), picker);
        segment->setCheckable(true);
        segment->setFocusPolicy(Qt::TabFocus); // a click leaves no focus ring behind
        segment->setFont(Theme::font(12, QFont::Medium));
        if (filter == HistoryFilter::All)
            segment->setObjectName(QStringLiteral("first"));
        else if (filter == HistoryFilter::Failed)
            segment->setObjectName(QStringLiteral("last"));
        // The button id is the enum's integer value; setFilter and filterButton look buttons up by
        // the same cast.
        m_filterButtons->addButton(segment, static_cast<int>(filter));
        segments->addWidget(segment, 1);
    }
    m_filterButtons->button(static_cast<int>(m_filter))->setChecked(true);
    // A click goes through setFilter, so clicks and programmatic changes share one path.
    connect(m_filterButtons, &QButtonGroup::idClicked, this,
            [this](int id) { setFilter(static_cast<HistoryFilter>(id)); });
    header->addWidget(picker, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // Four across while they fit, else two rows of two, else one above the other; under them, what the
    // success rate counts.
    m_summary = new QVBoxLayout;
    m_summary->setSpacing(8);
    m_cards = new ColumnsLayout({4, 2, 1});
    m_summary->addLayout(m_cards);
    column->addLayout(m_summary);

    m_list = new Card(0, content);
    m_list->setObjectName(QStringLiteral("list"));
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0); // the rows reach the card's edge
    m_listLayout->setSpacing(0);
    column->addWidget(m_list);
    column->addStretch(1);
    scroll->setWidget(content);

    // Both parts are built once here and then again on every history change.
    rebuildCards();
    rebuildList();
    connect(m_viewModel, &AppViewModel::historyChanged, this, [this] {
        rebuildCards();
        rebuildList();
    });
    connect(m_viewModel, &AppViewModel::totalRecoveredChanged, this, &HistoryView::rebuildCards);
}

void HistoryView::setFilter(HistoryFilter filter)
{
    // The button is checked even when the filter is unchanged, keeping the picker in step; only a
    // real change rebuilds the list.
    m_filterButtons->button(static_cast<int>(filter))->setChecked(true);
    if (filter == m_filter)
        return;
    m_filter = filter;
    rebuildList();
}

QAbstractButton* HistoryView::filterButton(HistoryFilter filter) const
{
    return m_filterButtons->button(static_cast<int>(filter));
}

QList<StatCard*> HistoryView::statCards() const
{
    QList<StatCard*> cards;
    for (int i = 0; i < m_cards->count(); ++i) {
        // Only StatCard widgets are returned; any other item in the layout is skipped.
        if (auto* card = qobject_cast<StatCard*>(m_cards->itemAt(i)->widget()))
            cards.append(card);
    }
    return cards;
}

void HistoryView::rebuildCards()
{
    // The cards count every run held, whatever the filter.
    const QList<HistoryEntry>& history = m_viewModel->history();
    clearLayout(m_cards);
    // The cards are parented to the scroll content, the list card's parent, not to the view
    // itself.
    QWidget* host = m_list->parentWidget();
    m_cards->addWidget(new StatCard(tr("Total Operations"), QString::number(history.size()), QStringLiteral("number"),
                                    Theme::accent(), host));
    m_cards->addWidget(new StatCard(tr("Total Recovered"), SizeFormatter::file(m_viewModel->totalRecovered()),
                                    QStringLiteral("arrow.3.trianglepath"), Theme::safe(), host));
    auto* rate = new StatCard(tr("Success Rate"), successRate(history), QStringLiteral("chart.bar.fill"),
                              successRateColor(), host);
    // The same note serves as the rate card's tooltip, its accessible description and the label
    // under the cards.
    const QString note = successRateNote(history);
    rate->setToolTip(note);
    rate->setAccessibleDescription(note);
    m_cards->addWidget(rate);
    m_cards->addWidget(new StatCard(tr("Last Run"), lastRunText(history, m_viewModel->now()), QStringLiteral("clock"),
                                    Theme::caution(), host));
    // The note label is created once and kept below the cards in m_summary; later rebuilds only
    // change its text, while the cards themselves are recreated.
    if (!m_rateNote) {
        m_rateNote = new ElidedLabel(QString(), Theme::font(11), Theme::tertiaryText(), ElidedLabel::kNoLimit, 0, host);
        m_rateNote->setObjectName(QStringLiteral("successRateNote"));
        m_summary->addWidget(m_rateNote);
    }
    m_rateNote->setText(note);
}

void HistoryView::rebuildList()
{
    clearLayout(m_listLayout);
    // The list follows the current filter, while the cards above always count the full history.
    const QList<HistoryEntry> entries = filtered(m_viewModel->history(), m_filter);
    if (entries.isEmpty()) {
        auto* empty =
            new EmptyStateView(QStringLiteral("tray"), tr("No history entries"), emptySubtitle(m_filter), m_list);
        empty->setObjectName(QStringLiteral("emptyState"));
        m_listLayout->addWidget(empty);
        return;
    }
    for (qsizetype i = 0; i < entries.size(); ++i) {
        m_listLayout->addWidget(new HistoryDetailRow(entries.at(i), m_list));
        // The loop leaves before adding a divider after the last row, so n rows get n - 1
        // dividers.
        if (i + 1 == entries.size())
            break;
        // A divider under every row but the last, inset to start under the name.
        auto* divider = new QWidget(m_list);
        divider->setObjectName(QStringLiteral("divider"));
        divider->setFixedHeight(1);
        auto* line = new QWidget(divider);
        fill(line, Theme::separator());
        auto* inset = new QHBoxLayout(divider);
        // The 46 px left inset keeps the line clear of the status symbol column.
        inset->setContentsMargins(46, 0, 0, 0);
        inset->addWidget(line);
        m_listLayout->addWidget(divider);
    }
}

void HistoryView::paintEvent(QPaintEvent*)
{
    // The window background shows around the scroll area's content.
    QPainter(this).fillRect(rect(), Theme::windowBackground());
}

} // namespace quillar
