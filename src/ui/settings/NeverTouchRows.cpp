/*
 * Draws the never-touch list as a single widget rather than one child widget per row: each entry
 * is a folder symbol, its text (wrapped to the width when needed) and a remove button, and
 * activating a button emits removeRequested with that entry's text. Layouts (row tops and wrapped
 * lines) are cached for a few widths, and each entry's one-line width is cached on its own;
 * setEntries keeps what it can, and a font or style change drops it all. Keyboard focus sits on
 * one button at a time (m_current), and Tab and Shift+Tab step through the buttons before leaving
 * the list. Accessibility is served by a list interface whose children alternate text and button
 * for each row, made on demand and invalidated by a generation counter that each change of entries
 * bumps.
 */
#include "ui/settings/NeverTouchRows.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <utility>

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetricsF>
#include <QHash>
#include <QHelpEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QPaintEvent>
#include <QPointer>
#include <QStyle>
#include <QToolTip>

#include "ui/components/Accessibility.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/FocusTracker.h"
#include "ui/components/PressableButton.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// Side of the folder symbol square at the left of each row; text starts after it plus one spacing.
constexpr int kFolderSize = 13;
// Side of the minus symbol; the button is larger by the focus ring margin on each side (see
// measureLook).
constexpr int kRemoveSymbolSize = 14;
// Between one row and the next.
constexpr int kRowSpacing = 6;
// The widths whose layouts are kept: a page asks for a few on each pass (with its scroll bar and without).
constexpr qsizetype kWidthsKept = 4;

// Kept in a static so each paint passes a reference to one string instead of building a new one.
const QString& folderSymbol()
{
    static const QString symbol = QStringLiteral("folder");
    return symbol;
}

const QString& removeSymbol()
{
    static const QString symbol = QStringLiteral("minus.circle");
    return symbol;
}

} // namespace

// ---------------------------------------------------------------------------------------------------
// What assistive technologies are told: the list, and in it each row's text and remove button, in
// list order. The parts of the rows are made when they are asked about, and are gone (invalid, and
// deleted at the next question) once the list changes: a part never comes to stand for another entry.

class NeverTouchRowPart : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    // `generation` is the list's m_generation when the part is made; `row` is the entry index, and
    // `button` picks the remove button over the text.
    NeverTouchRowPart(NeverTouchRows* rows, quint64 generation, qsizetype row, bool button)
        : m_rows(rows), m_generation(generation), m_row(row), m_button(button)
    {
    }

    // A part is invalid once the widget is gone, the list has changed since the part was made, or
    // its row no longer exists; every query below checks this first.
    bool isValid() const override
    {
        return m_rows && m_rows->m_generation == m_generation && m_row < m_rows->m_entries.size();
    }
    // Rows are not QObjects, so a part has no object of its own; parent() leads back to the
    // widget's interface.
    QObject* object() const override { return nullptr; }
    QWindow* window() const override { return m_rows ? m_rows->window()->windowHandle() : nullptr; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(m_rows.data()); }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QAccessibleInterface* childAt(int, int) const override { return nullptr; }

    // Only the name is given: the entry text, or "Remove <entry>" for the button, so the button's
    // name says which folder it removes.
    QString text(QAccessible::Text t) const override
    {
        if (!isValid() || t != QAccessible::Name)
            return QString();
        const QString& entry = m_rows->m_entries.at(m_row);
        return m_button ? NeverTouchRows::tr("Remove %1").arg(entry) : entry;
    }
    void setText(QAccessible::Text, const QString&) override {}

    QRect rect() const override
    {
        if (!isValid())
            return QRect();
        const QRect local = m_button ? m_rows->removeButtonRect(m_row) : m_rows->textRect(m_row);
        // The rects are in widget coordinates, while accessible rects are on the screen, hence the
        // mapping of the top left corner.
        return QRect(m_rows->mapToGlobal(local.topLeft()), local.size());
    }
    QAccessible::Role role() const override { return m_button ? QAccessible::Button : QAccessible::StaticText; }
    // A button counts as pressed while a mouse press on its row is pending or while Space is held
    // on it as the current row.
    QAccessible::State state() const override
    {
        QAccessible::State state;
        if (!isValid()) {
            state.invalid = true;
            return state;
        }
        if (!m_rows->isVisible())
            state.invisible = true;
        if (m_button) {
            state.focusable = true;
            state.disabled = !m_rows->isEnabled();
            const bool current = m_rows->m_current == m_row;
            state.focused = current && m_rows->hasFocus();
            state.pressed = m_rows->m_pressed == m_row || (current && m_rows->m_keyDown);
        } else {
            state.readOnly = true;
        }
        return state;
    }

    // Only buttons offer an action interface; text parts return null and so expose no press.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (m_button && type == QAccessible::ActionInterface)
            return static_cast<QAccessibleActionInterface*>(this);
        return nullptr;
    }

    QStringList actionNames() const override
    {
        return isValid() && m_rows->isEnabled() ? QStringList{pressAction()} : QStringList();
    }
    // Takes the same path as a click or a key: press() emits removeRequested only while the widget
    // is enabled.
    void doAction(const QString& action) override
    {
        if (action == pressAction() && isValid() && m_rows->isEnabled())
            m_rows->press(m_row);
    }
    // Space is the key that keyReleaseEvent turns into a press; Return and Enter press too but are
    // not listed here.
    QStringList keyBindingsForAction(const QString& action) const override
    {
        return action == pressAction() ? QStringList{QStringLiteral("Space")} : QStringList();
    }

    qsizetype row() const { return m_row; }
    bool isButton() const { return m_button; }

