#include "ui/components/ElidedLabelRow.h"

#include <QGuiApplication>

namespace quillar {

void ElidedLabelRow::addLabel(ElidedLabel* label, Qt::Alignment alignment)
{
    m_label = label;
    addWidget(label, 0, alignment);
}

void ElidedLabelRow::setGeometry(const QRect& rect)
{
    QHBoxLayout::setGeometry(rect);
    if (!m_label || m_label->isHidden())
        return;
    // The lines are the same at the snug width, and so is the label's height.
    const QRect given = m_label->geometry();
    const int slack = given.width() - m_label->snugWidth(given.width());
    if (slack <= 0)
        return;
    const bool rightToLeft = parentWidget() ? parentWidget()->isRightToLeft() : QGuiApplication::isRightToLeft();
    m_label->setGeometry(rightToLeft ? given.adjusted(slack, 0, 0, 0) : given.adjusted(0, 0, -slack, 0));
    // What follows the label moves up to its text.
    const int shift = rightToLeft ? slack : -slack;
    bool following = false;
    for (int i = 0; i < count(); ++i) {
        QLayoutItem* item = itemAt(i);
        if (item->widget() == m_label) {
            following = true;
        } else if (following) {
            if (QWidget* widget = item->widget())
                widget->move(widget->x() + shift, widget->y());
            else
                item->setGeometry(item->geometry().translated(shift, 0));
        }
    }
}

} // namespace quillar
