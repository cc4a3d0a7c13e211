#pragma once

#include <cstdlib>

#include <QAbstractScrollArea>
#include <QImage>
#include <QString>
#include <QWidget>

#include "ui/theme/Theme.h"

namespace quillar::test {

// The pixels of `image` near the focus ring's colour.
inline int ringPixels(const QImage& image)
{
    const QColor ring = Theme::focusRing();
    int count = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - ring.red()) + std::abs(c.green() - ring.green()) +
                    std::abs(c.blue() - ring.blue()) <=
                36)
                ++count;
        }
    }
    return count;
}

// What cuts `widget` off from sight: the viewport of a scroll area around it or its window that does
// not hold all of it. Empty when the whole widget shows.
inline QString whatHides(const QWidget* widget)
{
    for (const QWidget* above = widget->parentWidget(); above; above = above->parentWidget()) {
        const auto* area = qobject_cast<const QAbstractScrollArea*>(above->parentWidget());
        const bool clips = above->isWindow() || (area && area->viewport() == above);
        if (!clips)
            continue;
        const QRect bounds(widget->mapTo(above, QPoint(0, 0)), widget->size());
        if (!above->rect().contains(bounds)) {
            const QWidget* named = above->isWindow() ? above : area;
            return QStringLiteral("%1 %2 shows %3,%4 %5x%6 of it at %7,%8 %9x%10")
                .arg(QString::fromUtf8(named->metaObject()->className()), named->objectName())
                .arg(above->rect().x())
                .arg(above->rect().y())
                .arg(above->width())
                .arg(above->height())
                .arg(bounds.x())
                .arg(bounds.y())
                .arg(bounds.width())
                .arg(bounds.height());
        }
        if (above->isWindow())
            break;
    }
    return QString();
}

} // namespace quillar::test