private:
    QPointer<NeverTouchRows> m_rows;
    quint64 m_generation;
    qsizetype m_row;
    bool m_button;
};

// The list itself: children are numbered two per row, text at 2*row and button at 2*row+1. Parts
// are cached by index and registered with QAccessible, so an index keeps its id until the list
// changes.
class NeverTouchRowsInterface : public QAccessibleWidget {
public:
    explicit NeverTouchRowsInterface(NeverTouchRows* rows) : QAccessibleWidget(rows, QAccessible::List) {}
    // Parts this interface registered are deleted with it, so no registered id outlives the list
    // interface.
    ~NeverTouchRowsInterface() override { forgetParts(); }

    NeverTouchRows* rows() const { return static_cast<NeverTouchRows*>(widget()); }

    // Two children per entry, capped at INT_MAX because the accessibility API counts children in
    // int.
    int childCount() const override { return int(std::min<qsizetype>(2 * rows()->m_entries.size(), INT_MAX)); }

    QAccessibleInterface* child(int index) const override
    {
        if (index < 0 || index >= childCount())
            return nullptr;
        // A change since the last question makes every cached part stale: they are deleted and the
        // cache restarts for the new generation.
        if (m_generation != rows()->m_generation) {
            forgetParts();
            m_generation = rows()->m_generation;
        }
        // Repeated questions about one index give back the same registered interface rather than a
        // new one each time.
        if (const auto known = m_parts.constFind(index); known != m_parts.cend())
            return QAccessible::accessibleInterface(*known);
        // Example: index 5 is row 2's button and index 4 is row 2's text.
        auto* part = new NeverTouchRowPart(rows(), m_generation, index / 2, index % 2 == 1);
        m_parts.insert(index, QAccessible::registerAccessibleInterface(part));
        return part;
    }

    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // The cast rejects interfaces of other kinds; a stale part, or one whose parent is another
        // list, gives -1.
        const auto* part = dynamic_cast<const NeverTouchRowPart*>(child);
        if (!part || !part->isValid() || part->parent() != this)
            return -1;
        return int(2 * part->row() + (part->isButton() ? 1 : 0));
    }

    QAccessibleInterface* childAt(int x, int y) const override
    {
        // x and y arrive in screen coordinates.
        const QPoint point = rows()->mapFromGlobal(QPoint(x, y));
        if (!rows()->rect().contains(point))
            return nullptr;
        const qsizetype row = rows()->rowAt(point.y());
        if (row < 0)
            return nullptr;
        // The button is tested first; a point in the spacing between text and button finds
        // nothing.
        if (rows()->removeButtonRect(row).contains(point))
            return child(int(2 * row + 1));
        if (rows()->textRect(row).contains(point))
            return child(int(2 * row));
        return nullptr;
    }

    QAccessibleInterface* focusChild() const override
    {
        // The widget holds Qt's focus, but what is reported as focused is the current row's
        // button.
        if (!rows()->hasFocus() || rows()->m_entries.isEmpty())
            return nullptr;
        return child(int(2 * rows()->m_current + 1));
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = QAccessibleWidget::state();
        // The focus is on one of its buttons, not on the list.
        state.focused = false;
        return state;
    }

