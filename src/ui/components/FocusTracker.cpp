#include "ui/components/FocusTracker.h"

#include <algorithm>

#include <QApplication>
#include <QDialog>
#include <QKeyEvent>
#include <QScrollArea>
#include <QScopedValueRollback>
#include <QScrollBar>
#include <QTimer>

#include "ui/components/FocusChain.h"
#include "ui/theme/FocusRing.h"

namespace quillar {

namespace {

// Room kept between a revealed control and the scroll area's edge, when the area has it to spare.
constexpr int kRevealMargin = 8;

// Whether a reveal is scrolling now, as opposed to the user.
bool g_revealing = false;

// The trackers alive, to hear of a control that passed the focus on as it was disabled.
QList<FocusTracker*> g_trackers;

// Windows that hold the focus of their own: sheets, alerts, dialogs and secondary windows, not the
// pop-ups of pickers and menus, nor tooltips.
bool isFocusWindow(const QWidget* widget)
{
    if (!widget->isWindow())
        return false;
    const Qt::WindowType type = widget->windowType();
    return type != Qt::Popup && type != Qt::ToolTip && type != Qt::SplashScreen && type != Qt::Desktop;
}

bool isTabStop(const QWidget* widget)
{
    return FocusChain::isStop(widget);
}

// Whether `widget` can take the focus now, outside `closing`.
bool canTakeFocus(const QWidget* widget, const QWidget* closing)
{
    if (!widget || widget == closing || (closing && closing->isAncestorOf(widget)))
        return false;
    const QWidget* window = widget->window();
    return window->isVisible() && widget->isVisibleTo(window) && widget->isEnabled() &&
           widget->focusPolicy() != Qt::NoFocus;
}

// Moves `bar` as little as brings [start, start + length) inside [shown, shown + span).
void bringInto(QScrollBar* bar, int start, int length, int shown, int span)
{
    const int margin = length + 2 * kRevealMargin <= span ? kRevealMargin : 0;
    start -= margin;
    length += 2 * margin;
    if (start >= shown && start + length <= shown + span)
        return;
    // Too long to show whole: its start shows.
    if (start < shown || length > span)
        bar->setValue(bar->value() + start - shown);
    else
        bar->setValue(bar->value() + start + length - shown - span);
}

// The part of `widget` that holds the focus: the micro focus a control of several stops names, else all
// of it.
QRect focusedPart(QWidget* widget)
{
    if (widget->testAttribute(Qt::WA_InputMethodEnabled))
        return widget->rect();
    const QRect named = widget->inputMethodQuery(Qt::ImCursorRectangle).toRect();
    const QRect unnamed = widget->QWidget::inputMethodQuery(Qt::ImCursorRectangle).toRect();
    return named.isValid() && named != unnamed ? named : widget->rect();
}

// Whether a stop other than `widget` shows in `content` wholly above `top` (in `content`'s coordinates).
bool stopAbove(QWidget* content, const QWidget* widget, int top)
{
    bool found = false;
    FocusChain::walk(content, [&](QWidget* other) {
        if (other != widget && isTabStop(other) && other->isVisibleTo(content) && other->isEnabled() &&
            !other->isAncestorOf(widget) && !widget->isAncestorOf(other) &&
            other->mapTo(content, QPoint(0, other->height())).y() <= top)
            found = true;
        return !found;
    });
    return found;
}

// A control that appears in a part of a window that holds the focus itself, for want of a control
// when it got it (a screen whose switches are still being read), takes the focus.
void takeFocusFromContainer(QWidget* control)
{
    const QWidget* focused = QApplication::focusWidget();
    if (focused && focused->focusPolicy() == Qt::NoFocus && focused->isAncestorOf(control) &&
        canTakeFocus(control, nullptr))
        control->setFocus(Qt::OtherFocusReason);
}

} // namespace

FocusTracker::FocusTracker(QObject* parent) : QObject(parent)
{
    g_trackers.append(this);
    qApp->installEventFilter(this);
    connect(qApp, &QApplication::focusChanged, this, &FocusTracker::focusChanged);
}

FocusTracker::~FocusTracker()
{
    g_trackers.removeOne(this);
    if (QCoreApplication* application = QCoreApplication::instance())
        application->removeEventFilter(this);
}

void FocusTracker::reveal(QWidget* widget)
{
    const QScopedValueRollback revealing(g_revealing, true);
    const QRect part = widget ? focusedPart(widget) : QRect();
    for (QWidget* above = widget ? widget->parentWidget() : nullptr; above; above = above->parentWidget()) {
        auto* area = qobject_cast<QScrollArea*>(above);
        QWidget* content = area ? area->widget() : nullptr;
        if (!content || !content->isAncestorOf(widget))
            continue;
        const QRect target(widget->mapTo(content, part.topLeft()), part.size());
        const QRect shown(-content->pos(), area->viewport()->size());
        // What stands above the first stop of a page (its heading) is read with it, when both fit. A part
        // of a control below its top has the control's own stops above it.
        if (FocusRing::lastInput() == FocusRing::Input::Keyboard && target.bottom() + kRevealMargin < shown.height() &&
            part.top() <= 0 && !stopAbove(content, widget, target.top()))
            area->verticalScrollBar()->setValue(area->verticalScrollBar()->minimum());
        else
            bringInto(area->verticalScrollBar(), target.top(), target.height(), shown.top(), shown.height());
        bringInto(area->horizontalScrollBar(), target.left(), target.width(), shown.left(), shown.width());
        if (above->isWindow())
            break;
    }
}

bool FocusTracker::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::KeyPress: {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Shift || key == Qt::Key_Control || key == Qt::Key_Meta || key == Qt::Key_Alt)
            break;
        stopWaiting();
        // At the keyboard again after scrolling away: the focused control is the one to keep in view.
        if (m_followed.isEmpty())
            follow(QApplication::focusWidget());
        // The keys that press the focused control make it the one that raised whatever opens next;
        // any other key (Tab, an arrow, a shortcut) leaves the focused control to answer for it.
        const bool presses = key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter;
        m_pressed = presses ? QApplication::focusWidget() : nullptr;
        break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        stopWaiting();
        // A click reaches the control itself or a part of it (a label on a card): the control is the
        // nearest one that Tab can reach.
        QWidget* control = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
        while (control && !control->isWindow() && !isTabStop(control))
            control = control->parentWidget();
        if (control && isTabStop(control))
            m_pressed = control;
        break;
    }
    case QEvent::Show:
    case QEvent::Hide: {
        auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
        if (!widget || event->spontaneous())
            break;
        // A view hides the focused control, or a part holding it, in a window that stays: the focus
        // would pass to the next control of the window's chain, wherever that is, before it lands.
        if (event->type() == QEvent::Hide && !widget->isWindow() && widget->window()->isVisible()) {
            QWidget* focused = QApplication::focusWidget();
            if (focused && (focused == widget || widget->isAncestorOf(focused)))
                lost(focused);
        }
        if (widget == m_waitingControl && event->type() == QEvent::Show)
            QTimer::singleShot(0, this, &FocusTracker::retryWaiting);
        // Only while a container holds the focus for want of a control: screens show many controls.
        if (event->type() == QEvent::Show && isTabStop(widget) && QApplication::focusWidget() &&
            QApplication::focusWidget()->focusPolicy() == Qt::NoFocus)
            QTimer::singleShot(0, widget, [widget] { takeFocusFromContainer(widget); });
        if (isFocusWindow(widget)) {
            if (event->type() == QEvent::Show) {
                startFocus(widget);
                windowShown(widget);
            } else {
                windowHidden(widget);
            }
        }
        break;
    }
    case QEvent::ZOrderChange: {
        // Raised while it shows: brought to the front again (a second Ctrl+, with Settings open), which
        // sends no Show.
        auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
        if (widget && isFocusWindow(widget) && widget->isVisible())
            windowShown(widget, true);
        break;
    }
    case QEvent::WindowActivate: {
        auto* widget = watched->isWidgetType() ? static_cast<QWidget*>(watched) : nullptr;
        if (widget && isFocusWindow(widget))
            windowActivated(widget);
        break;
    }
    case QEvent::Move:
    case QEvent::Resize:
        if (!m_followed.isEmpty() && FocusRing::lastInput() == FocusRing::Input::Keyboard)
            followedMoved(watched, event->type());
        break;
    case QEvent::EnabledChange:
        if (watched == m_waitingControl)
            QTimer::singleShot(0, this, &FocusTracker::retryWaiting);
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}

