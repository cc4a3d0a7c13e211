#include "ui/components/FocusChain.h"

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
