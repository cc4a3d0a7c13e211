#pragma once

#include <QEvent>
#include <QList>
#include <QObject>
#include <QPointer>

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
// - a part of a window that holds the focus itself for want of a control (a page whose controls are
//   still on their way) hands it to the first control that appears in it.
class FocusTracker : public QObject {
    Q_OBJECT

public:
    explicit FocusTracker(QObject* parent = nullptr);
    ~FocusTracker() override;

    // Scrolls each scroll area around `widget`, innermost first, as little as shows all of it.
    static void reveal(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Opener {
        QPointer<QWidget> window;            // the window opened
        QPointer<QWidget> control;           // the control that opened it
        QList<QPointer<QWidget>> successors; // the stops after the control in its window's Tab chain
    };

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
    // A control that could not take the focus back when its window closed, and the stop that holds the
    // focus for it meanwhile.
    QPointer<QWidget> m_waitingControl;
    QPointer<QWidget> m_waitingStop;
};

} // namespace quillar
