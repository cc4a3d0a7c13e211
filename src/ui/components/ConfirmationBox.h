#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include "ui/components/TintedButton.h"

namespace quillar {

// The confirmation before a run or a removal: a window-modal box headed by what is about to happen,
// the message below it at one width for every sheet (wide enough that a message of two lines stays
// two lines), a confirming button and "Cancel". Return presses the focused button. Untouched, the
// focus is on the default: "Cancel" for an irreversible action, so Return alone never confirms it,
// and the confirming button for a reversible one. Escape always cancels. Opened with open() and
// answered through finished; deletes itself when closed.
class ConfirmationBox : public QMessageBox {
    Q_OBJECT

public:
    // The width of the message; the box is as wide as the message plus its margins.
    static constexpr int kMessageWidth = 440;

    ConfirmationBox(const QString& title, const QString& message, const QString& confirmTitle, bool irreversible,
                    QWidget* parent);

    // "confirm" and "cancel" by object name.
    TintedButton* confirmButton() const { return m_confirm; }
    TintedButton* cancelButton() const { return m_cancel; }
    bool isIrreversible() const { return m_irreversible; }
    // Whether the box was closed by its confirming button.
    bool isConfirmed() const;

private:
    TintedButton* m_confirm;
    TintedButton* m_cancel;
    bool m_irreversible;
};

} // namespace quillar
