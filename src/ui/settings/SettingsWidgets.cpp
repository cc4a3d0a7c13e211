#include "ui/settings/SettingsWidgets.h"

#include <QLabel>
#include <QPainter>

#include "ui/components/Widgets.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// A wrapping QLabel's own minimum is the height of its text laid out narrow, which would leave rows
// far taller than their text; this one asks for one line at least and its height at the width it has.
class WrappingLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return QSize(80, fontMetrics().height()); }
    QSize sizeHint() const override
    {
        const QSize natural = QLabel::sizeHint();
        const int width = this->width() > 0 ? this->width() : natural.width();
        return QSize(natural.width(), heightForWidth(width));
    }
};

} // namespace

QLabel* wrappingLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent)
{
    auto* label = new WrappingLabel(parent);
    label->setTextFormat(Qt::PlainText);
    label->setText(text);
    label->setFont(font);
    setTextColor(label, color);
    label->setWordWrap(true);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    return label;
}

QWidget* separatorLine(QWidget* parent)
{
    auto* line = new QWidget(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, Theme::separator());
    line->setPalette(palette);
    return line;
}

StatusDot::StatusDot(QWidget* parent) : QWidget(parent)
{
    setFixedSize(9, 13);
}

void StatusDot::setCondition(bool holds)
{
    if (holds == m_holds)
        return;
    m_holds = holds;
    update();
}

QColor StatusDot::color() const
{
    return m_holds ? Theme::safe() : Theme::caution();
}

void StatusDot::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    painter.setBrush(color());
    painter.drawEllipse(QRectF(0, 4, 9, 9));
}

} // namespace quillar