private:
    // Deletes every registered part and empties the cache; const because child() and the
    // destructor, both const paths, call it.
    void forgetParts() const
    {
        for (const QAccessible::Id id : std::as_const(m_parts))
            QAccessible::deleteAccessibleInterface(id);
        m_parts.clear();
    }

    // Child index to registered id; mutable because child() is const in the interface yet fills
    // this cache.
    mutable QHash<int, QAccessible::Id> m_parts;
    // The generation the cached parts belong to, compared with the widget's on each child() call.
    mutable quint64 m_generation = 0;
};

// ---------------------------------------------------------------------------------------------------

NeverTouchRows::NeverTouchRows(QWidget* parent) : QWidget(parent)
{
    // The accessible factory is installed once per process, on the first construction; the
    // function-local static makes later constructions skip it.
    static const bool installed = [] {
        Accessibility::installFor(NeverTouchRows::staticMetaObject,
                                  [](QWidget* widget) -> QAccessibleInterface* {
                                      return new NeverTouchRowsInterface(static_cast<NeverTouchRows*>(widget));
                                  });
        return true;
    }();
    Q_UNUSED(installed);
    setFont(Theme::font(12, QFont::Normal, Theme::FontDesign::Monospaced));
    setFocusPolicy(Qt::TabFocus);
    setMouseTracking(true);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    // Height depends on width because long entries wrap, so the layout asks heightForWidth.
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
    measureLook();
}

// Recomputes the measures that depend on font and style; changeEvent calls it again when either
// changes.
void NeverTouchRows::measureLook()
{
    m_lineHeight = QFontMetrics(font()).height();
    // A row is a horizontal stack with the style's spacing between its parts.
    int spacing = style()->pixelMetric(QStyle::PM_LayoutHorizontalSpacing, nullptr, this);
    // pixelMetric gives a negative value when the style leaves spacing to layoutSpacing; if that
    // is negative too, 6 pixels is used.
    if (spacing < 0)
        spacing = style()->layoutSpacing(QSizePolicy::DefaultType, QSizePolicy::DefaultType, Qt::Horizontal, nullptr,
                                         this);
    m_spacing = spacing >= 0 ? spacing : 6;
    // The button keeps room around its symbol for the focus ring.
    m_buttonSize = kRemoveSymbolSize + 2 * FocusRing::kMargin;
}

