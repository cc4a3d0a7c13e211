#pragma once

#include <QLayout>
#include <QList>

namespace quillar {

// Widgets side by side in columns of equal width, filled row by row, the widgets of a row as tall as
// the tallest of them. The number of columns is the first of `columnChoices` (most first) at which
// every widget gets at least its smallest width; narrower than that, the last choice. So a row of
// cards becomes two rows, or a column, before any card is squeezed below what it can show.
class ColumnsLayout : public QLayout {
    Q_OBJECT

public:
    explicit ColumnsLayout(QList<int> columnChoices, QWidget* parent = nullptr);
    ~ColumnsLayout() override;

    void setHorizontalSpacing(int spacing);
    void setVerticalSpacing(int spacing);
    // The number of columns at `width` (of the layout's contents, margins excluded).
    int columnsFor(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return int(m_items.size()); }
    QLayoutItem* itemAt(int index) const override { return m_items.value(index); }
    QLayoutItem* takeAt(int index) override;

    Qt::Orientations expandingDirections() const override { return Qt::Horizontal; }
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    QList<QLayoutItem*> shownItems() const;
    // Lays the items out in `area` (margins excluded); places them when `apply`. Returns the height used.
    int arrange(const QRect& area, bool apply) const;

    QList<QLayoutItem*> m_items;
    QList<int> m_choices;
    int m_horizontalSpacing = 12;
    int m_verticalSpacing = 12;
};

} // namespace quillar