void FocusTracker::focusChanged(QWidget* old, QWidget* now)
{
    if (!now) {
        // The control lost the focus for nothing in its window, which stays active: it was deleted or
        // hidden, or gave the focus up.
        if (old && m_lost.control == old && m_lost.window && QApplication::activeWindow() == m_lost.window &&
            !m_handOverQueued) {
            m_handOverQueued = true;
            // Twice round the event loop: after what the view posted as it rebuilt (controls it made
            // show, their layouts settle), so that the replacement can take the focus.
            QMetaObject::invokeMethod(
                this, [this] { QMetaObject::invokeMethod(this, &FocusTracker::handOver, Qt::QueuedConnection); },
                Qt::QueuedConnection);
        }
        return;
    }
    if (now != m_waitingStop && now != m_waitingControl)
        stopWaiting();
    m_lost = placeOf(now);
    notePlace(m_lost);
    follow(now);
    reveal(now);
    // Once more when the layouts have settled: a screen or section made just now may not have its
    // final geometry yet.
    QTimer::singleShot(0, now, [now] {
        if (now->hasFocus())
            reveal(now);
    });
}

FocusTracker::Place FocusTracker::placeOf(QWidget* control)
{
    Place place;
    place.control = control;
    place.window = control->window();
    place.key = control->property(kKeyProperty).toString();
    QWidget* page = control->window();
    for (QWidget* above = control->parentWidget(); above && !above->isWindow(); above = above->parentWidget()) {
        QWidget* viewport = above->parentWidget();
        const auto* area = qobject_cast<const QScrollArea*>(viewport ? viewport->parentWidget() : nullptr);
        if (area && area->widget() == above) {
            page = above;
            break;
        }
    }
    place.page = page;
    const QList<QWidget*> stops = FocusChain::readingOrder(page);
    const qsizetype at = stops.indexOf(control);
    for (qsizetype i = at - 1; at >= 0 && i >= 0; --i)
        place.before.append(stops[i]);
    for (qsizetype i = at + 1; at >= 0 && i < stops.size(); ++i)
        place.after.append(stops[i]);
    return place;
}