void NeverTouchRows::setEntries(const QStringList& entries)
{
    // An equal list changes nothing, so the generation, caches and accessible parts stay as they
    // are.
    if (entries == m_entries)
        return;
    // What the list still begins and ends with keeps its measures, and so does the row with the focus:
    // a row in the changed part leaves its place to the row now standing there.
    const qsizetype shared = std::min(entries.size(), m_entries.size());
    // Example: old [a,b,c,d], new [a,x,d]: shared 3, kept 1 (a), keptAtEnd 1 (d), so the widths
    // become a's, -1 for x, and d's.
    qsizetype kept = 0;
    while (kept < shared && entries.at(kept) == m_entries.at(kept))
        ++kept;
    qsizetype keptAtEnd = 0;
    // `kept + keptAtEnd < shared` keeps the two runs from overlapping: going from [a,a] to [a]
    // gives kept 1 and keptAtEnd 0.
    while (kept + keptAtEnd < shared &&
           entries.at(entries.size() - 1 - keptAtEnd) == m_entries.at(m_entries.size() - 1 - keptAtEnd))
        ++keptAtEnd;
    QList<int> widths;
    widths.reserve(entries.size());
    widths.append(m_oneLineWidths.first(kept));
    // resize fills the changed middle with -1, meaning not measured; oneLineWidth measures those
    // entries on demand.
    widths.resize(entries.size() - keptAtEnd, -1);
    widths.append(m_oneLineWidths.last(keptAtEnd));
    // A current row in the kept end moves by the size difference and stays on its entry (old 3, d,
    // becomes 2 above); any other keeps its index and may then lie past the end, which callers
    // check.
    if (m_current >= m_entries.size() - keptAtEnd && m_current < m_entries.size())
        m_current += entries.size() - m_entries.size();

    m_entries = entries;
    m_oneLineWidths = std::move(widths);
    // Makes every accessible part handed out so far invalid.
    ++m_generation;
    if (m_hovered >= 0) {
        m_hovered = -1;
        unsetCursor();
    }
    // A pending press is dropped because the row under it may now hold another entry.
    m_pressed = -1;
    m_keyDown = false;
    // Every cached layout is rebuilt lazily at the next call that needs one.
    m_layouts.clear();
    updateGeometry();
    update();
    // The focus stays where it is on the page: on the button standing there now, which is told.
    if (hasFocus() && m_current < m_entries.size())
        focusMoved();
}

// Out-of-range rows are clamped, e.g. 10 in a three-row list becomes 2; an empty list leaves
// m_current untouched.
void NeverTouchRows::setCurrentRow(qsizetype row)
{
    if (m_entries.isEmpty())
        return;
    row = std::clamp<qsizetype>(row, 0, m_entries.size() - 1);
    if (row == m_current)
        return;
    // The old current row can lie past the end after setEntries shrank the list, so it is
    // repainted only if it exists.
    if (m_current < m_entries.size())
        update(removeButtonRect(m_current));
    m_current = row;
    // A Space held on the old button does not carry over to the new one.
    m_keyDown = false;
    update(removeButtonRect(m_current));
    if (hasFocus())
        focusMoved();
}

void NeverTouchRows::focusMoved()
{
    // The focus scroller shows the row (inputMethodQuery()), not the whole list.
    FocusTracker::reveal(this);
    tellFocus();
}

// Reports focus on the current row's button child rather than on the widget, and only while
// accessibility is active.
void NeverTouchRows::tellFocus()
{
    if (hasFocus() && m_current < m_entries.size() && QAccessible::isActive()) {
        QAccessibleEvent event(this, QAccessible::Focus);
        event.setChild(int(2 * m_current + 1));
        QAccessible::updateAccessibility(&event);
    }
}

// Cached per entry, with -1 marking an unmeasured one; ceil keeps a fractional advance from
// rounding below the text.
int NeverTouchRows::oneLineWidth(qsizetype row) const
{
    int& width = m_oneLineWidths[row];
    if (width < 0)
        width = int(std::ceil(QFontMetricsF(font()).horizontalAdvance(asOneParagraph(m_entries.at(row)))));
    return width;
}

// Room left for text after the folder symbol, the button and two spacings, never negative: width
// 300 with a button of 20 and spacing 6 leaves 300-13-20-12 = 255.
int NeverTouchRows::textWidth(int width) const
{
    return std::max(width - kFolderSize - m_buttonSize - 2 * m_spacing, 0);
}

