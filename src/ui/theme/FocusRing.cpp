#include "ui/theme/FocusRing.h"

#include <algorithm>

#include <QAbstractScrollArea>
#include <QApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QWidget>

#include "ui/theme/Theme.h"

namespace quillar::FocusRing {

namespace {

Input g_lastInput = Input::Pointer;

// Notes every key and every press of a pointer button, whichever window it goes to.
class InputFollower : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override
    {
        switch (event->type()) {
        case QEvent::KeyPress:
            // A modifier alone is the start of a shortcut or of a click with a modifier, not a move.
            if (!isModifier(static_cast<QKeyEvent*>(event)->key()))
                noteInput(Input::Keyboard);
            break;
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonDblClick:
        case QEvent::TabletPress:
        case QEvent::TouchBegin:
            noteInput(Input::Pointer);
            break;
        default:
            break;
        }
        return QObject::eventFilter(watched, event);
    }

private:
    static bool isModifier(int key)
    {
        return key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta || key == Qt::Key_Alt ||
               key == Qt::Key_AltGr || key == Qt::Key_CapsLock;
    }
};

} // namespace

void followInput()
{
    static QPointer<InputFollower> follower;
    if (follower || !qApp)
        return;
    follower = new InputFollower(qApp);
    qApp->installEventFilter(follower);
}

void noteInput(Input input)
{
    if (input == g_lastInput)
        return;
    g_lastInput = input;
    // The ring appears or goes at once, not at the control's next repaint.
    if (QWidget* focused = QApplication::focusWidget()) {
        focused->update();
        if (auto* area = qobject_cast<QAbstractScrollArea*>(focused))
            area->viewport()->update();
    }
}

Input lastInput()
{
    return g_lastInput;
}

bool isShown(const QWidget* widget)
{
    return widget->hasFocus() && widget->isEnabled() && g_lastInput == Input::Keyboard;
}

void paint(QPainter& painter, const QRectF& bounds, qreal radius)
{
    painter.save();
    // Whatever dims or scales the control's own drawing leaves the ring as it is.
    painter.setOpacity(1.0);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setBrush(Qt::NoBrush);
    const auto stroke = [&](const QColor& color, qreal inset, qreal width) {
        const qreal middle = inset + width / 2;
        painter.setPen(QPen(color, width));
        const qreal corner = std::max<qreal>(radius - middle, 0);
        painter.drawRoundedRect(bounds.adjusted(middle, middle, -middle, -middle), corner, corner);
    };
    stroke(Theme::focusRing(), 0, kWidth);
    stroke(Theme::windowBackground(), kWidth, kHalo);
    painter.restore();
}

void paintFor(QPainter& painter, const QWidget* widget, const QRectF& bounds, qreal radius)
{
    if (isShown(widget))
        paint(painter, bounds, radius);
}

} // namespace quillar::FocusRing
