#include "ui/runsheet/RunSheetParts.h"

#include <cmath>

#include <QClipboard>
#include <QFontDatabase>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPlainTextEdit>
#include <QResizeEvent>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextDocument>
#include <QTextLayout>
#include <QVBoxLayout>

#include "core/format/SizeFormatter.h"
#include "platform/VisibleText.h"
#include "ui/components/Accessibility.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/Widgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// Fonts of the item row: label, detail and size.
QFont rowLabelFont()
{
    return Theme::font(13, QFont::Medium);
}
QFont rowDetailFont()
{
    return Theme::font(11);
}
QFont rowSizeFont()
{
    return Theme::font(12, QFont::Medium, Theme::FontDesign::Monospaced);
}
constexpr int kRowPadH = 10;
constexpr int kRowPadV = 7;
constexpr int kRowSpacing = 10;
constexpr int kCheckSize = 15;
constexpr int kLockSize = 10;

// The text's distance from the area's edge: room for the focus ring.
constexpr int kOutputMargin = FocusRing::kMargin + 1;
// The log area's greatest height; a longer log scrolls.
constexpr int kLogHeight = 180;

// A read-only output area: Tab reaches it, the arrow keys then move through the text and scroll it,
// and while it has the focus the ring runs along its edge.
class OutputArea : public QPlainTextEdit {
public:
    using QPlainTextEdit::QPlainTextEdit;

protected:
    void paintEvent(QPaintEvent* event) override
    {
        QPlainTextEdit::paintEvent(event);
        if (!FocusRing::isShown(this))
            return;
        QPainter painter(viewport());
        FocusRing::paint(painter, QRectF(viewport()->rect()), 6);
    }
    void scrollContentsBy(int dx, int dy) override
    {
        QPlainTextEdit::scrollContentsBy(dx, dy);
        // Scrolling shifts what was drawn, the ring with it: draw the whole area again.
        if (hasFocus())
            viewport()->update();
    }
    void focusInEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusInEvent(event);
        viewport()->update();
    }
    void focusOutEvent(QFocusEvent* event) override
    {
        QPlainTextEdit::focusOutEvent(event);
        viewport()->update();
    }
};

// The log's area: every line wrapped at the area's width, the area as tall as the wrapped lines up to
// its limit and scrolling only beyond it. Its height follows its width, so a narrower sheet gives it
// more lines rather than cutting one.
class LogArea : public OutputArea {
public:
    LogArea(int limit, QWidget* parent) : OutputArea(parent), m_limit(limit)
    {
        QSizePolicy policy(QSizePolicy::Expanding, QSizePolicy::Preferred);
        policy.setHeightForWidth(true);
        setSizePolicy(policy);
    }

    bool hasHeightForWidth() const override { return true; }

    int heightForWidth(int width) const override
    {
        const int frame = 2 * frameWidth();
        if (width != m_measuredWidth) {
            m_measuredWidth = width;
            m_measuredHeight = wrappedHeight(width - frame, m_limit);
        }
        return qMin(m_measuredHeight + frame, m_limit);
    }

    QSize sizeHint() const override { return {OutputArea::sizeHint().width(), heightForWidth(width())}; }
    QSize minimumSizeHint() const override { return {OutputArea::minimumSizeHint().width(), heightForWidth(width())}; }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        OutputArea::resizeEvent(event);
        // A new width wraps the lines anew: the layout asks for the height again.
        if (event->oldSize().width() != event->size().width())
            updateGeometry();
    }

private:
    // The height the text needs in a viewport `textWidth` wide, each line laid out as the area lays it
    // out; the count stops once it passes `enough`. The area shows every line whole when its viewport is
    // this high: the text starts one margin down and needs a margin below it.
    int wrappedHeight(int textWidth, int enough) const
    {
        const qreal margin = document()->documentMargin();
        const qreal lineWidth = qMax(qreal(textWidth) - 2 * margin, qreal(1));
        qreal height = 2 * std::ceil(margin) + 1;
        for (QTextBlock block = document()->firstBlock(); block.isValid() && height <= enough; block = block.next()) {
            QTextLayout layout(block.text(), font());
            layout.setTextOption(document()->defaultTextOption());
            layout.beginLayout();
            for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
                line.setLeadingIncluded(true);
                line.setLineWidth(lineWidth);
                height += line.height() + (line.leading() < 0 ? std::ceil(line.leading()) : 0);
            }
            layout.endLayout();
        }
        return int(std::ceil(height));
    }

    int m_limit;
    mutable int m_measuredWidth = -1;
    mutable int m_measuredHeight = 0;
};