QWidget* FocusTracker::successor(const Place& place, const QWidget* closing)
{
    QWidget* page = place.page;
    if (!page)
        return nullptr;
    // The stops of the page now, in reading order, and where the control stood among them: after the
    // nearest of the stops that came before it and are still there.
    const QList<QWidget*> stops = FocusChain::readingOrder(page);
    const auto takes = [&](const QWidget* stop) { return canTakeFocus(stop, closing); };
    // The control itself, when it shows again (hidden only while its view moved it).
    for (QWidget* stop : stops) {
        if (stop == place.control && takes(stop))
            return stop;
    }
    if (!place.key.isEmpty()) {
        for (QWidget* stop : stops) {
            if (takes(stop) && stop->property(kKeyProperty).toString() == place.key)
                return stop;
        }
    }
    qsizetype at = -1;
    for (const QPointer<QWidget>& before : place.before) {
        if (before && (at = stops.indexOf(before.data())) >= 0)
            break;
    }
    if (at < 0) {
        // None of them is left: right before the nearest of the stops that came after it.
        for (const QPointer<QWidget>& after : place.after) {
            if (after && (at = stops.indexOf(after.data())) >= 0) {
                --at;
                break;
            }
        }
    }
    for (qsizetype i = at + 1; i < stops.size(); ++i) {
        if (takes(stops[i]))
            return stops[i];
    }
    for (qsizetype i = std::min(at, stops.size() - 1); i >= 0; --i) {
        if (takes(stops[i]))
            return stops[i];
    }
    return nullptr;
}

