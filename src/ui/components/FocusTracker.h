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
//   hands the focus on the same way. The same holds in a window in the background: the control is its
//   window's focus widget, and when the window becomes active again the focus is on its replacement or
//   the nearest stop of its page, not on the window's first control;
// - a focused control disabled while it works (a button that starts something) hands the focus to the
//   nearest stop of its page, and takes it back once enabled again unless the user has moved on;
// - a window starts with the focus on its first control in reading order that opens no other window
//   (see kOpensWindowProperty), unless the window chose one itself;
// - a window brought to the front again, already shown, notes the control it was brought from as the
//   one to give the focus back to;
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
    // The property, true, of a control that opens another window (the logotype opens About): a window
    // does not start with the focus on it.
    static constexpr const char* kOpensWindowProperty = "opensWindow";

    // Scrolls each scroll area around `widget`, innermost first, as little as shows all of it; to the
    // top of the area when no stop stands above it there and both fit. A control that holds several
    // stops of its own (the rows of a long list drawn by one widget) names the part that holds the focus
    // as its micro focus (Qt::ImCursorRectangle, which Qt's scroll areas read too): that part is what is
    // shown. A text field's micro focus is its cursor; the field shows whole.
    static void reveal(QWidget* widget);

    // For a control that is being disabled while it holds its window's focus (Qt asks it to pass the
    // focus on along the window's chain, which wraps to the window's first control): gives the focus to
    // the nearest stop of its page instead, to come back to the control once it is enabled again. False
    // when its page has no stop to take it.
    static bool passFocusOnFromDisabled(QWidget* control);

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

    // Where `window`'s focus widget stood when it was last noted; none when not noted.
    const Place* placeIn(const QWidget* window) const;
    void notePlace(const Place& place);
    void windowActivated(QWidget* window);
    void startFocus(QWidget* window);
    void waitFor(QWidget* control, QWidget* stop);

    void focusChanged(QWidget* old, QWidget* now);
    void follow(QWidget* focused);
    void followedMoved(const QObject* watched, QEvent::Type type);
    void revealFollowedSoon();
    // Notes the control `window` is opened, or brought to the front, from. Brought to the front again
    // from nothing outside it (a key of its own), it keeps the opener it had.
    void windowShown(QWidget* window, bool again = false);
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
    // Where each window's focus widget stood when the focus was last in that window (set from there or
    // handed back to it): what takes its place when the window becomes active again and it is gone.
    QList<Place> m_windowPlaces;
    // A control that could not take the focus back when its window closed, and the stop that holds the
    // focus for it meanwhile.
    QPointer<QWidget> m_waitingControl;
    QPointer<QWidget> m_waitingStop;
};

} // namespace quillar
