#include "ui/components/TintedButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

TintedButton::TintedButton(Kind kind, ControlSize size, QColor tint, QWidget* parent)
    : QAbstractButton(parent), m_kind(kind), m_size(size), m_tint(std::move(tint))
{
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    setFocusPolicy(Qt::TabFocus);
}

void TintedButton::setSymbol(const QString& symbol, int pixelSize)
{
    m_symbol = symbol;
    m_symbolSize = pixelSize;
    updateGeometry();
    update();
}

void TintedButton::setSpacing(int spacing)
{
    m_spacing = spacing;
    updateGeometry();
    update();
}

int TintedButton::controlHeight() const
{
    return m_size == ControlSize::Small ? 22 : 26;
}

int TintedButton::horizontalPadding() const
{
    return m_size == ControlSize::Small ? 8 : 11;
}

QSize TintedButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    int content = 0;
    if (!m_symbol.isEmpty())
        content += m_symbolSize;
    if (!text().isEmpty())
        content += (content > 0 ? m_spacing : 0) + metrics.horizontalAdvance(text());
    return QSize(horizontalPadding() * 2 + content, std::max(controlHeight(), metrics.height() + 6));
}

void TintedButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QAbstractButton::enterEvent(event);
}

void TintedButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QAbstractButton::leaveEvent(event);
}

void TintedButton::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    if (!isEnabled())
        painter.setOpacity(0.45);

    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = m_size == ControlSize::Small ? 5 : 6;
    QPainterPath shape;
    shape.addRoundedRect(frame, radius, radius);

    QColor fill;
    QColor label;
    if (m_kind == Kind::Prominent) {
        fill = m_tint;
        if (isDown())
            fill = m_tint.darker(118);
        else if (m_hovered)
            fill = m_tint.lighter(108);
        label = Qt::white;
    } else {
        fill = Theme::badgeBackground();
        if (isDown())
            fill = fill.lighter(140);
        else if (m_hovered)
            fill = fill.lighter(120);
        label = Theme::primaryText();
    }
    painter.fillPath(shape, fill);
    if (m_kind == Kind::Bordered) {
        painter.setPen(QPen(Theme::cardBorder(), 1));
        painter.drawPath(shape);
    }
    if (hasFocus()) {
        painter.setPen(QPen(Theme::withOpacity(Theme::accentHover(), 0.8), 1.5));
        painter.drawPath(shape);
    }

    // The symbol and the text, centred together.
    const QFontMetrics metrics(font());
    const int textWidth = text().isEmpty() ? 0 : metrics.horizontalAdvance(text());
    const int symbolWidth = m_symbol.isEmpty() ? 0 : m_symbolSize;
    const int gap = (symbolWidth > 0 && textWidth > 0) ? m_spacing : 0;
    qreal x = (width() - (symbolWidth + gap + textWidth)) / 2.0;
    if (symbolWidth > 0) {
        SymbolIcon::paint(painter, QRectF(x, (height() - m_symbolSize) / 2.0, m_symbolSize, m_symbolSize), m_symbol,
                          label);
        x += symbolWidth + gap;
    }
    if (textWidth > 0) {
        painter.setFont(font());
        painter.setPen(label);
        painter.drawText(QRectF(x, 0, textWidth + 1, height()), Qt::AlignLeft | Qt::AlignVCenter, text());
    }
}

} // namespace quillar
