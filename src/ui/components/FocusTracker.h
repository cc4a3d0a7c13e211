#pragma once

#include <QList>
#include <QObject>
#include <QPointer>

class QWidget;

namespace quillar {

// Where the keyboard focus goes, in every window of the application:
// - the focused control is scrolled fully into view in every scroll area around it, however the focus
//   got there (Tab into a page from outside it, Shift+Tab, a sheet closing, a control placing it);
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
    void windowShown(QWidget* window);
    void windowHidden(QWidget* window);
    void retryWaiting();
    void stopWaiting();

    QPointer<QWidget> m_pressed; // the control the user pressed last, until another key moves on
    QList<Opener> m_openers;
    // A control that could not take the focus back when its window closed, and the stop that holds the
    // focus for it meanwhile.
    QPointer<QWidget> m_waitingControl;
    QPointer<QWidget> m_waitingStop;
};

} // namespace quillar