// A read-only output area with the palette of the sheets.
template <typename Area, typename... Arguments>
Area* outputArea(const QString& text, const QFont& font, bool wrap, QWidget* parent, Arguments... arguments)
{
    auto* area = new Area(arguments..., parent);
    area->setReadOnly(true);
    area->setFrameShape(QFrame::NoFrame);
    area->setFocusPolicy(Qt::TabFocus);
    area->setFont(font);
    area->setLineWrapMode(wrap ? QPlainTextEdit::WidgetWidth : QPlainTextEdit::NoWrap);
    area->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    area->document()->setDocumentMargin(kOutputMargin);
    QPalette palette = area->palette();
    palette.setColor(QPalette::Base, Theme::cardBackground());
    palette.setColor(QPalette::Text, Theme::primaryText());
    area->setPalette(palette);
    // Reports and logs carry tools' output and names from files, escaped where they were taken in: a control
    // character that still reached them is shown, nothing is escaped twice.
    area->setPlainText(VisibleText::displayLines(text));
    return area;
}

int linesHeight(const QFont& font, int lines)
{
    return QFontMetrics(font).lineSpacing() * qMax(lines, 1) + 4 + 2 * kOutputMargin;
}

} // namespace

FilledPanel::FilledPanel(QColor fill, qreal radius, QColor border, QWidget* parent)
    : QWidget(parent), m_fill(std::move(fill)), m_radius(radius), m_border(std::move(border))
{}

void FilledPanel::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(m_border.isValid() ? QPen(m_border, 1) : QPen(Qt::NoPen));
    painter.setBrush(m_fill);
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), m_radius, m_radius);
}

