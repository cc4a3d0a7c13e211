#pragma once

#include <QAbstractButton>
#include <QPushButton>
#include <QString>

class QKeyEvent;

namespace quillar {

// A button's text as it reads: like every push button's, "&&" stands for "&" and a single "&" marks a
// mnemonic.
QString shownButtonText(const QString& text);

// Presses `button` when `event` is Return or Enter (the keypad's too) without other modifiers, as
// Space does, and answers true; false for any other key. A held key presses once: its repeats are
// taken here rather than reach the window (and a dialog's default button).
bool pressOnReturn(QAbstractButton* button, const QKeyEvent* event);

// Qt asks a focused control that is being disabled (a button whose work has started) to pass the focus
// on along its window's chain, which wraps to the window's first control after the last one: the focus
// goes to the nearest stop of the control's page instead, and back once the control is enabled again
// (FocusTracker). True when it went there.
bool passFocusOnWhileDisabled(QWidget* control);

// The base of every button the application draws itself (text, symbol and link buttons, the switch,
// the logotype, the rows that act as one button): once Tab has reached it, Return and Enter press
// it as Space does. Assistive technologies are told what it is (see Accessibility::install).
class PressableButton : public QAbstractButton {
    Q_OBJECT

public:
    explicit PressableButton(QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
};

// A standard push button that Return and Enter press as Space does, also outside a dialog: the
// segments of a picker.
class PressablePushButton : public QPushButton {
    Q_OBJECT

public:
    explicit PressablePushButton(QWidget* parent = nullptr);
    explicit PressablePushButton(const QString& text, QWidget* parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool focusNextPrevChild(bool next) override;
};

} // namespace quillar
