/*
 * Builds and keeps current the dashboard screen: one scrolling page holding an overview and a
 * search-results page, only one of which shows at a time. The constructor builds both pages once,
 * then connects each AppViewModel change signal to a method that refreshes just the part
 * concerned. updateMode picks the page from the search text. Stat cards, the recent-activity
 * header and history rows are rebuilt when their figures change. Search-result cards are kept by
 * task id across searches.
 */
#include "ui/dashboard/DashboardView.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/format/SizeFormatter.h"
#include "core/history/OperationLogger.h"
#include "ui/app/AppViewModel.h"
#include "ui/balance/SystemBalanceLiveView.h"
#include "ui/components/FocusChain.h"
#include "ui/components/ColumnsLayout.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/PageScrollArea.h"
#include "ui/components/SectionHeader.h"
#include "ui/components/Shapes.h"
#include "ui/components/Spinner.h"
#include "ui/components/StatCard.h"
#include "ui/components/Widgets.h"
#include "ui/dashboard/CategoryCard.h"
#include "ui/dashboard/LastScanIndicator.h"
#include "ui/dashboard/RecommendedActionsCard.h"
#include "ui/dashboard/StorageBar.h"
#include "ui/dashboard/StorageTrendLabel.h"
#include "ui/dashboard/SystemStatusStrip.h"
#include "ui/history/HistoryRows.h"
#include "ui/taskcard/TaskCardView.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

QString bytesText(qint64 bytes)
{
    // Negative byte counts are shown as zero.
    return SizeFormatter::file(std::max<qint64>(bytes, 0));
}

// The screen's ground.
class Ground : public QWidget {
public:
    explicit Ground(QWidget* parent) : QWidget(parent) {}

protected:
    // It fills the window background, giving the scrolled content an opaque ground behind its
    // children.
    void paintEvent(QPaintEvent*) override { QPainter(this).fillRect(rect(), Theme::windowBackground()); }
};

// The storage card's icon tile: the storage tint under the accent-coloured drive.
class StorageTile : public QWidget {
public:
    explicit StorageTile(QWidget* parent) : QWidget(parent) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, Theme::storageTint());
        // The 11 px drive symbol is centred on the 24 px tile, at 6.5, 6.5.
        const QRectF symbol(0, 0, 11, 11);
        SymbolIcon::paint(painter, symbol.translated(QRectF(rect()).center() - symbol.center()),
                          QStringLiteral("internaldrive"), Theme::accent());
    }
};

