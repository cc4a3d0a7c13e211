#include "ui/components/ConfirmationBox.h"

#include <QLabel>

#include "ui/components/TintedButton.h"
#include "ui/theme/Theme.h"

namespace quillar {

ConfirmationBox::ConfirmationBox(const QString& title, const QString& message, const QString& confirmTitle,
                                 bool irreversible, QWidget* parent)
    : QMessageBox(parent), m_irreversible(irreversible)
{
    setObjectName(QStringLiteral("confirmation"));
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowModality(Qt::WindowModal);
    setIcon(QMessageBox::NoIcon);
    setWindowTitle(title);
    setTextFormat(Qt::PlainText);
    // The title reads as the box's heading, not only in a title bar the platform may not draw.
    setText(title);
    setInformativeText(message);
    if (auto* heading = findChild<QLabel*>(QStringLiteral("qt_msgbox_label")))
        heading->setFont(Theme::font(13, QFont::DemiBold));
    if (auto* body = findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        body->setTextFormat(Qt::PlainText);
        body->setFont(Theme::font(12));
        // The box takes its width from its widest part: the message, at one width in every sheet.
        body->setMinimumWidth(kMessageWidth);
    }

    // An irreversible action is not what Return chooses: its button is quiet and red, "Cancel" is the
    // default. A reversible one is the prominent default.
    using Kind = TintedButton::Kind;
    m_confirm =
        new TintedButton(TintedButton::escaped(confirmTitle), irreversible ? Kind::Bordered : Kind::Prominent,
                         TintedButton::ControlSize::Regular, irreversible ? Theme::elevated() : Theme::accent(), this);
    m_confirm->setObjectName(QStringLiteral("confirm"));
    m_cancel = new TintedButton(tr("Cancel"), irreversible ? Kind::Prominent : Kind::Bordered,
                                TintedButton::ControlSize::Regular, irreversible ? Theme::accent() : QColor(), this);
    m_cancel->setObjectName(QStringLiteral("cancel"));
    addButton(m_confirm, irreversible ? QMessageBox::DestructiveRole : QMessageBox::AcceptRole);
    addButton(m_cancel, QMessageBox::RejectRole);
    setEscapeButton(m_cancel);
    setDefaultButton(irreversible ? m_cancel : m_confirm);
}

bool ConfirmationBox::isConfirmed() const
{
    return clickedButton() == m_confirm;
}

} // namespace quillar
