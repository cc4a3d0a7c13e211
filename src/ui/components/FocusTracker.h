#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

class QWidget;

namespace quillar {

// Where the keyboard focus goes, in every window of the application:
// - the focused control is scrolled fully into view in every scroll area around it, however the focus
//   got there (Tab into a page from outside it, Shift+Tab, a sheet closing, a control placing it), and
//   again when the page's layout moves it (a row added above it) while the user is at the keyboard;
//   once the user scrolls the page, it stays where the user put it until the next key;
// - a sheet, alert or window that closes, by whichever of its ways, gives the focus back to the control
//   that opened it: the one last pressed (by key or pointer) or else the focused one. When that control
//   is gone or hidden or disabled, the next stop after it takes the focus, and the control gets it back
//   once it can take it again, unless the user has moved on meanwhile;
// - a focused control that a view deletes or hides (a list built anew) hands the focus to the control
//   made to replace it (the one whose kKeyProperty names the same thing), else to the nearest stop of
//   its page in reading order: the next one, else the one before. It never falls to nothing, nor
//   outside the page (the innermost scroll area's content around the control, else its window). While
//   a window opened from it is on its way, the focus waits for that window rather than stopping at
//   another control on the way. A control that opened a window and is gone when the window closes
//   hands the focus on the same way;
// - a page's first control, focused, shows what stands above it (the page's heading) with it;
// - a part of a window that holds the focus itself for want of a control (a page whose controls are
//   still on their way) hands it to the first control that appears in it.
class FocusTracker : public QObject {
    Q_OBJECT

public:
    explicit FocusTracker(QObject* parent = nullptr);
    ~FocusTracker() override;

    // The property naming what a control stands for (a recommendation's id, a task's id): a control
    // made anew for the same thing takes the focus from a deleted one.
    static constexpr const char* kKeyProperty = "focusKey";

    // Scrolls each scroll area around `widget`, innermost first, as little as shows all of it; to the
    // top of the area when no stop stands above `widget` there and both fit.
    static void reveal(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Where a control stood: what takes its place if it goes.
    struct Place {
        const QWidget* control = nullptr; // only to recognise it, it may be gone
        QPointer<QWidget> window;
        QPointer<QWidget> page; // the content of the innermost scroll area around it, else its window
        // The page's other stops in reading order, nearest first: those before it, those after it.
        QList<QPointer<QWidget>> before;
        QList<QPointer<QWidget>> after;
        QString key; // its kKeyProperty
    };
    struct Opener {
        QPointer<QWidget> window;  // the window opened
        QPointer<QWidget> control; // the control that opened it
        Place place;               // where the control stood
    };

    static Place placeOf(QWidget* control);
    // The control that stands for `place` now: the one made for the same key, else the nearest stop of
    // its page in reading order. None when the page has no stop to take the focus.
    static QWidget* successor(const Place& place, const QWidget* closing);
    // Whether a window opened from `window` shows (or is being shown): the focus is on its way there.
    bool opensOver(const QWidget* window) const;
    void lost(QWidget* focused);
    void handOver();

    void focusChanged(QWidget* old, QWidget* now);
    void follow(QWidget* focused);
    void followedMoved(const QObject* watched, QEvent::Type type);
    void revealFollowedSoon();
    void windowShown(QWidget* window);
    void windowHidden(QWidget* window);
    void retryWaiting();
    void stopWaiting();

    QPointer<QWidget> m_pressed; // the control the user pressed last, until another key moves on
    // The focused control and its parents inside the content of its innermost scroll area, then that
    // content itself: when one of them moves or resizes, the layout has moved the control. None when
    // no scroll area holds it, or once the user has scrolled it away.
    QList<QPointer<QWidget>> m_followed;
    bool m_revealQueued = false;
    QList<Opener> m_openers;
    // Where the focused control stood as it lost the focus, while a handover is due.
    Place m_lost;
    bool m_handOverQueued = false;
    // A control that could not take the focus back when its window closed, and the stop that holds the
    // focus for it meanwhile.
    QPointer<QWidget> m_waitingControl;
    QPointer<QWidget> m_waitingStop;
};

} // namespace quillar