// A rounded frame of radius 12 outlined in the card border; `filled` paints the card ground under
// it, `shadow` the card shadow around it.
class Outline : public QWidget {
public:
    Outline(bool filled, bool shadow, QWidget* parent) : QWidget(parent), m_filled(filled), m_shadow(shadow)
    {
        // A 1 px margin keeps children off the outline. With a shadow, CardStyle's shadow margins
        // are added around it, leaving room for the shadow rings outside the frame.
        setContentsMargins(m_shadow ? CardStyle::shadowMargins() + QMargins(1, 1, 1, 1) : QMargins(1, 1, 1, 1));
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        // Without a shadow, the frame is the widget inset half a pixel, so the 1 px outline falls
        // on whole pixels.
        const QRectF frame = m_shadow ? CardStyle::cardRect(rect()) : QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
        if (m_shadow) {
            painter.setPen(Qt::NoPen);
            // There are two rings, both moved 1 px down. The outer one reaches 2 px out at 35%
            // opacity, the inner one 1 px out at 65%. Each radius grows by its offset so the
            // curves stay parallel.
            for (int i = 2; i >= 1; --i) {
                painter.setBrush(Theme::withOpacity(Theme::cardShadowColor(), i == 2 ? 0.35 : 0.65));
                painter.drawRoundedRect(frame.translated(0, 1).adjusted(-i, -i, i, i), 12 + i, 12 + i);
            }
            // The rows have no ground of their own; the shadow must not show through them.
            QPainterPath inside;
            inside.addRoundedRect(frame, 12, 12);
            painter.fillPath(inside, Theme::windowBackground());
        }
        QPainterPath shape;
        shape.addRoundedRect(frame, 12, 12);
        // Only a filled outline gets the card ground. The shadowed list keeps the window ground
        // painted just above.
        if (m_filled)
            painter.fillPath(shape, Theme::cardBackground());
        painter.setPen(QPen(Theme::cardBorder(), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawPath(shape);
    }

private:
    bool m_filled;
    bool m_shadow;
};

// The dashboard's empty states: a faint symbol, a title and a subtitle, centred across the width,
// with `padding` above and below.
QWidget* emptyState(const QString& icon, const QString& title, const QString& subtitle, int padding, QWidget* parent)
{
    auto* block = new QWidget(parent);
    auto* column = new QVBoxLayout(block);
    column->setContentsMargins(0, padding, 0, padding);
    column->setSpacing(10);
    // A 32 px symbol in the tertiary colour at 40% opacity, centred like the labels below.
    column->addWidget(new SymbolView(icon, 32, Theme::withOpacity(Theme::tertiaryText(), 0.4), block), 0,
                      Qt::AlignHCenter);
    auto* titleLabel = plainLabel(title, Theme::font(13, QFont::Medium), Theme::secondaryText(), block);
    titleLabel->setObjectName(QStringLiteral("title"));
    column->addWidget(titleLabel, 0, Qt::AlignHCenter);
    auto* subtitleLabel = plainLabel(subtitle, Theme::font(11), Theme::tertiaryText(), block);
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    column->addWidget(subtitleLabel, 0, Qt::AlignHCenter);
    return block;
}

} // namespace

DashboardView::DashboardView(AppViewModel* viewModel, QWidget* parent) : QWidget(parent), m_viewModel(viewModel)
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_scroll = pageScrollArea(this);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    outer->addWidget(m_scroll);

    // The content widget exists before the pages so they can be moved into it. It goes into the
    // scroll area only once its layout is complete.
    auto* content = new Ground(m_scroll);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(0);
    // Both builders parent their pages to this view and call update methods while building, which
    // read m_viewModel. The pages are then moved into the content widget.
    m_overview = buildOverview();
    m_search = buildSearch();
    m_overview->setParent(content);
    m_search->setParent(content);
    column->addWidget(m_overview);
    column->addWidget(m_search);
    // The stretch keeps the pages at the top when they are shorter than the viewport.
    column->addStretch(1);
    m_scroll->setWidget(content);

    AppViewModel* vm = m_viewModel;
    connect(vm, &AppViewModel::isScanningChanged, this, &DashboardView::updateScanning);
    // The last-scan indicator is given just the new date.
    connect(vm, &AppViewModel::lastScanDateChanged, this, [this] { m_lastScan->setDate(m_viewModel->lastScanDate()); });
    connect(vm, &AppViewModel::systemStatusChanged, this, &DashboardView::updateStatus);
    connect(vm, &AppViewModel::totalRecoveredChanged, this, &DashboardView::updateStatistics);
    connect(vm, &AppViewModel::totalTasksRunChanged, this, &DashboardView::updateStatistics);
    // Storage changes also refresh the statistics, since the Free Space card and its colour depend
    // on them.
    connect(vm, &AppViewModel::storageInfoChanged, this, [this] {
        updateStatistics();
        updateStorage();
    });
    connect(vm, &AppViewModel::recommendationsChanged, this,
            [this] { m_recommendations->setRecommendations(m_viewModel->recommendations()); });
    connect(vm, &AppViewModel::reclaimableEstimateChanged, this,
            [this] { m_trend->setEstimatedGrowth(m_viewModel->reclaimableEstimate()); });
    connect(vm, &AppViewModel::categoryHealthMapChanged, this, &DashboardView::updateCategories);
    // A history change can move the last maintenance date, which the strip reads from the logger.
    connect(vm, &AppViewModel::historyChanged, this, [this] {
        updateRecent();
        m_strip->refreshMaintenance();
    });
    connect(vm, &AppViewModel::searchTextChanged, this, [this] {
        updateCategories(); // the counts follow the search
        updateMode();
    });
    // Runs last, because it needs both pages; with a search already typed it fills the results at
    // once.
    updateMode();
}