// Returns an empty list when the entry shows on one line, otherwise its lines; layouts store only
// rows with two or more.
QStringList NeverTouchRows::wrappedAt(qsizetype row, int width) const
{
    const int room = textWidth(width);
    // Most entries fit with room to spare: their advance says so without laying them out.
    if (oneLineWidth(row) + kWrapOverhang <= room)
        return {};
    const QString text = asOneParagraph(m_entries.at(row));
    const QList<WrappedLine> wrapped = wrapLines(text, font(), room);
    if (wrapped.size() <= 1)
        return {};
    QStringList lines;
    lines.reserve(wrapped.size());
    for (const WrappedLine& line : wrapped)
        lines.append(text.mid(line.start, line.length).trimmed());
    return lines;
}

// A row is as tall as its tallest part: the folder symbol, the button, or its text lines.
int NeverTouchRows::rowHeight(int lines) const
{
    return std::max({kFolderSize, m_buttonSize, lines * m_lineHeight});
}

// Returns the cached layout for this width or builds one, dropping the oldest once kWidthsKept are
// held; building a later layout may move stored ones, so a returned reference is not kept across
// such calls.
const NeverTouchRows::Layout& NeverTouchRows::layoutAt(int width) const
{
    for (const Layout& known : std::as_const(m_layouts)) {
        if (known.width == width)
            return known;
    }
    if (m_layouts.size() == kWidthsKept)
        m_layouts.removeFirst();
    Layout layout;
    layout.width = width;
    // tops holds one more value than there are rows: the last is the total height, which
    // heightForWidth returns.
    layout.tops.reserve(m_entries.size() + 1);
    int y = 0;
    for (qsizetype row = 0; row < m_entries.size(); ++row) {
        layout.tops.append(y);
        QStringList wrapped = wrappedAt(row, width);
        const int lines = std::max<int>(int(wrapped.size()), 1);
        if (lines > 1) {
            // wrappedRows stays sorted because rows are visited in order, which lets wrappedOf
            // binary-search it.
            layout.wrappedRows.append(row);
            layout.wrappedLines.append(std::move(wrapped));
        }
        // Spacing goes only between rows: two one-line rows of height 20 give tops 0 and 26, and a
        // total of 46.
        y += rowHeight(lines) + (row + 1 < m_entries.size() ? kRowSpacing : 0);
    }
    layout.tops.append(y);
    m_layouts.append(std::move(layout));
    return m_layouts.constLast();
}

// Binary search over the sorted wrapped rows; null means the row shows on one line.
const QStringList* NeverTouchRows::wrappedOf(qsizetype row) const
{
    const Layout& current = layout();
    const auto found = std::lower_bound(current.wrappedRows.cbegin(), current.wrappedRows.cend(), row);
    if (found == current.wrappedRows.cend() || *found != row)
        return nullptr;
    return &current.wrappedLines.at(found - current.wrappedRows.cbegin());
}

int NeverTouchRows::linesOf(qsizetype row) const
{
    const QStringList* wrapped = wrappedOf(row);
    return wrapped ? int(wrapped->size()) : 1;
}

QRect NeverTouchRows::rowRect(qsizetype row) const
{
    if (row < 0 || row >= m_entries.size())
        return QRect();
    return QRect(0, layout().tops.at(row), width(), rowHeight(linesOf(row)));
}

QRect NeverTouchRows::removeButtonRect(qsizetype row) const
{
    const QRect bounds = rowRect(row);
    if (bounds.isNull())
        return QRect();
    // Right-aligned and vertically centred; the +1 is needed because QRect::right() is one less
    // than left plus width.
    return QRect(bounds.right() + 1 - m_buttonSize, bounds.center().y() + 1 - m_buttonSize / 2, m_buttonSize,
                 m_buttonSize);
}

QRect NeverTouchRows::textRect(qsizetype row) const
{
    const QRect bounds = rowRect(row);
    if (bounds.isNull())
        return QRect();
    const int height = linesOf(row) * m_lineHeight;
    // The text block is centred vertically, so a one-line entry beside a taller button sits in the
    // row's middle.
    return QRect(kFolderSize + m_spacing, bounds.top() + (bounds.height() - height) / 2, textWidth(width()), height);
}

