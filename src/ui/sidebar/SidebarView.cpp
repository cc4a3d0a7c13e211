#include "ui/sidebar/SidebarView.h"

#include <QDialog>
#include <QLineEdit>
#include <QListWidget>
#include <QPainter>
#include <QPainterPath>
#include <QStyledItemDelegate>
#include <QVBoxLayout>

#include "ui/about/AboutView.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/FocusTracker.h"
#include "ui/sidebar/QuillarLogotype.h"
#include "ui/theme/CategoryStyle.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// The sidebar's list. Its row follows the screen shown, wherever that was chosen. Assistive
// technologies count a list's current row as focused, and Qt tells them that the current row took the
// focus whenever it changes, even while the focus is elsewhere: a screen opened from a card would be
// heard as a stop in the sidebar, and a screen reader looking for the focused object would find the
// sidebar's row beside the control that has the focus. So the list has a current row only while it
// holds the focus: elsewhere its row is only selected, and on taking the focus the selected row
// becomes the current one again, where the arrow keys go on from.
class SidebarList : public QListWidget {
public:
    using QListWidget::QListWidget;

    // Selects `item` (none: nothing), the current row too while the list holds the focus.
    void choose(QListWidgetItem* item)
    {
        if (hasFocus()) {
            if (!item)
                clearSelection();
            setCurrentItem(item);
            return;
        }
        if (item)
            selectionModel()->select(indexFromItem(item), QItemSelectionModel::ClearAndSelect);
        else
            clearSelection();
    }

protected:
    void currentChanged(const QModelIndex& current, const QModelIndex& previous) override
    {
        if (hasFocus() && !m_resuming)
            QListWidget::currentChanged(current, previous);
        else
            QAbstractItemView::currentChanged(current, previous);
    }
    void focusInEvent(QFocusEvent* event) override
    {
        // The focus itself is told for the list, with its current row: not a second time for the row.
        const QModelIndexList selected = selectionModel()->selectedIndexes();
        if (!currentIndex().isValid() && !selected.isEmpty()) {
            m_resuming = true;
            selectionModel()->setCurrentIndex(selected.first(), QItemSelectionModel::NoUpdate);
            m_resuming = false;
        }
        QListWidget::focusInEvent(event);
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QListWidget::focusOutEvent(event);
        selectionModel()->setCurrentIndex(QModelIndex(), QItemSelectionModel::NoUpdate);
    }

private:
    bool m_resuming = false;
};

