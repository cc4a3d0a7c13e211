/*
 * Draws a risk level as a capsule badge. look() maps each risk to a symbol name, a label and a
 * theme colour. sizeHint() and paintEvent() both lay out from that mapping and the same padding
 * constants, so the painted content fits the size the widget asks for.
 */
#include "ui/components/ImpactBadge.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {
// Pixel layout shared by sizeHint() and paintEvent(): the symbol square, the gap before the label,
// and the horizontal and vertical padding.
constexpr int kSymbolSize = 8;
constexpr int kSpacing = 3;
constexpr int kPadH = 7;
constexpr int kPadV = 3;

QFont labelFont()
{
    return Theme::font(10, QFont::DemiBold);
}
} // namespace

ImpactBadge::Look ImpactBadge::look(RiskLevel risk)
{
    switch (risk) {
    case RiskLevel::Safe:
        return {QStringLiteral("checkmark.shield.fill"), rawValue(risk), Theme::safe()};
    case RiskLevel::Moderate:
        return {QStringLiteral("exclamationmark.shield.fill"), rawValue(risk), Theme::caution()};
    case RiskLevel::Elevated:
        // Elevated breaks to the return below the switch, so a value no case matches also gets the
        // elevated look and label.
        break;
    }
    return {QStringLiteral("xmark.shield.fill"), rawValue(RiskLevel::Elevated), Theme::elevated()};
}

ImpactBadge::ImpactBadge(RiskLevel risk, QWidget* parent) : QWidget(parent), m_risk(risk)
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setToolTip(look(risk).label);
}

QSize ImpactBadge::sizeHint() const
{
    const QFontMetrics metrics(labelFont());
    // Width is 7 + 8 + 3 + label advance + 7: a 40 px label gives 65.
    const int width = kPadH + kSymbolSize + kSpacing + metrics.horizontalAdvance(look(m_risk).label) + kPadH;
    // Height is 3 + the taller of font height and symbol + 3: a 13 px font height gives 19.
    const int height = kPadV + qMax(metrics.height(), kSymbolSize) + kPadV;
    return QSize(width, height);
}

void ImpactBadge::paintEvent(QPaintEvent*)
{
    const Look badge = look(m_risk);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF area(rect());
    QPainterPath capsule;
    // A radius of half the height makes both ends fully round.
    capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
    painter.fillPath(capsule, Theme::withOpacity(badge.color, 0.1));

    const QRectF symbol(kPadH, (area.height() - kSymbolSize) / 2, kSymbolSize, kSymbolSize);
    SymbolIcon::paint(painter, symbol, badge.symbol, badge.color);
    painter.setFont(labelFont());
    painter.setPen(badge.color);
    // The text starts 3 px after the symbol and stops before the trailing padding.
    const QRectF text(symbol.right() + kSpacing, 0, area.width() - symbol.right() - kSpacing - kPadH + 1,
                      area.height());
    painter.drawText(text, Qt::AlignLeft | Qt::AlignVCenter, badge.label);
}

} // namespace quillar
