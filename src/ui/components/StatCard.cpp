/*
 * Lays out a stat card as a column: an icon tile alone on its row, then the value in a large
 * rounded font above its smaller title. The labels carry the object names "value" and "title", and
 * both strings are kept for the accessors.
 */
#include "ui/components/StatCard.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

#include "ui/components/Widgets.h"
#include "ui/theme/Theme.h"

namespace quillar {

StatCard::StatCard(const QString& title, const QString& value, const QString& icon, const QColor& color,
                   QWidget* parent)
    : Card(14, parent), m_title(title), m_value(value)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0); // the card's own margins hold its padding
    column->setSpacing(12);

    auto* iconRow = new QHBoxLayout;
    iconRow->addWidget(new IconTile(icon, color, 28, 7, 13, 0.12, this));
    // The stretch keeps the tile at the leading edge rather than spread across the row.
    iconRow->addStretch(1);
    column->addLayout(iconRow);

    auto* figures = new QVBoxLayout;
    figures->setSpacing(3);
    auto* valueLabel =
        plainLabel(value, Theme::font(22, QFont::Bold, Theme::FontDesign::Rounded), Theme::primaryText(), this);
    valueLabel->setObjectName(QStringLiteral("value"));
    auto* titleLabel = plainLabel(title, Theme::font(11, QFont::Medium), Theme::secondaryText(), this);
    titleLabel->setObjectName(QStringLiteral("title"));
    figures->addWidget(valueLabel);
    figures->addWidget(titleLabel);
    column->addLayout(figures);
}

} // namespace quillar