QStringList NeverTouchRows::shownLines(qsizetype row) const
{
    if (row < 0 || row >= m_entries.size())
        return {};
    if (const QStringList* wrapped = wrappedOf(row))
        return *wrapped;
    // Not wrapped: the whole entry as one paragraph, the same text oneLineWidth measured.
    return {asOneParagraph(m_entries.at(row))};
}

// Example with tops 0, 26, 46: y 22 lies in row 0's spacing and gives row 0, y 30 gives row 1, and
// y 46 gives -1.
qsizetype NeverTouchRows::rowAt(int y) const
{
    const QList<int>& tops = layout().tops;
    if (m_entries.isEmpty() || y < 0 || y >= tops.constLast())
        return -1;
    // The last row whose top is at or above y; the spacing under a row counts as its own.
    return std::upper_bound(tops.cbegin(), tops.cend() - 1, y) - tops.cbegin() - 1;
}

qsizetype NeverTouchRows::buttonAt(const QPoint& point) const
{
    const qsizetype row = rowAt(point.y());
    return row >= 0 && removeButtonRect(row).contains(point) ? row : -1;
}

// The width at which no entry wraps; the height is computed directly, since every row is then one
// line tall.
QSize NeverTouchRows::sizeHint() const
{
    int widest = 0;
    for (qsizetype row = 0; row < m_entries.size(); ++row)
        widest = std::max(widest, oneLineWidth(row) + kWrapOverhang);
    // At that width every entry shows on one line: the height follows without a layout of its own.
    const qsizetype rows = m_entries.size();
    return QSize(kFolderSize + m_buttonSize + 2 * m_spacing + widest,
                 int(rows * rowHeight(1) + std::max<qsizetype>(rows - 1, 0) * kRowSpacing));
}

QSize NeverTouchRows::minimumSizeHint() const
{
    // A few letters wide: a long entry wraps rather than widen the page.
    return QSize(kFolderSize + m_buttonSize + 2 * m_spacing + fewLettersWidth(font()), m_entries.isEmpty() ? 0 : rowHeight(1));
}

// Uses or builds the layout at that width; its last top is the whole height.
int NeverTouchRows::heightForWidth(int width) const
{
    return layoutAt(width).tops.constLast();
}

bool NeverTouchRows::event(QEvent* event)
{
    // Tips show only over remove buttons, elsewhere any tip is hidden, and the event is consumed
    // either way; the button rect hides the tip once the pointer leaves it.
    if (event->type() == QEvent::ToolTip) {
        const auto* help = static_cast<QHelpEvent*>(event);
        const qsizetype row = buttonAt(help->pos());
        if (row >= 0)
            QToolTip::showText(help->globalPos(), tr("Remove"), this, removeButtonRect(row));
        else
            QToolTip::hideText();
        return true;
    }
    return QWidget::event(event);
}