// Paints the sidebar's rows: icon and title, a count capsule on category rows, upper-case section
// headers, the selection as an accent-tinted rounded highlight, and the focus ring on the current row
// while the list shows its ring (it has the focus and the last input was a key).
class SidebarDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        switch (RowKind(index.data(SidebarView::KindRole).toInt())) {
        case RowKind::Header:
            return QSize(option.rect.width(), 26);
        case RowKind::Spacer:
            return QSize(option.rect.width(), 10);
        case RowKind::Destination:
            break;
        }
        return QSize(option.rect.width(), 30);
    }

    void paint(QPainter* painter, const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        painter->save();
        painter->setRenderHint(QPainter::Antialiasing, true);
        const QRectF row = QRectF(option.rect).adjusted(8, 1, -8, -1);
        const auto kind = RowKind(index.data(SidebarView::KindRole).toInt());
        if (kind == RowKind::Header) {
            QFont font = Theme::font(11, QFont::DemiBold);
            font.setCapitalization(QFont::AllUppercase);
            painter->setFont(font);
            painter->setPen(Theme::sidebarSecondaryText());
            painter->drawText(row.adjusted(8, 0, 0, -3), Qt::AlignLeft | Qt::AlignBottom,
                              index.data(Qt::DisplayRole).toString());
        } else if (kind == RowKind::Destination) {
            if (option.state & QStyle::State_Selected) {
                QPainterPath highlight;
                highlight.addRoundedRect(row, 6, 6);
                painter->fillPath(highlight, Theme::withOpacity(Theme::accent(), 0.22));
            } else if (option.state & QStyle::State_MouseOver) {
                QPainterPath hover;
                hover.addRoundedRect(row, 6, 6);
                painter->fillPath(hover, Theme::withOpacity(Theme::electricBlue(), 0.07));
            }
            const QRectF icon(row.left() + 8, row.center().y() - 7.5, 15, 15);
            SymbolIcon::paint(*painter, icon, index.data(SidebarView::SymbolRole).toString(),
                              index.data(SidebarView::IconColorRole).value<QColor>());
            qreal right = row.right() - 8;
            const QVariant count = index.data(SidebarView::CountRole);
            if (count.isValid()) {
                const QString text = QString::number(count.toInt());
                const QFont font = Theme::font(10, QFont::DemiBold);
                const QFontMetricsF metrics(font);
                const QSizeF badgeSize(metrics.horizontalAdvance(text) + 12, metrics.height() + 4);
                const QRectF badge(right - badgeSize.width(), row.center().y() - badgeSize.height() / 2,
                                   badgeSize.width(), badgeSize.height());
                QPainterPath capsule;
                capsule.addRoundedRect(badge, badge.height() / 2, badge.height() / 2);
                painter->fillPath(capsule, Theme::sidebarBadgeBackground());
                painter->setFont(font);
                painter->setPen(Theme::sidebarBadgeText());
                painter->drawText(badge, Qt::AlignCenter, text);
                right = badge.left() - 6;
            }
            painter->setFont(Theme::font(13));
            painter->setPen(Theme::sidebarPrimaryText());
            const QRectF title(icon.right() + 8, row.top(), right - icon.right() - 8, row.height());
            painter->drawText(title, Qt::AlignLeft | Qt::AlignVCenter,
                              painter->fontMetrics().elidedText(index.data(Qt::DisplayRole).toString(), Qt::ElideRight,
                                                                int(title.width())));
            if ((option.state & QStyle::State_HasFocus) && option.widget && FocusRing::isShown(option.widget))
                FocusRing::paint(*painter, row, 6);
        }
        painter->restore();
    }

private:
    using RowKind = SidebarView::RowKind;
};

} // namespace

SidebarView::SidebarView(AppViewModel* viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel),
      m_logotype(new QuillarLogotype(17, true, QColor::fromRgbF(0.769f, 0.259f, 0.169f),
                                     QColor::fromRgbF(0.878f, 0.318f, 0.2f), this)),
      m_search(new QLineEdit(this)), m_list(new SidebarList(this))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);

    auto* header = new QVBoxLayout;
    // The logotype keeps room for its focus ring; the margins make up for it.
    constexpr int ring = FocusRing::kMargin;
    header->setContentsMargins(16 - ring, 12 - ring, 16 - ring, 14 - ring);
    header->addWidget(m_logotype, 0, Qt::AlignLeft);
    column->addLayout(header);
    connect(m_logotype, &QAbstractButton::clicked, this, &SidebarView::showAbout);
    // It opens About: the window starts with the focus on the search field after it.
    m_logotype->setProperty(FocusTracker::kOpensWindowProperty, true);

    auto* divider = new QWidget(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette dividerPalette = divider->palette();
    dividerPalette.setColor(QPalette::Window, Theme::sidebarSeparator());
    divider->setPalette(dividerPalette);
    column->addWidget(divider);

    m_search->setPlaceholderText(tr("Search tasks..."));
    m_search->setAccessibleName(tr("Search tasks"));
    m_search->setClearButtonEnabled(true);
    m_search->setFont(Theme::font(13));
    QPalette searchPalette = m_search->palette();
    searchPalette.setColor(QPalette::Base, Theme::withOpacity(Theme::electricBlue(), 0.08));
    searchPalette.setColor(QPalette::Text, Theme::sidebarPrimaryText());
    searchPalette.setColor(QPalette::PlaceholderText, Theme::sidebarSecondaryText());
    m_search->setPalette(searchPalette);
    auto* searchRow = new QVBoxLayout;
    searchRow->setContentsMargins(12, 10, 12, 6);
    searchRow->addWidget(m_search);
    column->addLayout(searchRow);
    m_search->setText(m_viewModel->searchText());
    connect(m_search, &QLineEdit::textChanged, m_viewModel, &AppViewModel::setSearchText);
    connect(m_viewModel, &AppViewModel::searchTextChanged, this, [this](const QString& text) {
        if (m_search->text() != text)
            m_search->setText(text);
        updateCounts();
    });

    m_list->setAccessibleName(tr("Sidebar"));
    m_list->setItemDelegate(new SidebarDelegate(m_list));
    m_list->setFrameShape(QFrame::NoFrame);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setMouseTracking(true);
    m_list->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    m_list->viewport()->setAutoFillBackground(false);
    m_list->setAutoFillBackground(false);
    m_list->setStyleSheet(QStringLiteral("QListWidget { background: transparent; }"));
    column->addWidget(m_list, 1);
    buildRows();
    updateCounts();
    selectFromViewModel();
    connect(m_list, &QListWidget::itemSelectionChanged, this, &SidebarView::selectionChanged);
    connect(m_viewModel, &AppViewModel::selectedDestinationChanged, this, &SidebarView::selectFromViewModel);

    setAutoFillBackground(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Highlight, Theme::accent());
    setPalette(palette);
}