double DashboardView::usedFraction(qint64 used, qint64 total)
{
    // A total of zero or less gives 0 rather than a division by zero. The ratio is clamped: 250 of
    // 1000 gives 0.25, 600 of 500 gives 1.0.
    if (total < 1)
        return 0;
    return std::clamp(double(used) / double(total), 0.0, 1.0);
}

QString DashboardView::resultLine(qsizetype count, const QString& searchText)
{
    const QString quoted = QLatin1Char('"') + searchText + QLatin1Char('"');
    // The singular form is used only for exactly one, so zero reads as 0 results for the quoted
    // text.
    return count == 1 ? tr("%1 result for %2").arg(count).arg(quoted) : tr("%1 results for %2").arg(count).arg(quoted);
}

bool DashboardView::isShowingSearch() const
{
    // isHidden reads the page's own flag, which holds even while this view itself is not on
    // screen.
    return !m_search->isHidden();
}

QWidget* DashboardView::buildOverview()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(24);

    column->addWidget(buildHeader());

    const auto status = m_viewModel->systemStatus();
    // The strip is built even with no status, from a default SystemStatus, and stays hidden until
    // updateStatus gets one. The logger pointer is copied in at this point; with no logger the
    // maintenance date is empty.
    m_strip = new SystemStatusStrip(
        status.value_or(SystemStatus{}),
        [logger = m_viewModel->logger()]() -> std::optional<QDateTime> {
            return logger ? logger->lastMaintenanceDate() : std::nullopt;
        },
        [this] { return m_viewModel->now(); }, page);
    m_strip->setHidden(!status);
    column->addWidget(m_strip);

    // Four across while they fit, else two rows of two, else one above the other.
    m_statsRow = new ColumnsLayout({4, 2, 1});
    column->addLayout(m_statsRow);
    // This call comes after the layout is in the column, because new stat cards are parented to
    // the layout's parent widget.
    updateStatistics();

    // A recommendation's button passes its task id, which openRecommendation looks up among all
    // tasks.
    m_recommendations = new RecommendedActionsCard(
        m_viewModel->recommendations(), [this](const QString& taskId) { openRecommendation(taskId); }, page);
    column->addWidget(m_recommendations);

    column->addWidget(buildStorage());
    column->addWidget(buildCategories());
    m_balance = new SystemBalanceLiveView(page);
    column->addWidget(m_balance);
    column->addWidget(buildRecent());
    return page;
}