bool FocusTracker::opensOver(const QWidget* window) const
{
    return std::any_of(m_openers.begin(), m_openers.end(), [window](const Opener& o) {
        return o.window && o.window != window && o.window->isVisible() && o.window->windowModality() != Qt::NonModal &&
               o.place.window == window;
    });
}

void FocusTracker::lost(QWidget* focused)
{
    m_lost = placeOf(focused);
    // Given up here, before the window passes it on; it lands once, where handOver() puts it, or in the
    // window opened meanwhile.
    focused->clearFocus();
}

void FocusTracker::handOver()
{
    m_handOverQueued = false;
    QWidget* window = m_lost.window;
    if (QApplication::focusWidget() || !window || QApplication::activeWindow() != window || opensOver(window))
        return;
    QWidget* target = successor(m_lost, nullptr);
    // With no control to take it yet, the page holds it; its first control takes it when it shows.
    if (!target && m_lost.page && m_lost.page->isVisible())
        target = m_lost.page;
    if (target)
        target->setFocus(Qt::OtherFocusReason);
}

void FocusTracker::follow(QWidget* focused)
{
    m_followed.clear();
    for (QWidget* widget = focused; widget && !widget->isWindow(); widget = widget->parentWidget()) {
        m_followed.append(widget);
        QWidget* viewport = widget->parentWidget();
        const auto* area = qobject_cast<const QScrollArea*>(viewport ? viewport->parentWidget() : nullptr);
        if (area && area->widget() == widget)
            return;
    }
    m_followed.clear();
}

void FocusTracker::followedMoved(const QObject* watched, QEvent::Type type)
{
    for (qsizetype i = 0; i < m_followed.size(); ++i) {
        if (m_followed[i] != watched)
            continue;
        // The content moving in its scroll area is the page scrolling. Unless this scrolled it, the
        // user did, and the page stays where the user put it, until the next key.
        if (type == QEvent::Move && i + 1 == m_followed.size()) {
            if (!g_revealing)
                m_followed.clear();
            return;
        }
        revealFollowedSoon();
        return;
    }
}

void FocusTracker::revealFollowedSoon()
{
    if (m_revealQueued)
        return;
    m_revealQueued = true;
    // Once the layouts have settled, each in turn.
    QTimer::singleShot(0, this, [this] {
        m_revealQueued = false;
        QWidget* focused = m_followed.isEmpty() ? nullptr : m_followed.first().data();
        if (focused && focused->hasFocus() && FocusRing::lastInput() == FocusRing::Input::Keyboard)
            reveal(focused);
    });
}

const FocusTracker::Place* FocusTracker::placeIn(const QWidget* window) const
{
    for (const Place& place : m_windowPlaces) {
        if (place.window == window)
            return &place;
    }
    return nullptr;
}

void FocusTracker::notePlace(const Place& place)
{
    m_windowPlaces.erase(std::remove_if(m_windowPlaces.begin(), m_windowPlaces.end(),
                                        [&place](const Place& p) { return !p.window || p.window == place.window; }),
                         m_windowPlaces.end());
    if (place.window)
        m_windowPlaces.append(place);
}

void FocusTracker::windowActivated(QWidget* window)
{
    // Qt gives the focus back to the window's focus widget; with that gone or hidden, it would take the
    // first control of the window's chain. What took the control's place while the window was behind
    // another is chosen here, before Qt looks.
    const QWidget* focused = window->focusWidget();
    if ((focused && focused->isVisible() && focused->isEnabled()) || opensOver(window))
        return;
    const Place* place = placeIn(window);
    if (!place)
        return;
    QWidget* target = successor(*place, nullptr);
    if (!target && place->page && place->page->isVisible())
        target = place->page;
    if (target)
        target->setFocus(Qt::ActiveWindowFocusReason);
}