void NeverTouchRows::paintEvent(QPaintEvent* event)
{
    if (m_entries.isEmpty())
        return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setFont(font());
    const QRect area = event->rect();
    const QList<int>& tops = layout().tops;
    const QColor text = Theme::primaryText();
    // From the row at the top of the area; below the last row there is none to paint.
    qsizetype row = rowAt(area.top());
    // No row at the top of the area: above the list painting starts at row 0, below it past the
    // end so the loop draws nothing.
    if (row < 0)
        row = area.top() < 0 ? 0 : m_entries.size();
    // Stops at the first row that starts below the area, so only rows touching the exposed area
    // are drawn.
    for (; row < m_entries.size() && tops.at(row) <= area.bottom(); ++row) {
        const QRect bounds = rowRect(row);
        SymbolIcon::paint(painter,
                          QRectF(0, bounds.top() + (bounds.height() - kFolderSize) / 2.0, kFolderSize, kFolderSize),
                          folderSymbol(), Theme::tertiaryText());

        const QRect textBounds = textRect(row);
        painter.setPen(text);
        int y = textBounds.top();
        for (const QString& line : shownLines(row)) {
            painter.drawText(QRect(textBounds.left(), y, textBounds.width(), m_lineHeight),
                             Qt::AlignLeft | Qt::AlignVCenter, line);
            y += m_lineHeight;
        }

        const QRect button = removeButtonRect(row);
        const bool current = row == m_current && hasFocus();
        // Drawn down only while the pointer is still over the pressed button, or while Space is
        // held on the focused one; moving off while pressing shows it up again.
        const bool down = (row == m_pressed && row == m_hovered) || (current && m_keyDown);
        // Dimmed to 0.45 when disabled and 0.6 while down; reset to 1 afterwards so the focus ring
        // is drawn at full opacity.
        painter.setOpacity(!isEnabled() ? 0.45 : down ? 0.6 : 1.0);
        SymbolIcon::paint(painter, QRectF(button).adjusted(FocusRing::kMargin, FocusRing::kMargin, -FocusRing::kMargin,
                                                            -FocusRing::kMargin),
                          removeSymbol(), Theme::secondaryText());
        painter.setOpacity(1.0);
        if (current && FocusRing::isShown(this))
            FocusRing::paint(painter, QRectF(button), 6);
    }
}

void NeverTouchRows::changeEvent(QEvent* event)
{
    // Every measure depends on font and style, so all cached widths and layouts are thrown away.
    if (event->type() == QEvent::FontChange || event->type() == QEvent::StyleChange) {
        measureLook();
        m_oneLineWidths.fill(-1);
        m_layouts.clear();
        updateGeometry();
    }
    QWidget::changeEvent(event);
}

// Repaints the old and the new hovered button, and shows the pointing cursor only while over a
// button.
void NeverTouchRows::setHovered(qsizetype row)
{
    if (row == m_hovered)
        return;
    if (m_hovered >= 0)
        update(removeButtonRect(m_hovered));
    m_hovered = row;
    if (m_hovered >= 0) {
        update(removeButtonRect(m_hovered));
        setCursor(Qt::PointingHandCursor);
    } else {
        unsetCursor();
    }
}

void NeverTouchRows::mousePressEvent(QMouseEvent* event)
{
    // Presses away from a button, or with another mouse button, are ignored so they reach the
    // parent.
    const qsizetype row = event->button() == Qt::LeftButton ? buttonAt(event->position().toPoint()) : -1;
    if (row < 0) {
        event->ignore();
        return;
    }
    // A press only marks the row; the removal waits for the release.
    m_pressed = row;
    setHovered(row);
    update(removeButtonRect(row));
}

void NeverTouchRows::mouseMoveEvent(QMouseEvent* event)
{
    setHovered(buttonAt(event->position().toPoint()));
    // Moves with no press pending pass on to the parent.
    if (m_pressed < 0)
        event->ignore();
}

void NeverTouchRows::mouseReleaseEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton || m_pressed < 0) {
        event->ignore();
        return;
    }
    // The pending press is cleared whatever happens next, so a release off the button removes
    // nothing.
    const qsizetype pressed = std::exchange(m_pressed, -1);
    update(removeButtonRect(pressed));
    // Released on the button it was pressed on, as with any button.
    if (buttonAt(event->position().toPoint()) == pressed)
        press(pressed);
}

void NeverTouchRows::leaveEvent(QEvent* event)
{
    setHovered(-1);
    QWidget::leaveEvent(event);
}

