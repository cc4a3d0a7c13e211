/*
 * Paints a themed QPushButton by hand: a rounded bezel, an optional symbol, the text and, while
 * busy, a Spinner child widget in front of them. Fill and label colours come from the kind, the
 * tint and the enabled, hovered and pressed state; hover is tracked through enter and leave
 * events. contentWidth is the one measure of spinner, symbol and text with their gaps. sizeHint
 * pads it, placeSpinner takes the spinner's left edge from it, and paintEvent starts its x from
 * it, so all three stay aligned.
 */
#include "ui/components/TintedButton.h"

#include <QFontMetrics>
#include <QPainter>
#include <QPainterPath>

#include "ui/components/Accessibility.h"
#include "ui/components/PressableButton.h"
#include "ui/components/Spinner.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// The gap after the spinner while busy, used in place of m_spacing next to it.
constexpr int kBusyGap = 6;

} // namespace

TintedButton::TintedButton(Kind kind, ControlSize size, QColor tint, QWidget* parent)
    : QPushButton(parent), m_kind(kind), m_size(size), m_tint(std::move(tint))
{
    Accessibility::install();
    // Inside a dialog a push button would otherwise become the default one as soon as it has focus,
    // and, before any had the focus, the first one in the Tab chain would be: Return then pressed a
    // button nobody chose. Return presses the focused button through keyPressEvent instead.
    setAutoDefault(false);
    setDefault(false);
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    // Reached with Tab; a click does not leave a focus ring behind.
    setFocusPolicy(Qt::TabFocus);
    setCursor(Qt::PointingHandCursor);
    const bool small = size == ControlSize::Small;
    // Small buttons are always semibold; regular ones are semibold only when prominent.
    setFont(Theme::font(small ? 11 : 13, kind == Kind::Prominent || small ? QFont::DemiBold : QFont::Normal));
}

TintedButton::TintedButton(const QString& text, Kind kind, ControlSize size, QColor tint, QWidget* parent)
    : TintedButton(kind, size, std::move(tint), parent)
{
    setText(text);
}

void TintedButton::setSymbol(const QString& symbol, int pixelSize)
{
    m_symbol = symbol;
    m_symbolSize = pixelSize;
    // updateGeometry is needed because the symbol and its size feed contentWidth, and so sizeHint.
    updateGeometry();
    update();
}

void TintedButton::setSpacing(int spacing)
{
    m_spacing = spacing;
    updateGeometry();
    update();
}

void TintedButton::setBusy(bool busy)
{
    if (busy == m_busy)
        return;
    m_busy = busy;
    // The spinner is made on the first busy state and from then on only shown or hidden. It takes
    // the label colour current at that moment. Being transparent for the mouse, it lets clicks on
    // it reach the button.
    if (busy && !m_spinner) {
        m_spinner = new Spinner(spinnerSide(), labelColor(), this);
        m_spinner->setObjectName(QStringLiteral("busySpinner"));
        m_spinner->setAttribute(Qt::WA_TransparentForMouseEvents);
    }
    if (m_spinner) {
        // The spinner is placed before it is shown, so it appears at its final spot.
        placeSpinner();
        m_spinner->setVisible(busy);
    }
    updateGeometry();
    update();
}

int TintedButton::controlHeight() const
{
    return m_size == ControlSize::Small ? 22 : 26;
}

int TintedButton::horizontalPadding() const
{
    return m_size == ControlSize::Small ? 10 : 13;
}

int TintedButton::spinnerSide() const
{
    return m_size == ControlSize::Small ? 11 : 12;
}

int TintedButton::contentWidth() const
{
    const QFontMetrics metrics(font());
    // A part of zero adds nothing, and a gap only goes between two parts that are both present.
    // Busy and regular with a 14 px symbol and 40 px of text: 12, then +6+14, then +5+40 = 77.
    int width = m_busy ? spinnerSide() : 0;
    const auto add = [&width](int part, int gap) {
        if (part > 0)
            width += (width > 0 ? gap : 0) + part;
    };
    add(m_symbol.isEmpty() ? 0 : m_symbolSize, m_busy ? kBusyGap : m_spacing);
    const QString shown = shownButtonText(text());
    // The text follows the spinner by kBusyGap only when no symbol stands between them; after a
    // symbol the gap is m_spacing.
    add(shown.isEmpty() ? 0 : metrics.horizontalAdvance(shown), m_busy && m_symbol.isEmpty() ? kBusyGap : m_spacing);
    return width;
}

QSize TintedButton::sizeHint() const
{
    const QFontMetrics metrics(font());
    // The height is the control height, or the font height plus 6 when that is taller. For
    // example, small with a 20 px font gives max(22, 26) = 26.
    return QSize(horizontalPadding() * 2 + contentWidth(), std::max(controlHeight(), metrics.height() + 6));
}