QWidget* DashboardView::buildHeader()
{
    auto* header = new QWidget(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(5);
    auto* title = plainLabel(tr("System Overview"), Theme::font(24, QFont::Bold), Theme::primaryText(), header);
    title->setObjectName(QStringLiteral("title"));
    titles->addWidget(title);
    titles->addWidget(plainLabel(tr("Monitor your Mac's health and run maintenance tasks"), Theme::font(13),
                                 Theme::secondaryText(), header));
    row->addLayout(titles);
    row->addStretch(1);

    m_scanningRow = new QWidget(header);
    auto* scanning = new QHBoxLayout(m_scanningRow);
    scanning->setContentsMargins(0, 0, 0, 0);
    scanning->setSpacing(6);
    // The spinner row and the last-scan indicator take turns in the same spot, as updateScanning
    // decides.
    scanning->addWidget(new Spinner(12, Theme::secondaryText(), m_scanningRow));
    m_scanning = plainLabel(tr("Scanning…"), Theme::font(11), Theme::secondaryText(), m_scanningRow);
    scanning->addWidget(m_scanning);
    row->addWidget(m_scanningRow, 0, Qt::AlignVCenter);

    m_lastScan = new LastScanIndicator(m_viewModel->lastScanDate(), header);
    // Relative dates use the view model's clock, the same one the strip and the history rows use.
    m_lastScan->setClock([this] { return m_viewModel->now(); });
    row->addWidget(m_lastScan, 0, Qt::AlignVCenter);
    // Runs once both the scanning row and the indicator exist.
    updateScanning();
    return header;
}

QWidget* DashboardView::buildStorage()
{
    auto* card = new Card(16, this);
    auto* column = new QVBoxLayout(card);
    column->setContentsMargins(0, 0, 0, 0); // the card's own margins hold its padding
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(new StorageTile(card));
    header->addWidget(plainLabel(tr("Storage"), Theme::font(15, QFont::DemiBold), Theme::primaryText(), card));
    header->addStretch(1);
    m_storageUsage = plainLabel(QString(), Theme::font(12), Theme::secondaryText(), card);
    m_storageUsage->setObjectName(QStringLiteral("usage"));
    header->addWidget(m_storageUsage);
    column->addLayout(header);

    m_storageDetails = new QWidget(card);
    auto* details = new QVBoxLayout(m_storageDetails);
    details->setContentsMargins(0, 0, 0, 0);
    details->setSpacing(14);
    // The bar starts empty and gets its fraction from updateStorage below.
    m_storageBar = new StorageBar(0, m_storageDetails);
    m_storageBar->setFixedHeight(22);
    details->addWidget(m_storageBar);

    auto* legend = new QHBoxLayout;
    auto* used = new QHBoxLayout;
    used->setSpacing(6);
    used->addWidget(new Dot(7, Theme::accent(), Dot::Style::Filled, m_storageDetails));
    m_usedLegend = plainLabel(QString(), Theme::font(11), Theme::secondaryText(), m_storageDetails);
    used->addWidget(m_usedLegend);
    legend->addLayout(used);
    legend->addStretch(1);
    m_trend = new StorageTrendLabel(m_viewModel->reclaimableEstimate(), m_storageDetails);
    legend->addWidget(m_trend);
    legend->addStretch(1);
    auto* free = new QHBoxLayout;
    free->setSpacing(6);
    free->addWidget(new Dot(7, Theme::separator(), Dot::Style::Outlined, m_storageDetails));
    m_freeLegend = plainLabel(QString(), Theme::font(11), Theme::secondaryText(), m_storageDetails);
    free->addWidget(m_freeLegend);
    legend->addLayout(free);
    details->addLayout(legend);
    column->addWidget(m_storageDetails);

    // Runs at the end, once the usage label, bar, legends and trend label all exist.
    updateStorage();
    return card;
}

QWidget* DashboardView::buildCategories()
{
    auto* section = new QWidget(this);
    auto* column = new QVBoxLayout(section);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    column->addWidget(new SectionHeader(tr("Categories"), {}, tr("View All"), section));

    // Three columns while the cards fit, else two, else one.
    auto* grid = new ColumnsLayout({3, 2, 1});
    const auto& health = m_viewModel->categoryHealthMap();
    // One card per category, made only here. Counts and health change in place through
    // updateCategories, which walks m_categoryCards.
    for (TaskCategory category : kAllTaskCategories) {
        auto* card = new CategoryCard(category, int(m_viewModel->tasks(category).size()),
                                      health.value(category, CategoryHealth::Neutral), section);
        connect(card, &CategoryCard::clicked, this,
                [this, category] { m_viewModel->setSelectedDestination(SidebarDestination::forCategory(category)); });
        grid->addWidget(card);
        m_categoryCards.append(card);
    }
    column->addLayout(grid);
    return section;
}

QWidget* DashboardView::buildRecent()
{
    auto* section = new QWidget(this);
    m_recentLayout = new QVBoxLayout(section);
    m_recentLayout->setContentsMargins(0, 0, 0, 0);
    m_recentLayout->setSpacing(14);

    // The empty state is a filled outline with no shadow. The list beside it has a shadow and no
    // fill of its own.
    auto* empty = new Outline(true, false, section);
    auto* emptyColumn = new QVBoxLayout(empty);
    emptyColumn->setContentsMargins(0, 0, 0, 0);
    emptyColumn->addWidget(emptyState(QStringLiteral("clock"), tr("No maintenance tasks run yet"),
                                      tr("Select a category to get started"), 32, empty));
    m_recentEmpty = empty;

    m_recentList = new Outline(false, true, section);
    m_recentListLayout = new QVBoxLayout(m_recentList);
    m_recentListLayout->setContentsMargins(0, 0, 0, 0);
    m_recentListLayout->setSpacing(0);

    m_recentLayout->addWidget(m_recentEmpty);
    m_recentLayout->addWidget(m_recentList);
    // updateRecent also puts the header at index 0, above these two.
    updateRecent();
    return section;
}

QWidget* DashboardView::buildSearch()
{
    auto* page = new QWidget(this);
    auto* column = new QVBoxLayout(page);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(16);

    auto* line = new QHBoxLayout;
    line->setSpacing(8);
    line->addWidget(new SymbolView(QStringLiteral("magnifyingglass"), 14, Theme::tertiaryText(), page));
    // The line quotes the search text as typed, however long: it wraps.
    m_resultLine = new ElidedLabel(QString(), Theme::font(15, QFont::DemiBold), Theme::primaryText(),
                                   ElidedLabel::kNoLimit, 0, page);
    m_resultLine->setObjectName(QStringLiteral("resultLine"));
    line->addWidget(m_resultLine, 1);
    column->addLayout(line);

    m_resultsBox = new QWidget(page);
    m_resultsLayout = new QVBoxLayout(m_resultsBox);
    m_resultsLayout->setContentsMargins(0, 0, 0, 0);
    m_resultsLayout->setSpacing(10);
    column->addWidget(m_resultsBox);

    // This card is shown only while the search finds nothing.
    auto* none = new Card(16, page);
    auto* noneColumn = new QVBoxLayout(none);
    noneColumn->setContentsMargins(0, 0, 0, 0);
    noneColumn->addWidget(emptyState(QStringLiteral("magnifyingglass"), tr("No tasks match your search"),
                                     tr("Try a different keyword"), 40, none));
    m_noResults = none;
    column->addWidget(m_noResults);
    return page;
}

QList<StatCard*> DashboardView::statCards() const
{
    QList<StatCard*> cards;
    // The layout is walked instead of keeping a list, since updateStatistics replaces the cards.
    // Items with no StatCard widget are skipped.
    for (int i = 0; i < m_statsRow->count(); ++i) {
        if (auto* card = qobject_cast<StatCard*>(m_statsRow->itemAt(i)->widget()))
            cards.append(card);
    }
    return cards;
}

QList<QWidget*> DashboardView::resultCards() const
{
    QList<QWidget*> cards;
    for (int i = 0; i < m_resultsLayout->count(); ++i) {
        if (QWidget* card = m_resultsLayout->itemAt(i)->widget())
            cards.append(card);
    }
    return cards;
}

void DashboardView::updateMode()
{
    // A search of blanks is a search: the test is on the raw text.
    const bool searching = !m_viewModel->searchText().isEmpty();
    // Results are refreshed before the pages swap, so the search page never appears with stale
    // cards.
    if (searching)
        updateSearch();
    m_overview->setHidden(searching);
    m_search->setHidden(!searching);
}

void DashboardView::updateScanning()
{
    const bool scanning = m_viewModel->isScanning();
    m_scanningRow->setHidden(!scanning);
    // The scanning row and the last-scan indicator are never shown together.
    m_lastScan->setHidden(scanning);
}

void DashboardView::updateStatus()
{
    const auto& status = m_viewModel->systemStatus();
    // The strip is updated only when there is a status; otherwise it keeps its last one while
    // hidden.
    if (status)
        m_strip->setStatus(*status);
    m_strip->setHidden(!status);
}

void DashboardView::updateStatistics()
{
    const auto& storage = m_viewModel->storageInfo();
    QList<Statistic> statistics{
        {tr("Available Tasks"), QString::number(m_viewModel->allTasks().size()), QStringLiteral("checklist"),
         Theme::accent()},
        {tr("Total Recovered"), bytesText(m_viewModel->totalRecovered()), QStringLiteral("arrow.3.trianglepath"),
         Theme::safe()},
        {tr("Tasks Run"), QString::number(m_viewModel->totalTasksRun()), QStringLiteral("clock.badge.checkmark"),
         QColor::fromRgbF(0.478f, 0.353f, 0.973f)},
    };
    if (storage) {
        // Free Space turns to the elevated colour once more than 85% is used; 430 of 500 used
        // gives 0.86.
        const bool full = usedFraction(storage->usedSpace, storage->totalSpace) > 0.85;
        statistics.append({tr("Free Space"), bytesText(storage->freeSpace), QStringLiteral("externaldrive"),
                           full ? Theme::elevated() : Theme::accent()});
    }
    // Compares title, value and colour with the previous list; the icon is not compared. When
    // nothing differs and cards exist, the cards stay as they are.
    const bool same = std::equal(statistics.begin(), statistics.end(), m_statistics.begin(), m_statistics.end(),
                                 [](const Statistic& a, const Statistic& b) {
                                     return a.title == b.title && a.value == b.value && a.color == b.color;
                                 });
    if (same && m_statsRow->count() > 0)
        return;
    m_statistics = statistics;
    // The cards show fixed figures: new figures get new cards.
    while (QLayoutItem* item = m_statsRow->takeAt(0)) {
        // Each old card is deleted along with its layout item.
        delete item->widget();
        delete item;
    }
    // The cards belong to the widget that holds the row, the overview page.
    QWidget* owner = m_statsRow->parentWidget();
    for (const Statistic& s : m_statistics)
        m_statsRow->addWidget(new StatCard(s.title, s.value, s.icon, s.color, owner));
}

void DashboardView::updateStorage()
{
    const auto& storage = m_viewModel->storageInfo();
    m_storageUsage->setHidden(!storage);
    m_storageDetails->setHidden(!storage);
    // Without storage, the usage text is cleared; the bar and legends keep their last values while
    // hidden.
    if (!storage) {
        m_storageUsage->clear();
        return;
    }
    m_storageUsage->setText(tr("%1 of %2 used").arg(bytesText(storage->usedSpace), bytesText(storage->totalSpace)));
    m_storageBar->setUsage(usedFraction(storage->usedSpace, storage->totalSpace));
    m_usedLegend->setText(tr("Used: %1").arg(bytesText(storage->usedSpace)));
    m_freeLegend->setText(tr("Free: %1").arg(bytesText(storage->freeSpace)));
    m_trend->setEstimatedGrowth(m_viewModel->reclaimableEstimate());
}

void DashboardView::updateCategories()
{
    const auto& health = m_viewModel->categoryHealthMap();
    for (CategoryCard* card : m_categoryCards) {
        // The counts come from tasks(category), which the constructor refreshes on every search
        // change as well.
        card->setTaskCount(int(m_viewModel->tasks(card->category()).size()));
        card->setHealth(health.value(card->category(), CategoryHealth::Neutral));
    }
}

void DashboardView::updateRecent()
{
    const QList<HistoryEntry>& history = m_viewModel->history();
    const bool empty = history.isEmpty();

    // The header carries "View All" only while there is a history to view.
    const bool hadAction = m_recentHeader && m_recentHeader->actionButton();
    // The header is rebuilt when it is missing, or when having an action no longer matches having
    // history. hadAction == empty means it shows View All over an empty history, or lacks it over
    // a full one.
    if (!m_recentHeader || hadAction == empty) {
        // On the first call the header is null and the delete does nothing.
        delete m_recentHeader;
        SectionHeader::Action action;
        // An empty history leaves the action empty, so the header is built without View All.
        if (!empty)
            action = [this] { m_viewModel->setSelectedDestination(SidebarDestination::history()); };
        m_recentHeader = new SectionHeader(tr("Recent Activity"), action, tr("View All"), tr("View all history"),
                                           m_recentEmpty->parentWidget());
        m_recentLayout->insertWidget(0, m_recentHeader);
        // Its "View All" takes its place in the page's Tab order, not the window's end.
        FocusChain::restore({m_recentHeader});
    }

    // Rows and dividers are rebuilt from scratch on each history change.
    while (QLayoutItem* item = m_recentListLayout->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    m_historyRows.clear();
    m_historyDividers = 0;
    // At most the first five entries are shown.
    const qsizetype shown = std::min<qsizetype>(history.size(), 5);
    const QDateTime now = m_viewModel->now();
    for (qsizetype i = 0; i < shown; ++i) {
        // Every row gets the same now, so their relative times agree with one another.
        QWidget* row = new HistoryRow(history[i], now, m_recentList);
        row->setProperty(kEntryIdProperty, history[i].id);
        m_recentListLayout->addWidget(row);
        m_historyRows.append(row);
        // Dividers go only between rows: five rows give four dividers, one row gives none.
        if (i + 1 < shown) {
            m_recentListLayout->addWidget(new Divider(44, m_recentList));
            ++m_historyDividers;
        }
    }
    m_recentEmpty->setHidden(!empty);
    m_recentList->setHidden(empty);
}

void DashboardView::updateSearch()
{
    const QList<MaintenanceTask> results = m_viewModel->searchResults();
    m_resultLine->setText(resultLine(results.size(), m_viewModel->searchText()));

    QStringList ids;
    for (const MaintenanceTask& task : results)
        ids.append(task.id);
    // Cards are rebuilt only when the id list changes, order included. The result line above is
    // updated every time, since the search text can change while the results stay the same.
    if (ids != m_resultIds) {
        // Cards are kept by task id: a task that stays among the results keeps its card.
        QHash<QString, QPointer<QWidget>> kept;
        for (const MaintenanceTask& task : results) {
            QPointer<QWidget> card = m_resultCards.value(task.id);
            // A card is made only for an id with no live card; QPointer reads null once its widget
            // has been deleted.
            if (!card) {
                card = new TaskCardView(m_viewModel, task, m_resultsBox);
                card->setProperty(kTaskIdProperty, task.id);
            }
            kept.insert(task.id, card);
        }
        for (auto it = m_resultCards.cbegin(); it != m_resultCards.cend(); ++it) {
            // Cards of tasks no longer among the results are deleted later, through the event
            // loop.
            if (!kept.contains(it.key()) && it.value())
                it.value()->deleteLater();
        }
        // Only the layout items are deleted here, not their widgets; the kept cards are added back
        // in result order.
        while (QLayoutItem* item = m_resultsLayout->takeAt(0))
            delete item;
        QList<QWidget*> shown;
        for (const QString& id : ids) {
            m_resultsLayout->addWidget(kept.value(id));
            // Shown explicitly, since a child widget made after its parent is already visible does
            // not show by itself.
            kept.value(id)->show();
            shown.append(kept.value(id));
        }
        // FocusChain is given the cards in the order they are shown.
        FocusChain::restore(shown);
        m_resultCards = kept;
        m_resultIds = ids;
    }
    // Either the result cards or the no-results card shows, never both.
    m_resultsBox->setHidden(results.isEmpty());
    m_noResults->setHidden(!results.isEmpty());
}

void DashboardView::openRecommendation(const QString& taskId)
{
    const QList<MaintenanceTask>& tasks = m_viewModel->allTasks();
    const auto match =
        std::find_if(tasks.begin(), tasks.end(), [&](const MaintenanceTask& t) { return t.id == taskId; });
    // An id with no matching task selects nothing.
    if (match != tasks.end())
        m_viewModel->setSelectedTask(*match);
}

} // namespace quillar