void FocusTracker::startFocus(QWidget* window)
{
    // Sheets, alerts and dialogs place their own focus (a default button, a phase's first control).
    if (qobject_cast<QDialog*>(window) || window->focusWidget())
        return;
    QWidget* first = nullptr;
    FocusChain::walk(window, [&](QWidget* widget) {
        if (isTabStop(widget) && widget->isVisibleTo(window) && widget->isEnabled() &&
            !widget->property(kOpensWindowProperty).toBool())
            first = widget;
        return !first;
    });
    // Not yet active: this is what the window gives the focus to when it becomes active.
    if (first)
        first->setFocus(Qt::OtherFocusReason);
}

bool FocusTracker::passFocusOnFromDisabled(QWidget* control)
{
    if (control->window()->focusWidget() != control)
        return false;
    QWidget* stop = successor(placeOf(control), nullptr);
    if (!stop)
        return false;
    stop->setFocus(Qt::OtherFocusReason);
    for (FocusTracker* tracker : std::as_const(g_trackers))
        tracker->waitFor(control, stop);
    return true;
}

void FocusTracker::waitFor(QWidget* control, QWidget* stop)
{
    m_waitingControl = control;
    m_waitingStop = stop;
}

void FocusTracker::windowShown(QWidget* window, bool again)
{
    const auto outside = [window](QWidget* widget) {
        return widget && widget->window() != window && widget->window()->isVisible();
    };
    QWidget* control = nullptr;
    if (outside(m_pressed))
        control = m_pressed;
    else if (outside(QApplication::focusWidget()))
        control = QApplication::focusWidget();
    else if (QWidget* parent = window->parentWidget(); parent && outside(parent->window()->focusWidget()))
        control = parent->window()->focusWidget();

    const bool recorded =
        std::any_of(m_openers.begin(), m_openers.end(), [window](const Opener& o) { return o.window == window; });
    if (again && (!control || !recorded))
        return;
    m_openers.erase(std::remove_if(m_openers.begin(), m_openers.end(),
                                   [window](const Opener& o) { return !o.window || o.window == window; }),
                    m_openers.end());
    if (!control)
        return;
    m_openers.append(Opener{window, control, placeOf(control)});
}

void FocusTracker::windowHidden(QWidget* window)
{
    const auto found =
        std::find_if(m_openers.begin(), m_openers.end(), [window](const Opener& o) { return o.window == window; });
    if (found == m_openers.end())
        return;
    const Opener opener = *found;
    m_openers.erase(found);

    // The control, else the one made for the same thing, else the nearest stop of its page.
    QWidget* target = canTakeFocus(opener.control, window) ? opener.control.data() : successor(opener.place, window);
    stopWaiting();
    if (opener.control && target != opener.control) {
        m_waitingControl = opener.control;
        m_waitingStop = target;
    }
    if (!target)
        return;
    const bool wasActive = !QApplication::activeWindow() || QApplication::activeWindow() == window;
    target->setFocus(Qt::OtherFocusReason);
    // Its window may not be active yet: what it gets back when it is.
    notePlace(placeOf(target));
    // Closing the active window hands the keyboard back to the window the focus returns to.
    if (wasActive && !target->isActiveWindow())
        target->activateWindow();
}

void FocusTracker::retryWaiting()
{
    if (!m_waitingControl || !canTakeFocus(m_waitingControl, nullptr))
        return;
    QWidget* focused = m_waitingControl->window()->focusWidget();
    if (focused != m_waitingStop && focused != nullptr)
        return;
    QWidget* control = m_waitingControl;
    stopWaiting();
    control->setFocus(Qt::OtherFocusReason);
}

void FocusTracker::stopWaiting()
{
    m_waitingControl = nullptr;
    m_waitingStop = nullptr;
}

} // namespace quillar
