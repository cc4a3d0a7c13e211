#include "ui/components/ElidedLabel.h"

#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include "ui/components/Widgets.h"

namespace quillar {

ElidedLabel::ElidedLabel(const QString& text, const QFont& font, QColor color, int maxLines, qreal extraLineSpacing,
                         QWidget* parent)
    : QLabel(parent), m_maxLines(std::max(maxLines, 1)), m_extraLineSpacing(extraLineSpacing)
{
    setTextFormat(Qt::PlainText);
    setText(text);
    setFont(font);
    setColor(color);
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void ElidedLabel::setColor(const QColor& color)
{
    setTextColor(this, color);
    update();
}

QStringList ElidedLabel::visibleLines(int width) const
{
    QStringList lines;
    if (text().isEmpty() || width <= 0)
        return lines;
    // Line breaks in the text count as blanks: the label flows one paragraph.
    QString flowing = text();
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
    const int natural = metrics.horizontalAdvance(QString(text()).replace(QLatin1Char('\n'), QLatin1Char(' ')));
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
    painter.setPen(color());
    const QFontMetrics metrics(font());
    const Qt::Alignment horizontal = QStyle::visualAlignment(layoutDirection(), alignment() & Qt::AlignHorizontal_Mask);
    qreal y = 0;
    for (const QString& line : visibleLines(width())) {
        painter.drawText(QRectF(0, y, width(), metrics.height()), horizontal | Qt::AlignVCenter, line);
        y += metrics.height() + m_extraLineSpacing;
    }
}

} // namespace quillar
