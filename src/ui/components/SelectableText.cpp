#include "ui/components/SelectableText.h"

#include <cmath>

#include <QFontMetrics>
#include <QResizeEvent>
#include <QTextDocument>
#include <QWheelEvent>

#include "platform/VisibleText.h"

namespace quillar {

SelectableText::SelectableText(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
    : QTextEdit(parent)
{
    setReadOnly(true);
    setAcceptRichText(false);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setLineWrapMode(QTextEdit::WidgetWidth);
    setWordWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    setFocusPolicy(Qt::NoFocus);
    setContextMenuPolicy(Qt::DefaultContextMenu);
    document()->setDocumentMargin(0);
    setFont(font);
    document()->setDefaultFont(font);
    // No ground of its own: the text sits on whatever is behind it.
    viewport()->setAutoFillBackground(false);
    setAutoFillBackground(false);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Base, Qt::transparent);
    palette.setColor(QPalette::Text, color);
    setPalette(palette);
    // Blockers, warnings and details quote names and tool output, escaped where they were taken in: a
    // control character that still reached them is shown, nothing is escaped twice.
    setPlainText(VisibleText::displayLines(text));
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    setSizePolicy(policy);
}

void SelectableText::setTextAlignment(Qt::Alignment alignment)
{
    QTextOption option = document()->defaultTextOption();
    option.setAlignment(alignment);
    document()->setDefaultTextOption(option);
    // The text was laid out with the old option.
    setPlainText(toPlainText());
}

int SelectableText::heightForWidth(int width) const
{
    // Measured on a copy, so that asking never changes what is shown.
    QTextDocument measure;
    measure.setDocumentMargin(document()->documentMargin());
    measure.setDefaultFont(font());
    measure.setDefaultTextOption(document()->defaultTextOption());
    measure.setPlainText(toPlainText());
    measure.setTextWidth(std::max(width - 2 * frameWidth(), 1));
    return int(std::ceil(measure.size().height())) + 2 * frameWidth();
}

QSize SelectableText::sizeHint() const
{
    QTextDocument measure;
    measure.setDocumentMargin(document()->documentMargin());
    measure.setDefaultFont(font());
    measure.setPlainText(toPlainText());
    const int natural = int(std::ceil(measure.idealWidth())) + 2 * frameWidth() + 1;
    return QSize(natural, heightForWidth(natural));
}

QSize SelectableText::minimumSizeHint() const
{
    const QFontMetrics metrics(font());
    const int narrow = std::min(sizeHint().width(), metrics.horizontalAdvance(QStringLiteral("MMMMMM")));
    return QSize(narrow, metrics.height());
}

void SelectableText::resizeEvent(QResizeEvent* event)
{
    QTextEdit::resizeEvent(event);
    // A new width wraps the text anew: the layout asks for the height again.
    if (event->oldSize().width() != event->size().width())
        updateGeometry();
}

void SelectableText::wheelEvent(QWheelEvent* event)
{
    event->ignore();
}

} // namespace quillar
