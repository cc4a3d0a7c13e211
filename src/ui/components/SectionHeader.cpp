/*
 * Builds a title row. An accent text button that calls the stored action is added only when an
 * action is set.
 */
#include "ui/components/SectionHeader.h"

#include <QHBoxLayout>

#include "ui/components/Widgets.h"
#include "ui/theme/Theme.h"

namespace quillar {

// Delegates with an empty accessible name.
SectionHeader::SectionHeader(const QString& title, Action action, const QString& actionLabel, QWidget* parent)
    : SectionHeader(title, std::move(action), actionLabel, QString(), parent)
{}

SectionHeader::SectionHeader(const QString& title, Action action, const QString& actionLabel, const QString& actionName,
                             QWidget* parent)
    : QWidget(parent), m_action(std::move(action))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    auto* titleLabel = plainLabel(title, Theme::font(15, QFont::DemiBold), Theme::primaryText(), this);
    titleLabel->setObjectName(QStringLiteral("title"));
    row->addWidget(titleLabel);
    row->addStretch(1);
    // An empty std::function leaves m_button null, which actionButton() reports.
    if (m_action) {
        m_button = new TextButton(actionLabel, Theme::font(12, QFont::Medium), Theme::accent(), this);
        m_button->setAccessibleName(actionName);
        // The lambda calls the member copy, which lives as long as the header and its button.
        connect(m_button, &QAbstractButton::clicked, this, [this] { m_action(); });
        row->addWidget(m_button);
    }
}

} // namespace quillar
