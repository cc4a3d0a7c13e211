/*
 * Builds the dashboard's category tile and its health badge. CategoryCard lays out child widgets:
 * an IconTile, a capsule with the task count, a CategoryHealthBadge, a title and a description of
 * at most two lines. It paints beneath them only the card ground, a hover outline and the focus
 * ring, and setTaskCount and setHealth change those children in place. The badge scales from 0.85
 * up to 1 with the theme's spring whenever its health changes, and when it is shown before
 * reaching full size.
 */
#include "ui/dashboard/CategoryCard.h"

#include <QEnterEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include "ui/components/ElidedLabel.h"
#include "ui/components/Widgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/CategoryStyle.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// The task count on a capsule of the badge colours.
class CountCapsule : public QLabel {
public:
    explicit CountCapsule(QWidget* parent) : QLabel(parent)
    {
        // Plain text, so the count is shown exactly as given.
        setTextFormat(Qt::PlainText);
        setFont(Theme::font(11, QFont::DemiBold));
        setTextColor(this, Theme::badgeText());
        // The margins give the capsule room around the count: 8 px at the sides and 3 px above and
        // below, which also sets the height that the corner radius follows.
        setContentsMargins(8, 3, 8, 3);
        setAlignment(Qt::AlignCenter);
    }

protected:
    void paintEvent(QPaintEvent* event) override
    {
        {
            // The painter lives in its own block so it ends before QLabel::paintEvent opens
            // another on the same widget. The capsule goes down first and the text on top.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing, true);
            const QRectF capsule(rect());
            QPainterPath shape;
            // A radius of half the height gives round ends whatever the width of the count.
            shape.addRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
            painter.fillPath(shape, Theme::badgeBackground());
        }
        QLabel::paintEvent(event);
    }
};

} // namespace

// The animation only feeds m_scale and is started by pop(), not here. A new badge begins at the
// default 0.85 until it is shown.
CategoryHealthBadge::CategoryHealthBadge(CategoryHealth health, QWidget* parent)
    : QWidget(parent), m_health(health), m_pop(new QVariantAnimation(this))
{
    setFont(Theme::font(9, QFont::DemiBold));
    setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    m_pop->setStartValue(0.85);
    m_pop->setEndValue(1.0);
    m_pop->setDuration(Theme::kSpringMs);
    m_pop->setEasingCurve(Theme::spring());
    // Each animation step sets the scale and repaints. sizeHint does not depend on the scale, so
    // no relayout is needed.
    connect(m_pop, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toReal();
        update();
    });
}

QString CategoryHealthBadge::label(CategoryHealth health)
{
    return rawValue(health);
}

QColor CategoryHealthBadge::color(CategoryHealth health)
{
    switch (health) {
    case CategoryHealth::Ok:
        return Theme::safe();
    case CategoryHealth::Attention:
        return Theme::elevated();
    case CategoryHealth::Recommended:
        return Theme::caution();
    case CategoryHealth::Neutral:
        // Neutral falls through to the tertiary text colour after the switch.
        break;
    }
    return Theme::tertiaryText();
}

QSize CategoryHealthBadge::sizeHint() const
{
    // Worked example: a 40 px label with a 12 px font height gives 6+5+3+40+6 = 60 by 12+4 = 16.
    const QFontMetrics metrics(font());
    // Padding 6 + dot 5 + spacing 3 + label + padding 6; padding 2 above and below.
    return QSize(6 + 5 + 3 + metrics.horizontalAdvance(label(m_health)) + 6, metrics.height() + 4);
}

void CategoryHealthBadge::setHealth(CategoryHealth health)
{
    if (health == m_health)
        return;
    m_health = health;
    // The label's width changes with the health, so the size hint does too.
    updateGeometry();
    // Resetting to 0.85 makes the badge pop again from small.
    m_scale = 0.85;
    pop();
}

void CategoryHealthBadge::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // A badge still below full size pops when it is shown, including one changed while hidden; one
    // already at 1.0 does not.
    if (m_scale < 1.0)
        pop();
}

void CategoryHealthBadge::pop()
{
    // Any running pop is stopped before Theme::start runs it again from the start value.
    m_pop->stop();
    Theme::start(m_pop);
    update();
}

