/*
 * Creates the scroll area with the header's settings, owned by `parent`; no content widget is set
 * here.
 */
#include "ui/components/PageScrollArea.h"

#include <QScrollArea>

namespace quillar {

QScrollArea* pageScrollArea(QWidget* parent)
{
    auto* scroll = new QScrollArea(parent);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setFocusPolicy(Qt::NoFocus);
    return scroll;
}

} // namespace quillar