void TintedButton::placeSpinner()
{
    if (!m_spinner)
        return;
    const int side = spinnerSide();
    // The spinner's left edge is where the centred content begins. This uses integer division,
    // while paintEvent uses real division, so the two may differ by half a pixel.
    const QRect wanted((width() - contentWidth()) / 2, (height() - side) / 2, side, side);
    // Geometry is set only on a change, since this runs on every paint.
    if (m_spinner->geometry() != wanted)
        m_spinner->setGeometry(wanted);
}

void TintedButton::resizeEvent(QResizeEvent* event)
{
    QPushButton::resizeEvent(event);
    placeSpinner();
}

void TintedButton::enterEvent(QEnterEvent* event)
{
    m_hovered = true;
    update();
    QPushButton::enterEvent(event);
}

void TintedButton::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    QPushButton::leaveEvent(event);
}

bool TintedButton::focusNextPrevChild(bool next)
{
    // When passFocusOnWhileDisabled returns true, the base class's focus move is skipped and true
    // is returned.
    return passFocusOnWhileDisabled(this) || QPushButton::focusNextPrevChild(next);
}

void TintedButton::keyPressEvent(QKeyEvent* event)
{
    // Keys that pressOnReturn does not handle go on to QPushButton's own handling.
    if (!pressOnReturn(this, event))
        QPushButton::keyPressEvent(event);
}

bool TintedButton::hitButton(const QPoint& pos) const
{
    // The whole painted bezel answers, whatever the platform style thinks a bevel is.
    return rect().contains(pos);
}

QColor TintedButton::fillColor() const
{
    // Disabled overrides the kind: both kinds get the neutral badge ground and lose their tint.
    if (!isEnabled())
        return Theme::badgeBackground();
    if (m_kind == Kind::Prominent) {
        // An invalid tint falls back to the accent. darker(118) and lighter(108) are Qt percentage
        // factors, so pressed is darker and hover a little lighter.
        const QColor tint = m_tint.isValid() ? m_tint : Theme::accent();
        if (isDown())
            return tint.darker(118);
        return m_hovered ? tint.lighter(108) : tint;
    }
    // The bordered kind lightens its neutral ground, more when pressed (140) than when hovered
    // (120).
    if (isDown())
        return Theme::badgeBackground().lighter(140);
    return m_hovered ? Theme::badgeBackground().lighter(120) : Theme::badgeBackground();
}

QColor TintedButton::labelColor() const
{
    if (!isEnabled())
        return Theme::withOpacity(Theme::tertiaryText(), 0.7);
    if (m_kind == Kind::Prominent)
        return Qt::white;
    return m_tint.isValid() ? m_tint : Theme::primaryText();
}

void TintedButton::paintEvent(QPaintEvent*)
{
    placeSpinner(); // the text may have changed since the last layout

    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    // The half-pixel inset puts the 1 px outline on whole pixels inside the widget, so it is not
    // cut at the edge.
    const QRectF frame = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    const qreal radius = m_size == ControlSize::Small ? 5 : 6;
    QPainterPath shape;
    shape.addRoundedRect(frame, radius, radius);

    painter.fillPath(shape, fillColor());
    // A prominent button's own fill is its edge; a bordered one, or any disabled one, gets an outline.
    if (m_kind == Kind::Bordered || !isEnabled()) {
        painter.setPen(QPen(Theme::withOpacity(Theme::tertiaryText(), isEnabled() ? 0.35 : 0.2), 1));
        painter.drawPath(shape);
    }
    // The focus ring is drawn over the bezel and under the label.
    FocusRing::paintFor(painter, this, QRectF(rect()), radius);

    // The spinner (a child widget), the symbol and the text, centred together.
    const QColor label = labelColor();
    const QFontMetrics metrics(font());
    // The centred block starts here. The spinner is a child widget placed by placeSpinner, so here
    // x only skips its width and gap.
    qreal x = (width() - contentWidth()) / 2.0;
    if (m_busy)
        x += spinnerSide() + kBusyGap;
    if (!m_symbol.isEmpty()) {
        SymbolIcon::paint(painter, QRectF(x, (height() - m_symbolSize) / 2.0, m_symbolSize, m_symbolSize), m_symbol,
                          label);
        x += m_symbolSize + m_spacing;
    }
    if (const QString shown = shownButtonText(text()); !shown.isEmpty()) {
        painter.setFont(font());
        painter.setPen(label);
        painter.drawText(QRectF(x, 0, metrics.horizontalAdvance(shown) + 1, height()), Qt::AlignLeft | Qt::AlignVCenter,
                         shown);
    }
}

} // namespace quillar
