#include "ui/components/ElidedLabel.h"

#include <algorithm>
#include <cmath>

#include <QFontMetrics>
#include <QPainter>
#include <QStyle>
#include <QTextLayout>

#include "ui/components/Widgets.h"

namespace quillar {

namespace {

// Wide enough for any text on one line.
constexpr int kUnbounded = 1 << 20;
// The widths whose line counts are kept: a page asks for a few (with its scroll bar and without).
constexpr qsizetype kWidthsKept = 4;

} // namespace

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

QString asOneParagraph(const QString& text)
{
    QString flowing = text;
    flowing.replace(QLatin1Char('\n'), QLatin1Char(' '));
    return flowing;
}

int fewLettersWidth(const QFont& font)
{
    return QFontMetrics(font).horizontalAdvance(QStringLiteral("MMMMMM"));
}

QList<WrappedLine> wrapLines(const QString& text, const QFont& font, int width)
{
    QList<WrappedLine> lines;
    if (text.isEmpty() || width <= 0)
        return lines;
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        lines.append({line.textStart(), line.textLength(), line.naturalTextWidth()});
    }
    layout.endLayout();
    return lines;
}

QList<ElidedLabel::Line> ElidedLabel::wrap(int width) const
{
    return wrapLines(flowingText(), font(), width);
}

QStringList ElidedLabel::visibleLines(int width) const
{
    QStringList shown;
    const QList<Line> lines = wrap(width);
    const QString flowing = flowingText();
    for (const Line& line : lines) {
        if (shown.size() == m_maxLines - 1 && lines.size() > m_maxLines) {
            // The last line takes the rest, elided.
            shown.append(QFontMetrics(font()).elidedText(flowing.mid(line.start).trimmed(), Qt::ElideRight, width));
            break;
        }
        shown.append(flowing.mid(line.start, line.length).trimmed());
    }
    return shown;
}

int ElidedLabel::firstWidthBreakingInto(qsizetype lineCount, int from, int limit) const
{
    for (int width = from; width < limit; ++width) {
        if (wrap(width).size() <= lineCount)
            return width;
    }
    return limit;
}

void ElidedLabel::keepMeasuresCurrent() const
{
    if (m_measuredText == text() && m_measuredFont == font())
        return;
    m_measuredText = text();
    m_measuredFont = font();
    m_measuredWidth = -1;
    m_oneLineFrom = -1;
    m_lineCounts.clear();
}

qsizetype ElidedLabel::lineCount(int width) const
{
    keepMeasuresCurrent();
    // A text that fits on one line needs no breaking at any width from there on.
    if (oneLineWidth() > 0 && m_oneLineFrom >= 0 && width >= m_oneLineFrom)
        return 1;
    for (const LineCount& known : std::as_const(m_lineCounts)) {
        if (known.width == width)
            return known.lines;
    }
    if (m_lineCounts.size() == kWidthsKept)
        m_lineCounts.removeFirst();
    m_lineCounts.append(LineCount{width, wrap(width).size()});
    return m_lineCounts.constLast().lines;
}

int ElidedLabel::oneLineWidth() const
{
    keepMeasuresCurrent();
    if (m_measuredWidth >= 0)
        return m_measuredWidth;
    // Measured by the layout that breaks the lines, in fractions of a pixel, and rounded up: a width
    // that is a fraction short would break the text.
    const QList<Line> lines = wrap(kUnbounded);
    int width = 0;
    if (!lines.isEmpty()) {
        const int advance = int(std::ceil(lines.first().naturalWidth));
        width = firstWidthBreakingInto(1, advance, advance + kWrapOverhang);
        // At the limit the text was not seen to fit.
        if (width < advance + kWrapOverhang)
            m_oneLineFrom = width;
    }
    m_measuredWidth = width;
    return width;
}

int ElidedLabel::snugWidth(int width) const
{
    const QList<Line> lines = wrap(width);
    if (lines.isEmpty() || lines.size() > m_maxLines)
        return std::max(width, 0);
    qreal widest = 0;
    for (const Line& line : lines)
        widest = std::max(widest, line.naturalWidth);
    const int advance = int(std::ceil(widest));
    if (advance >= width)
        return width;
    // No line grows as the width shrinks to the widest one's, so the same count means the same lines.
    return firstWidthBreakingInto(lines.size(), advance, std::min(advance + kWrapOverhang, width));
}

int ElidedLabel::heightForLines(int lines) const
{
    const QFontMetrics metrics(font());
    lines = std::max(lines, 1);
    return int(std::ceil(lines * metrics.height() + (lines - 1) * m_extraLineSpacing));
}

QSize ElidedLabel::sizeHint() const
{
    return QSize(oneLineWidth(), heightForLines(1));
}

QSize ElidedLabel::minimumSizeHint() const
{
    return QSize(std::min(sizeHint().width(), fewLettersWidth(font())), heightForLines(1));
}

int ElidedLabel::heightForWidth(int width) const
{
    // As many lines as visibleLines(width) shows.
    return heightForLines(int(std::min<qsizetype>(lineCount(width), m_maxLines)));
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
