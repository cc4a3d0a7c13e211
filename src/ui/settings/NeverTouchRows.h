#pragma once

#include <QList>
#include <QRect>
#include <QString>
#include <QStringList>
#include <QWidget>

namespace quillar {

// The rows of the never-touch list, one per entry in list order: the "folder" symbol, the entry exactly as
// stored (monospaced, wrapped inside a folder name too when it is longer than the row) and a
// "minus.circle" button that asks for the entry to be removed.
//
// One widget draws them all, as many as the list holds: a row is a few numbers, not widgets of its own, so
// a list of tens of thousands shows at once and a change costs what it changes. Each remove button is
// still a control of its own to the user:
// - Tab and Shift+Tab go from button to button in list order, then on to the controls around the list;
//   Tab into the list lands on its first button, Shift+Tab on its last. Space, Return and Enter press the
//   button with the focus, which shows the focus ring; the page scrolls to show its row.
// - The pointer presses a button as any button (a pointing hand over it, "Remove" as its tooltip).
// - Assistive technologies read the list's rows in order, each as the entry's text and then a button
//   "Remove <entry>", and are told which button holds the focus as it moves.
class NeverTouchRows : public QWidget {
    Q_OBJECT

public:
    explicit NeverTouchRows(QWidget* parent = nullptr);

    // Shows `entries`. The row with the focus keeps its place: the focus stays with the button now
    // standing there (see currentRow()).
    void setEntries(const QStringList& entries);
    QStringList entries() const { return m_entries; }

    // The row whose button holds the focus while the list has it (and that Space presses). At or past
    // the end of entries() when the row that held it went with no row left in its place.
    qsizetype currentRow() const { return m_current; }
    // Moves the focus to the button of `row` when the list holds the focus, else marks it as the one to
    // take it.
    void setCurrentRow(qsizetype row);

    // Where row `row` stands, its remove button and its text, in the widget's coordinates at its width.
    QRect rowRect(qsizetype row) const;
    QRect removeButtonRect(qsizetype row) const;
    QRect textRect(qsizetype row) const;
    // The lines the entry of `row` is shown on at the widget's width.
    QStringList shownLines(qsizetype row) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

signals:
    // A remove button was pressed (by the pointer, a key or an assistive technology).
    void removeRequested(const QString& entry);

protected:
    bool event(QEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void changeEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;

private:
    friend class NeverTouchRowsInterface;
    friend class NeverTouchRowPart;

    // Where the rows stand at one width: the top of each row, then the bottom of the last one, and the
    // lines of each row that takes more than one.
    struct Layout {
        int width = -1;
        QList<int> tops;
        QList<qsizetype> wrappedRows;
        QList<QStringList> wrappedLines;
    };

    // The measures of the list's look, from the widget's font and style.
    void measureLook();
    // The width the entry of `row` needs on one line, measured once per entry.
    int oneLineWidth(qsizetype row) const;
    // The room for the text in a row of width `width`.
    int textWidth(int width) const;
    // The lines the entry of `row` is broken into at width `width`; none when it shows on one line.
    QStringList wrappedAt(qsizetype row, int width) const;
    int rowHeight(int lines) const;
    const Layout& layoutAt(int width) const;
    const Layout& layout() const { return layoutAt(width()); }
    // The lines of `row` at the widget's width when it takes more than one, else nothing.
    const QStringList* wrappedOf(qsizetype row) const;
    int linesOf(qsizetype row) const;
    // The row at height `y` (the spacing under a row counts as its own), and the row whose remove
    // button is under `point`; -1 when none.
    qsizetype rowAt(int y) const;
    qsizetype buttonAt(const QPoint& point) const;
    void setHovered(qsizetype row);
    // Asks for the entry of `row` to be removed.
    void press(qsizetype row);
    // Shows the row whose button holds the focus, and tells assistive technologies where the focus is.
    void focusMoved();
    void tellFocus();

    QStringList m_entries;
    // Counts the changes of m_entries: what assistive technologies were told of an earlier list is gone.
    quint64 m_generation = 0;
    // oneLineWidth() of each entry, -1 until measured.
    mutable QList<int> m_oneLineWidths;
    mutable QList<Layout> m_layouts; // the last few widths asked about, the latest last
    qsizetype m_current = 0;
    qsizetype m_hovered = -1;
    qsizetype m_pressed = -1; // by the pointer
    bool m_keyDown = false;   // Space held on the current row's button

    int m_spacing = 6;
    int m_lineHeight = 14;
    int m_buttonSize = 20;
};

} // namespace quillar
