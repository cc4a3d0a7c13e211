#include "ui/settings/SettingsSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/components/Widgets.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

SettingsSection::SettingsSection(const QString& name, int spacing, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QFont font = Theme::font(11, QFont::DemiBold);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    QLabel* label = plainLabel(name, font, Theme::tertiaryText(), this);
    label->setObjectName(QStringLiteral("sectionLabel"));
    column->addWidget(label);

    m_card = new Card(16, this);
    m_column = new QVBoxLayout(m_card);
    m_column->setContentsMargins(0, 0, 0, 0); // the card's own margins hold its padding
    m_column->setSpacing(spacing);
    column->addWidget(m_card);
}

QWidget* SettingsSection::settingRow(const QString& title, const QString& detail, QWidget* control) const
{
    const QString name = control->objectName();
    auto* row = new QWidget(m_card);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // Any height the row has beyond the texts' own goes above and below them, never between.
    texts->addStretch(1);
    QLabel* titleLabel = plainLabel(title, Theme::font(13, QFont::DemiBold), Theme::primaryText(), row);
    texts->addWidget(titleLabel);
    QLabel* detailLabel = wrappingLabel(detail, Theme::font(11), Theme::secondaryText(), row);
    detailLabel->setObjectName(name + QStringLiteral("Detail"));
    texts->addWidget(detailLabel);
    texts->addStretch(1);
    line->addLayout(texts, 1);
    control->setParent(row);
    // The control is what the row's title says: a switch or a picker is named by it (a picker's name
    // on this platform is its choice, so the title also labels it).
    if (control->accessibleName().isEmpty())
        control->setAccessibleName(title);
    titleLabel->setBuddy(control);
    line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

} // namespace quillar
