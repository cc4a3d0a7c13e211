#include "ui/components/ElidedLabel.h"

#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QTextLayout>

namespace quillar {

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, QColor color, int maxLines, qreal extraLineSpacing,
                         QWidget* parent)
    : QWidget(parent), m_text(text), m_color(std::move(color)), m_maxLines(std::max(maxLines, 1)),
      m_extraLineSpacing(extraLineSpacing)
{
    setFont(font);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setText(const QString& text)
{
    if (text == m_text)
        return;
    m_text = text;
    updateGeometry();
    update();
}

void ElidedLabel::setColor(const QColor& color)
{
    m_color = color;
    update();
}

QStringList ElidedLabel::visibleLines(int width) const
{
    QStringList lines;
    if (m_text.isEmpty() || width <= 0)
        return lines;
    // Line breaks in the text count as blanks: the label flows one paragraph.
    QString flowing = m_text;
    flowing.replace(QLatin1Char('\n'), QLatin1Char(' '));
    const QFontMetrics metrics(font());
    QTextLayout layout(flowing, font());
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    while (true) {
        QTextLine line = layout.createLine();
        if (!line.isValid())
            break;
        line.setLineWidth(width);
        if (lines.size() == m_maxLines - 1) {
            // The last line takes the rest, elided when it does not fit.
            lines.append(metrics.elidedText(flowing.mid(line.textStart()).trimmed(), Qt::ElideRight, width));
            break;
        }
        lines.append(flowing.mid(line.textStart(), line.textLength()).trimmed());
    }
    layout.endLayout();
    return lines;
}

int ElidedLabel::heightForLines(int lines) const
{
    const QFontMetrics metrics(font());
    lines = std::max(lines, 1);
    return int(std::ceil(lines * metrics.height() + (lines - 1) * m_extraLineSpacing));
}

QSize ElidedLabel::sizeHint() const
{
    const QFontMetrics metrics(font());
    const int natural = metrics.horizontalAdvance(QString(m_text).replace(QLatin1Char('\n'), QLatin1Char(' ')));
    return QSize(natural + 1, heightForLines(1));
}

QSize ElidedLabel::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    return QSize(std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("MMMMMM"))), heightForLines(1));
}

int ElidedLabel::heightForWidth(int width) const
{
    return heightForLines(int(visibleLines(width).size()));
}

void ElidedLabel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setFont(font());
    painter.setPen(m_color);
    const QFontMetrics metrics(font());
    qreal y = 0;
    for (const QString& line : visibleLines(width())) {
        painter.drawText(QRectF(0, y, width(), metrics.height()), Qt::AlignLeft | Qt::AlignVCenter, line);
        y += metrics.height() + m_extraLineSpacing;
    }
}

} // namespace quillar
