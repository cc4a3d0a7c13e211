#pragma once

#include <QColor>
#include <QString>
#include <QWidget>

#include "core/model/CleanupItem.h"
#include "ui/components/PressableButton.h"
#include "ui/components/Shapes.h"
#include "ui/components/SymbolButton.h"

class QLabel;

namespace quillar {

// A rounded rectangle filled with one colour, under whatever its layout holds.
class FilledPanel : public QWidget {
    Q_OBJECT

public:
    FilledPanel(QColor fill, qreal radius, QColor border = QColor(), QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_fill;
    qreal m_radius;
    QColor m_border;
};

// One item of a cleanup's list: the whole row toggles the item, by a click or, once Tab has reached
// it, by Space or Return. A check box, the label with its detail below, and at the trailing edge the
// administrator lock and the size. The divider under the row is painted with it. The row is a checkable
// button, checked while its item is ticked, so assistive technologies read the tick the box shows.
class ItemRow : public PressableButton {
    Q_OBJECT

public:
    static constexpr int kDividerIndent = 34;

    ItemRow(CleanupItem item, bool isSelected, bool showSize, QWidget* parent = nullptr);

    const CleanupItem& item() const { return m_item; }
    bool isItemSelected() const { return isChecked(); }
    void setItemSelected(bool selected);
    bool showsSize() const { return m_showSize; }
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    CleanupItem m_item;
    bool m_showSize;
};

// The pieces the sheet's views are made of.
namespace RunSheetParts {

// A layout on `owner` without margins of its own.
template <typename Layout> Layout* bareLayout(QWidget* owner, int spacing)
{
    auto* layout = new Layout(owner);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(spacing);
    return layout;
}

// A caption in upper case over a wrapping text.
QWidget* infoRow(const QString& label, const QString& text, QWidget* parent = nullptr);
// A centred row of a mark and a text at 11 px medium in the secondary colour.
QWidget* indicator(QWidget* mark, const QString& text, QWidget* parent = nullptr);
// A label at the leading edge and its value at the trailing edge.
QWidget* analysisRow(const QString& label, const QString& value, const QColor& valueColor, QWidget* parent = nullptr);
// The "Result" card: the whole text, monospaced, unwrapped and selectable, with a "Copy" button that
// puts all of it on the clipboard.
QWidget* reportPanel(const QString& text, QWidget* parent = nullptr);
// The "Log" card: every line, wrapped, selectable, scrolling beyond 180 px.
QWidget* logPanel(const QStringList& lines, QWidget* parent = nullptr);

} // namespace RunSheetParts

} // namespace quillar