void NeverTouchRows::keyPressEvent(QKeyEvent* event)
{
    // With no entries there is no button to press, so keys go to QWidget.
    if (m_entries.isEmpty()) {
        QWidget::keyPressEvent(event);
        return;
    }
    // The keypad modifier is masked out so the keypad's Enter counts as plain Enter.
    const Qt::KeyboardModifiers modifiers = event->modifiers() & ~Qt::KeypadModifier;
    if (event->key() == Qt::Key_Space && modifiers == Qt::NoModifier) {
        // Pressed as the key goes up, as a button is.
        if (!event->isAutoRepeat()) {
            m_keyDown = true;
            update(removeButtonRect(m_current));
        }
        return;
    }
    if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && modifiers == Qt::NoModifier) {
        // A held key presses once.
        if (!event->isAutoRepeat())
            press(m_current);
        return;
    }
    QWidget::keyPressEvent(event);
}

void NeverTouchRows::keyReleaseEvent(QKeyEvent* event)
{
    // Only a Space that went down here presses; auto-repeat releases are skipped, and
    // focusOutEvent clears m_keyDown so a release after the focus left does nothing.
    if (event->key() == Qt::Key_Space && !event->isAutoRepeat() && m_keyDown) {
        m_keyDown = false;
        update(removeButtonRect(m_current));
        // Checked because m_current can lie past the end of the list.
        if (m_current < m_entries.size())
            press(m_current);
        return;
    }
    QWidget::keyReleaseEvent(event);
}

void NeverTouchRows::focusInEvent(QFocusEvent* event)
{
    // Focus arriving otherwise clamps m_current, since it may lie past the end after the list
    // shrank: 5 in a three-row list becomes 2.
    if (!m_entries.isEmpty()) {
        // Tab comes in at the first button, Shift+Tab at the last; otherwise the focus comes back where
        // it was.
        if (event->reason() == Qt::TabFocusReason)
            m_current = 0;
        else if (event->reason() == Qt::BacktabFocusReason)
            m_current = m_entries.size() - 1;
        else
            m_current = std::clamp<qsizetype>(m_current, 0, m_entries.size() - 1);
        update(removeButtonRect(m_current));
        FocusTracker::reveal(this);
        // Told once Qt has told of the list taking the focus, which it does after this event: the button
        // is what holds it.
        QMetaObject::invokeMethod(this, &NeverTouchRows::tellFocus, Qt::QueuedConnection);
    }
    QWidget::focusInEvent(event);
}

void NeverTouchRows::focusOutEvent(QFocusEvent* event)
{
    // A Space held as the focus leaves must not press on a later release.
    m_keyDown = false;
    if (m_current < m_entries.size())
        update(removeButtonRect(m_current));
    QWidget::focusOutEvent(event);
}

bool NeverTouchRows::focusNextPrevChild(bool next)
{
    // Being disabled, it hands the focus to the nearest stop of its page.
    if (passFocusOnWhileDisabled(this))
        return true;
    // Tab goes from button to button, and on past the list from its last one.
    if (hasFocus() && !m_entries.isEmpty()) {
        // Example: three rows with current 1: Tab moves to 2 and stays in the list; from 2, Tab
        // goes to QWidget and leaves.
        if (next && m_current + 1 < m_entries.size()) {
            setCurrentRow(m_current + 1);
            return true;
        }
        if (!next && m_current > 0) {
            setCurrentRow(m_current - 1);
            return true;
        }
    }
    return QWidget::focusNextPrevChild(next);
}

QVariant NeverTouchRows::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // The part of the list that holds the focus: what the focus scroller and a scroll area that passes
    // the focus on show, rather than the whole list or its middle.
    if (query == Qt::ImCursorRectangle && m_current < m_entries.size())
        return rowRect(m_current);
    return QWidget::inputMethodQuery(query);
}

void NeverTouchRows::press(qsizetype row)
{
    // removeRequested is emitted only here: mouse release, Return or Enter, Space release and the
    // accessible action all end in this call, which checks the row because callers can pass a
    // current row past the end.
    if (row >= 0 && row < m_entries.size() && isEnabled())
        emit removeRequested(m_entries.at(row));
}

} // namespace quillar
