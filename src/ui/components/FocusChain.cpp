#include "ui/components/FocusChain.h"

#include <algorithm>

#include <QBoxLayout>
#include <QGridLayout>
#include <QLayout>
#include <QSet>
#include <QSplitter>
#include <QTimer>
#include <QWidget>

namespace quillar::FocusChain {

namespace {

// The widgets `layout` places, in the order they are drawn.
void appendLaidOut(const QLayout* layout, QList<QWidget*>& out)
{
    QList<QLayoutItem*> items;
    for (int i = 0; i < layout->count(); ++i)
        items.append(layout->itemAt(i));
    if (const auto* grid = qobject_cast<const QGridLayout*>(layout)) {
        const auto cell = [grid](const QLayoutItem* item) {
            int row = 0, column = 0, rows = 0, columns = 0;
            grid->getItemPosition(grid->indexOf(item), &row, &column, &rows, &columns);
            return std::pair(row, column);
        };
        std::stable_sort(items.begin(), items.end(),
                         [&](const QLayoutItem* a, const QLayoutItem* b) { return cell(a) < cell(b); });
    } else if (const auto* box = qobject_cast<const QBoxLayout*>(layout)) {
        if (box->direction() == QBoxLayout::RightToLeft || box->direction() == QBoxLayout::BottomToTop)
            std::reverse(items.begin(), items.end());
    }
    for (QLayoutItem* item : items) {
        if (QWidget* widget = item->widget())
            out.append(widget);
        else if (const QLayout* inner = item->layout())
            appendLaidOut(inner, out);
    }
}

// `parent`'s child widgets (windows aside) in the order they are drawn.
QList<QWidget*> drawnChildren(QWidget* parent)
{
    QList<QWidget*> children;
    for (QObject* child : parent->children()) {
        if (child->isWidgetType() && !static_cast<QWidget*>(child)->isWindow())
            children.append(static_cast<QWidget*>(child));
    }
    // Most widgets of a page hold none: a walk of the page stays a pass over its widgets.
    if (children.size() < 2)
        return children;
    QList<QWidget*> placed;
    if (const auto* splitter = qobject_cast<const QSplitter*>(parent)) {
        for (int i = 0; i < splitter->count(); ++i)
            placed.append(splitter->widget(i));
    } else if (const QLayout* layout = parent->layout()) {
        appendLaidOut(layout, placed);
    }
    const QSet<QWidget*> own(children.begin(), children.end());
    QSet<QWidget*> taken;
    QList<QWidget*> ordered;
    for (QWidget* widget : placed) {
        if (own.contains(widget) && !taken.contains(widget)) {
            ordered.append(widget);
            taken.insert(widget);
        }
    }
    // What no layout places, by where it stands.
    QList<QWidget*> rest;
    for (QWidget* child : children) {
        if (!taken.contains(child))
            rest.append(child);
    }
    std::stable_sort(rest.begin(), rest.end(), [](const QWidget* a, const QWidget* b) {
        return std::pair(a->y(), a->x()) < std::pair(b->y(), b->x());
    });
    return ordered + rest;
}

bool walkFrom(QWidget* parent, const std::function<bool(QWidget*)>& visit)
{
    for (QWidget* child : drawnChildren(parent)) {
        if (!visit(child) || !walkFrom(child, visit))
            return false;
    }
    return true;
}

} // namespace

bool isStop(const QWidget* widget)
{
    return (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy();
}

void walk(QWidget* root, const std::function<bool(QWidget*)>& visit)
{
    if (root)
        walkFrom(root, visit);
}

QList<QWidget*> readingOrder(QWidget* root)
{
    QList<QWidget*> found;
    walk(root, [&found](QWidget* widget) {
        if (isStop(widget))
            found.append(widget);
        return true;
    });
    return found;
}

QList<QWidget*> stops(const QList<QWidget*>& sections)
{
    QList<QWidget*> found;
    for (QWidget* section : sections)
        found += readingOrder(section);
    return found;
}

void chain(const QList<QWidget*>& stops)
{
    // Each stop is moved right after the first, the last one first. To take a stop out of the chain, Qt
    // walks back from it over the widgets that take no focus; moved last first, each stop leaves the
    // widgets before it as they were, and the walk is as short as the gap in front of it. Moved first
    // first, the widgets each one leaves behind pile up in front of the next one, and a list of rows
    // (each with a label before its control) costs the square of its length.
    for (qsizetype i = stops.size() - 1; i >= 1; --i)
        QWidget::setTabOrder(stops.first(), stops.at(i));
}

void insertBefore(const QList<QWidget*>& stops, QWidget* next)
{
    if (stops.isEmpty() || !next)
        return;
    // The stop Tab reaches `next` from now; the stops placed here do not count.
    const QSet<QWidget*> placed(stops.begin(), stops.end());
    QWidget* before = next->previousInFocusChain();
    while (before != next && ((before->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || placed.contains(before)))
        before = before->previousInFocusChain();
    if (before == next) {
        chain(stops + QList<QWidget*>{next});
        return;
    }
    chain(QList<QWidget*>{before} + stops);
}

void restore(const QList<QWidget*>& sections)
{
    const QList<QWidget*> own = stops(sections);
    if (own.isEmpty())
        return;
    QWidget* window = own.first()->window();
    // The window's stops in reading order, around the sections.
    QWidget* before = nullptr;
    QWidget* after = nullptr;
    bool reached = false;
    const auto inSections = [&sections](const QWidget* widget) {
        return std::any_of(sections.begin(), sections.end(),
                           [widget](const QWidget* s) { return s && (s == widget || s->isAncestorOf(widget)); });
    };
    walk(window, [&](QWidget* widget) {
        if (inSections(widget)) {
            reached = true;
            return true;
        }
        if (!isStop(widget) || own.contains(widget))
            return true;
        if (!reached) {
            before = widget;
            return true;
        }
        after = widget;
        return false;
    });
    if (before)
        chain(QList<QWidget*>{before} + own);
    else if (after)
        insertBefore(own, after);
    else
        chain(own);
}

bool focusFirst(const QList<QWidget*>& stops, const QWidget* within)
{
    for (QWidget* stop : stops) {
        if (stop->isVisibleTo(within) && stop->isEnabled()) {
            stop->setFocus(Qt::OtherFocusReason);
            return true;
        }
    }
    return false;
}

QTimer* settleTimer(QObject* owner, const std::function<void()>& settled)
{
    auto* timer = new QTimer(owner);
    timer->setObjectName(QStringLiteral("focusSettle"));
    timer->setSingleShot(true);
    timer->setInterval(kSettleMs);
    QObject::connect(timer, &QTimer::timeout, owner, settled);
    return timer;
}

} // namespace quillar::FocusChain