void SidebarView::buildRows()
{
    const auto addDestination = [this](const QString& title, const QString& symbol, const QColor& color,
                                       const SidebarDestination& destination) {
        auto* item = new QListWidgetItem(title, m_list);
        item->setData(KindRole, int(RowKind::Destination));
        item->setData(SymbolRole, symbol);
        item->setData(IconColorRole, color);
        item->setData(DestinationRole, int(m_destinations.size()));
        m_destinations.append(destination);
        return item;
    };
    // A header or a gap is no destination: neither a click nor the arrow keys stop on it (the list's
    // keyboard moves pass over rows that are not enabled).
    const auto addInert = [this](RowKind kind, const QString& title) {
        auto* item = new QListWidgetItem(title, m_list);
        item->setData(KindRole, int(kind));
        item->setFlags(Qt::NoItemFlags);
    };

    addDestination(tr("Dashboard"), QStringLiteral("square.grid.2x2.fill"), Theme::sidebarActiveIcon(),
                   SidebarDestination::dashboard());
    addInert(RowKind::Header, tr("Categories"));
    for (const TaskCategory category : kAllTaskCategories)
        addDestination(rawValue(category), CategoryStyle::symbol(category), CategoryStyle::color(category),
                       SidebarDestination::forCategory(category));
    addInert(RowKind::Spacer, QString());
    addDestination(tr("History"), QStringLiteral("clock.fill"), Theme::sidebarSecondaryText(),
                   SidebarDestination::history());
    addDestination(tr("Settings"), QStringLiteral("gear"), Theme::sidebarSecondaryText(),
                   SidebarDestination::settings());
}

QListWidgetItem* SidebarView::itemFor(const SidebarDestination& destination) const
{
    const qsizetype index = m_destinations.indexOf(destination);
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        const QVariant tag = item->data(DestinationRole);
        if (tag.isValid() && tag.toInt() == index)
            return item;
    }
    return nullptr;
}

void SidebarView::updateCounts()
{
    for (const TaskCategory category : kAllTaskCategories) {
        if (QListWidgetItem* item = itemFor(SidebarDestination::forCategory(category)))
            item->setData(CountRole, int(m_viewModel->tasks(category).size()));
    }
}

void SidebarView::selectFromViewModel()
{
    m_syncing = true;
    const auto destination = m_viewModel->selectedDestination();
    static_cast<SidebarList*>(m_list)->choose(destination ? itemFor(*destination) : nullptr);
    m_syncing = false;
}

void SidebarView::selectionChanged()
{
    if (m_syncing)
        return;
    const QList<QListWidgetItem*> selected = m_list->selectedItems();
    if (selected.isEmpty())
        return; // the list never clears the destination on its own
    const QVariant tag = selected.first()->data(DestinationRole);
    if (tag.isValid())
        m_viewModel->setSelectedDestination(m_destinations.value(tag.toInt()));
}

void SidebarView::showAbout()
{
    if (m_about)
        return;
    m_about = new AboutView(AboutView::Services::shared(), window());
    m_about->setAttribute(Qt::WA_DeleteOnClose);
    m_about->open();
}

void SidebarView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Theme::sidebarBackground());
}

} // namespace quillar
