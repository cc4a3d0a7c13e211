#include "ui/components/FocusChain.h"

#include <algorithm>

#include <QWidget>

namespace quillar::FocusChain {

QList<QWidget*> stops(const QList<QWidget*>& sections)
{
    QList<QWidget*> found;
    for (QWidget* section : sections) {
        if (!section)
            continue;
        // Depth first, each widget's children in the order they were added.
        for (QWidget* widget : section->findChildren<QWidget*>()) {
            if ((widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && !widget->focusProxy())
                found.append(widget);
        }
    }
    return found;
}

void chain(const QList<QWidget*>& stops)
{
    for (qsizetype i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops.at(i - 1), stops.at(i));
}

void insertBefore(const QList<QWidget*>& stops, QWidget* next)
{
    if (stops.isEmpty() || !next)
        return;
    // The stop Tab reaches `next` from now; the stops placed here do not count.
    QWidget* before = next->previousInFocusChain();
    while (before != next && ((before->focusPolicy() & Qt::TabFocus) != Qt::TabFocus || stops.contains(before)))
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
    // The window's widgets in the order they were made: the sections were placed in reading order
    // when the page was built, whatever was made in them later.
    const QList<QWidget*> made = window->findChildren<QWidget*>();
    qsizetype earliest = made.size();
    for (QWidget* section : sections) {
        if (const qsizetype at = made.indexOf(section); at >= 0)
            earliest = std::min(earliest, at);
    }
    for (qsizetype i = earliest - 1; i >= 0; --i) {
        QWidget* widget = made.at(i);
        if (widget->window() == window && (widget->focusPolicy() & Qt::TabFocus) == Qt::TabFocus &&
            !widget->focusProxy() && !own.contains(widget)) {
            chain(QList<QWidget*>{widget} + own);
            return;
        }
    }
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

} // namespace quillar::FocusChain