void CategoryHealthBadge::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds(rect());
    // Scaling about the centre (translate there, scale, translate back) makes the badge grow from
    // its middle, not its top-left corner.
    painter.translate(bounds.center());
    painter.scale(m_scale, m_scale);
    painter.translate(-bounds.center());

    const QColor tint = color(m_health);
    QPainterPath capsule;
    capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
    painter.fillPath(capsule, Theme::withOpacity(tint, 0.1));
    painter.setPen(Qt::NoPen);
    painter.setBrush(tint);
    // The 5 px dot sits at x = 6, centred vertically; the text starts at 14 = 6 + 5 + 3, the same
    // sum sizeHint uses.
    painter.drawEllipse(QRectF(6, bounds.center().y() - 2.5, 5, 5));
    painter.setPen(tint);
    painter.setFont(font());
    painter.drawText(bounds.adjusted(14, 0, -6, 0), Qt::AlignVCenter | Qt::AlignLeft, label(m_health));
}

CategoryCard::CategoryCard(TaskCategory category, int taskCount, CategoryHealth health, QWidget* parent)
    : PressableButton(parent), m_category(category), m_taskCount(taskCount)
{
    // The card's padding comes from CardStyle, which the layout below then sits inside.
    setContentsMargins(CardStyle(14).contentsMargins());
    // Sized by its layout like any tile, not as a button.
    setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
    setFocusPolicy(Qt::TabFocus);
    // The button's text is the category's raw value. The title label below reads it back with
    // text(), so the title and the button's name always agree.
    setText(rawValue(category));
    const QColor tint = CategoryStyle::color(category);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* top = new QHBoxLayout;
    // A 38 px tile with radius 9, a 16 px symbol and an 8% fill. It is aligned to the top so it
    // stays there when the trailing column is taller.
    top->addWidget(new IconTile(CategoryStyle::symbol(category), tint, 38, 9, 16, 0.08, this), 0, Qt::AlignTop);
    top->addStretch(1);
    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(4);
    m_count = new CountCapsule(this);
    m_count->setObjectName(QStringLiteral("count"));
    m_count->setText(QString::number(taskCount));
    trailing->addWidget(m_count, 0, Qt::AlignRight);
    m_badge = new CategoryHealthBadge(health, this);
    // Neutral hides the badge but keeps it, so a later setHealth can show it again.
    m_badge->setHidden(health == CategoryHealth::Neutral);
    trailing->addWidget(m_badge, 0, Qt::AlignRight);
    trailing->addStretch(1);
    top->addLayout(trailing);
    column->addLayout(top);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(4);
    // The title is a plain label, so category names are never read as markup.
    auto* title = plainLabel(text(), Theme::font(13, QFont::DemiBold), Theme::primaryText(), this);
    title->setObjectName(QStringLiteral("title"));
    texts->addWidget(title);
    // At most two lines, the second ending in "…" when the card is narrow; always two lines tall, so the
    // cards of a row line up.
    auto* description =
        new ElidedLabel(CategoryStyle::description(category), Theme::font(11), Theme::secondaryText(), 2, 1, this);
    description->setObjectName(QStringLiteral("description"));
    description->setMinimumHeight(2 * QFontMetrics(description->font()).height() + 1);
    texts->addWidget(description);
    column->addLayout(texts);
}

void CategoryCard::setTaskCount(int count)
{
    m_taskCount = count;
    m_count->setText(QString::number(count));
}

void CategoryCard::setHealth(CategoryHealth health)
{
    // The badge updates first; it returns early, without a pop, when the health is unchanged.
    // Visibility follows, so a change to neutral still reaches the badge as it hides.
    m_badge->setHealth(health);
    m_badge->setHidden(health == CategoryHealth::Neutral);
}

void CategoryCard::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // CardStyle paints the card into the widget. The hover outline uses the same card rect and
    // corner radius, so it traces the card's edge in the category colour.
    CardStyle::paint(painter, rect());
    if (m_hovered) {
        // Hover shows as a lit outline in place of a scale-up, which child widgets cannot follow.
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(QPen(Theme::withOpacity(CategoryStyle::color(m_category), 0.45), 1));
        painter.setBrush(Qt::NoBrush);
        painter.drawRoundedRect(CardStyle::cardRect(rect()), CardStyle::kCornerRadius, CardStyle::kCornerRadius);
    }
    // The focus ring follows the card rect rather than the whole widget, the same outline the
    // hover uses.
    FocusRing::paintFor(painter, this, CardStyle::cardRect(rect()), CardStyle::kCornerRadius);
}

void CategoryCard::enterEvent(QEnterEvent* event)
{
    // Only the outline follows m_hovered; the base class still sees the event.
    m_hovered = true;
    update();
    PressableButton::enterEvent(event);
}

void CategoryCard::leaveEvent(QEvent* event)
{
    m_hovered = false;
    update();
    PressableButton::leaveEvent(event);
}

} // namespace quillar
