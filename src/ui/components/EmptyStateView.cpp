/*
 * Builds the placeholder for an empty list as one padded, centred column of a faint symbol, a
 * title and a wrapping subtitle.
 */
#include "ui/components/EmptyStateView.h"

#include <QVBoxLayout>

#include "ui/components/Widgets.h"
#include "ui/theme/Theme.h"

namespace quillar {

EmptyStateView::EmptyStateView(const QString& icon, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(40, 40, 40, 40);
    column->setSpacing(12);
    // The symbol and the title are centred at their own width, while the subtitle takes the full
    // column width.
    column->addWidget(new SymbolView(icon, 36, Theme::withOpacity(Theme::tertiaryText(), 0.4), this), 0,
                      Qt::AlignHCenter);
    auto* titleLabel = plainLabel(title, Theme::font(14, QFont::Medium), Theme::secondaryText(), this);
    titleLabel->setObjectName(QStringLiteral("title"));
    column->addWidget(titleLabel, 0, Qt::AlignHCenter);
    auto* subtitleLabel = plainLabel(subtitle, Theme::font(12), Theme::tertiaryText(), this);
    subtitleLabel->setObjectName(QStringLiteral("subtitle"));
    // Given the whole width, a long subtitle wraps inside the 40-pixel margins instead of widening
    // the view, and its lines are centred.
    subtitleLabel->setWordWrap(true);
    subtitleLabel->setAlignment(Qt::AlignHCenter);
    column->addWidget(subtitleLabel);
}

} // namespace quillar