ItemRow::ItemRow(CleanupItem item, bool isSelected, bool showSize, QWidget* parent)
    : PressableButton(parent), m_item(std::move(item)), m_showSize(showSize)
{
    setText(m_item.label);
    // Read after the label: what the row shows besides it, from the detail to the size.
    setAccessibleDescription(Accessibility::description(
        {m_item.detail.value_or(QString()), m_item.requiresAdmin ? u"Needs administrator rights"_s : QString(),
         m_showSize ? SizeFormatter::file(qMax<qint64>(m_item.size, 0)) : QString()}));
    setCheckable(true);
    setChecked(isSelected);
    // A keyboard stop of its own: Tab reaches it, Space ticks or clears it.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void ItemRow::setItemSelected(bool selected)
{
    setChecked(selected);
}

QSize ItemRow::sizeHint() const
{
    int height = kRowPadV + QFontMetrics(rowLabelFont()).height() + kRowPadV + 1;
    if (m_item.detail && !m_item.detail->isEmpty())
        height += 2 + QFontMetrics(rowDetailFont()).height();
    return QSize(320, qMax(height, kRowPadV * 2 + kCheckSize + 1));
}

QSize ItemRow::minimumSizeHint() const
{
    return QSize(120, sizeHint().height());
}

void ItemRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const int content = height() - 1; // the divider takes the last line
    const qreal middle = content / 2.0;

    SymbolIcon::paint(painter, QRectF(kRowPadH, middle - kCheckSize / 2.0, kCheckSize, kCheckSize),
                      isChecked() ? u"checkmark.square.fill"_s : u"square"_s,
                      isChecked() ? Theme::accent() : Theme::tertiaryText());

    // The trailing parts, from the edge inwards: the size, then the lock.
    int trailing = width() - kRowPadH;
    if (m_showSize) {
        const QString size = SizeFormatter::file(qMax<qint64>(m_item.size, 0));
        const QFontMetrics metrics(rowSizeFont());
        const int sizeWidth = metrics.horizontalAdvance(size);
        painter.setFont(rowSizeFont());
        painter.setPen(Theme::secondaryText());
        painter.drawText(QRect(trailing - sizeWidth, 0, sizeWidth, content), Qt::AlignVCenter | Qt::AlignRight, size);
        trailing -= sizeWidth + kRowSpacing;
    }
    if (m_item.requiresAdmin) {
        SymbolIcon::paint(painter, QRectF(trailing - kLockSize, middle - kLockSize / 2.0, kLockSize, kLockSize),
                          u"lock.shield.fill"_s, Theme::tertiaryText());
        trailing -= kLockSize + kRowSpacing;
    }

    const int left = kRowPadH + kCheckSize + kRowSpacing;
    const int textWidth = qMax(trailing - left, 0);
    const QFontMetrics labelMetrics(rowLabelFont());
    const bool hasDetail = m_item.detail && !m_item.detail->isEmpty();
    const QFontMetrics detailMetrics(rowDetailFont());
    const int block = labelMetrics.height() + (hasDetail ? 2 + detailMetrics.height() : 0);
    int top = (content - block) / 2;
    painter.setFont(rowLabelFont());
    painter.setPen(Theme::primaryText());
    painter.drawText(QRect(left, top, textWidth, labelMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     labelMetrics.elidedText(m_item.label, Qt::ElideRight, textWidth));
    if (hasDetail) {
        top += labelMetrics.height() + 2;
        painter.setFont(rowDetailFont());
        painter.setPen(Theme::tertiaryText());
        painter.drawText(QRect(left, top, textWidth, detailMetrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                         detailMetrics.elidedText(*m_item.detail, Qt::ElideRight, textWidth));
    }

    painter.fillRect(QRect(kDividerIndent, content, width() - kDividerIndent, 1), Theme::separator());
    FocusRing::paintFor(painter, this, QRectF(0, 0, width(), content), 8);
}

namespace RunSheetParts {

QWidget* infoRow(const QString& label, const QString& text, QWidget* parent)
{
    auto* row = new QWidget(parent);
    auto* column = bareLayout<QVBoxLayout>(row, 4);
    QFont captionFont = Theme::font(10, QFont::DemiBold);
    captionFont.setCapitalization(QFont::AllUppercase);
    captionFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    column->addWidget(plainLabel(label, captionFont, Theme::tertiaryText(), row));
    column->addWidget(new ElidedLabel(text, Theme::font(13), Theme::secondaryText(), ElidedLabel::kNoLimit, 2, row));
    return row;
}

QWidget* indicator(QWidget* mark, const QString& text, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* row = bareLayout<QHBoxLayout>(widget, 5);
    mark->setParent(widget);
    row->addWidget(mark, 0, Qt::AlignVCenter);
    row->addWidget(plainLabel(text, Theme::font(11, QFont::Medium), Theme::secondaryText(), widget), 0,
                   Qt::AlignVCenter);
    return widget;
}

QWidget* analysisRow(const QString& label, const QString& value, const QColor& valueColor, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* row = new QHBoxLayout(widget);
    row->setContentsMargins(0, 0, 0, 0);
    row->addWidget(plainLabel(label, Theme::font(12), Theme::secondaryText(), widget), 0, Qt::AlignVCenter);
    row->addStretch(1);
    // A long value (the services a run refreshed) wraps, each line against the trailing edge.
    auto* shown =
        new ElidedLabel(value, Theme::font(13, QFont::DemiBold), valueColor, ElidedLabel::kNoLimit, 0, widget);
    shown->setAlignment(Qt::AlignRight);
    shown->setObjectName(u"value"_s);
    row->addWidget(shown, 0, Qt::AlignVCenter);
    return widget;
}

QWidget* reportPanel(const QString& text, QWidget* parent)
{
    auto* card = new Card(12, parent);
    card->setObjectName(u"reportPanel"_s);
    auto* column = bareLayout<QVBoxLayout>(card, 8);

    // The caption names the text to assistive technologies too.
    const QString caption = u"Result"_s;
    auto* heading = new QHBoxLayout;
    heading->addWidget(plainLabel(caption, Theme::font(12, QFont::DemiBold), Theme::primaryText(), card));
    heading->addStretch(1);
    auto* copy = new SymbolButton(u"doc.on.doc"_s, 11, Theme::accent(), u"Copy"_s, card);
    copy->setObjectName(u"copy"_s);
    copy->setAccessibleName(u"Copy the result"_s);
    QObject::connect(copy, &QAbstractButton::clicked, copy, [text] {
        QClipboard* clipboard = QGuiApplication::clipboard();
        clipboard->clear();
        clipboard->setText(text);
    });
    heading->addWidget(copy);
    column->addLayout(heading);

    // The whole text at its own height; only long lines scroll, sideways.
    const QFont font = Theme::font(12, QFont::Normal, Theme::FontDesign::Monospaced);
    QPlainTextEdit* area = outputArea<OutputArea>(text, font, false, card);
    area->setObjectName(u"reportText"_s);
    area->setAccessibleName(caption);
    area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    const int lines = area->document()->blockCount();
    area->setFixedHeight(linesHeight(font, lines) + area->horizontalScrollBar()->sizeHint().height());
    column->addWidget(area);
    return card;
}

QWidget* logPanel(const QStringList& lines, QWidget* parent)
{
    auto* card = new Card(10, parent);
    card->setObjectName(u"logPanel"_s);
    auto* column = bareLayout<QVBoxLayout>(card, 4);
    const QString caption = u"Log"_s;
    column->addWidget(plainLabel(caption, Theme::font(11, QFont::DemiBold), Theme::tertiaryText(), card));

    const QFont font = Theme::font(11, QFont::Normal, Theme::FontDesign::Monospaced);
    QPlainTextEdit* area = outputArea<LogArea>(lines.join(u'\n'), font, true, card, kLogHeight);
    area->setObjectName(u"logText"_s);
    area->setAccessibleName(caption);
    area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    QPalette palette = area->palette();
    palette.setColor(QPalette::Text, Theme::secondaryText());
    area->setPalette(palette);
    column->addWidget(area);
    return card;
}

} // namespace RunSheetParts

} // namespace quillar
