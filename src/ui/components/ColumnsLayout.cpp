/*
 * Lays widgets out in a grid of equal-width columns, filling it row by row. The column count is
 * picked from an ordered list of choices against the items' minimum widths. arrange() is the
 * single routine that does the layout: heightForWidth() runs it only to measure, and setGeometry()
 * runs it to place the items. Hidden items take no cell. The layout owns its items and deletes
 * them when it is destroyed.
 */
#include "ui/components/ColumnsLayout.h"

#include <algorithm>

#include <QWidget>

namespace quillar {

ColumnsLayout::ColumnsLayout(QList<int> columnChoices, QWidget* parent)
    : QLayout(parent), m_choices(std::move(columnChoices))
{
    // Counts below 1 could not form a row, and an empty list would leave no fallback for
    // columnsFor() or sizeHint(), so one column is used instead.
    m_choices.removeIf([](int columns) { return columns < 1; });
    if (m_choices.isEmpty())
        m_choices = {1};
    setContentsMargins(0, 0, 0, 0);
}

ColumnsLayout::~ColumnsLayout()
{
    // Items still held are owned here; takeAt() hands ownership back to the caller.
    qDeleteAll(m_items);
}

void ColumnsLayout::setHorizontalSpacing(int spacing)
{
    m_horizontalSpacing = spacing;
    invalidate();
}

void ColumnsLayout::setVerticalSpacing(int spacing)
{
    m_verticalSpacing = spacing;
    invalidate();
}

void ColumnsLayout::addItem(QLayoutItem* item)
{
    m_items.append(item);
    invalidate();
}

QLayoutItem* ColumnsLayout::takeAt(int index)
{
    if (index < 0 || index >= m_items.size())
        return nullptr;
    QLayoutItem* item = m_items.takeAt(index);
    invalidate();
    return item;
}

QList<QLayoutItem*> ColumnsLayout::shownItems() const
{
    QList<QLayoutItem*> shown;
    for (QLayoutItem* item : m_items) {
        // Hidden widgets report empty, so they take no cell and leave no gap.
        if (!item->isEmpty())
            shown.append(item);
    }
    return shown;
}

int ColumnsLayout::columnsFor(int width) const
{
    const QList<QLayoutItem*> items = shownItems();
    int widest = 0;
    for (const QLayoutItem* item : items)
        widest = std::max(widest, item->minimumSize().width());
    // Example: width 500, spacing 12. For choice 3 each column is (500-24)/3 = 158, which fails a
    // 160-wide item. For choice 2 each column is (500-12)/2 = 244, so 2 is returned. The choice
    // itself is returned unclamped; arrange() caps it at the item count.
    for (const int choice : m_choices) {
        // Fewer items than columns share the width among themselves.
        const int columns = std::max(1, std::min<int>(choice, int(items.size())));
        const int column = (width - (columns - 1) * m_horizontalSpacing) / columns;
        if (column >= widest)
            return choice;
    }
    return m_choices.last();
}

int ColumnsLayout::arrange(const QRect& area, bool apply) const
{
    const QList<QLayoutItem*> items = shownItems();
    if (items.isEmpty())
        return 0;
    const int columns = std::min<int>(columnsFor(area.width()), int(items.size()));
    // Clamped at 0 so that a width narrower than the spacing gives no negative widths.
    const int column = std::max(0, (area.width() - (columns - 1) * m_horizontalSpacing) / columns);
    int y = area.top();
    for (qsizetype first = 0; first < items.size(); first += columns) {
        const qsizetype last = std::min<qsizetype>(first + columns, items.size());
        int height = 0;
        for (qsizetype i = first; i < last; ++i) {
            const QLayoutItem* item = items.at(i);
            // Each row is as tall as its tallest item at the column width, and never below any
            // item's minimum height.
            const int wanted = item->hasHeightForWidth() ? item->heightForWidth(column) : item->sizeHint().height();
            height = std::max(height, std::max(wanted, item->minimumSize().height()));
        }
        if (apply) {
            for (qsizetype i = first; i < last; ++i) {
                const int x = area.left() + int(i - first) * (column + m_horizontalSpacing);
                // The last column takes what the division left over.
                const int width = i + 1 == last && last - first == columns ? area.right() + 1 - x : column;
                items.at(i)->setGeometry(QRect(x, y, width, height));
            }
        }
        y += height + m_verticalSpacing;
    }
    // The spacing added after the last row is taken back off.
    return y - m_verticalSpacing - area.top();
}

QSize ColumnsLayout::sizeHint() const
{
    // Everything in the first choice's columns, each at the width it asks for.
    const QList<QLayoutItem*> items = shownItems();
    int widest = 0;
    for (const QLayoutItem* item : items)
        widest = std::max(widest, item->sizeHint().width());
    // At least one column, even when nothing is shown.
    const int columns = std::min<int>(m_choices.first(), int(std::max<qsizetype>(items.size(), 1)));
    const int width = columns * widest + (columns - 1) * m_horizontalSpacing;
    const QMargins margins = contentsMargins();
    return QSize(width + margins.left() + margins.right(), heightForWidth(width + margins.left() + margins.right()));
}

QSize ColumnsLayout::minimumSize() const
{
    // As narrow as the widest item allows; as low as the items side by side (the height at a given width
    // comes from heightForWidth).
    int widest = 0;
    int tallest = 0;
    for (const QLayoutItem* item : shownItems()) {
        widest = std::max(widest, item->minimumSize().width());
        tallest = std::max(tallest, item->minimumSize().height());
    }
    const QMargins margins = contentsMargins();
    return QSize(widest + margins.left() + margins.right(), tallest + margins.top() + margins.bottom());
}

int ColumnsLayout::heightForWidth(int width) const
{
    const QMargins margins = contentsMargins();
    // The height of the area is ignored; arrange() only reads its width and top.
    const QRect area(0, 0, width - margins.left() - margins.right(), 0);
    return arrange(area, false) + margins.top() + margins.bottom();
}

void ColumnsLayout::setGeometry(const QRect& rect)
{
    // The base call records the rectangle as the layout's geometry before the items are placed
    // inside its margins.
    QLayout::setGeometry(rect);
    arrange(rect.marginsRemoved(contentsMargins()), true);
}

} // namespace quillar
