/*
 * Lists recommended actions as clickable rows on a rounded panel, or shows a centred note when
 * there are none. Each RecommendationRow paints its own icon tile, title, reason, impact and
 * chevron, and fades a tinted hover ground in and out with an animation. The card keeps its rows
 * in m_rows; on every change of the list, rebuild keeps rows whose recommendation compares equal,
 * creates rows for the rest, lays them out again with dividers and deletes the leftovers, moving
 * focus from a replaced row to its successor with the same id. A click hands the recommendation's
 * task id to the onTap callback.
 */
#include "ui/dashboard/RecommendedActionsCard.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVariantAnimation>
#include <QVBoxLayout>

#include "ui/components/Accessibility.h"
#include "ui/components/FocusChain.h"
#include "ui/components/FocusTracker.h"
#include "ui/components/Widgets.h"
#include "ui/components/Shapes.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// sizeHint and paintEvent both use these, so the hinted height matches the drawn layout.
constexpr int kRowPaddingV = 10;
constexpr int kRowPaddingH = 12;
constexpr int kTile = 32;

// The rows' shared ground: a rounded panel of the status-strip colour.
class RowPanel : public QWidget {
public:
    explicit RowPanel(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 8, 8);
        painter.fillPath(shape, Theme::statusStripBackground());
    }
};

QFont titleFont()
{
    return Theme::font(12, QFont::DemiBold);
}

QFont reasonFont()
{
    return Theme::font(10);
}

QFont impactFont()
{
    return Theme::font(11, QFont::Bold);
}

} // namespace

RecommendationRow::RecommendationRow(const Recommendation& recommendation, QWidget* parent)
    : PressableButton(parent), m_recommendation(recommendation), m_hoverFade(new QVariantAnimation(this))
{
    m_hoverFade->setDuration(150);
    m_hoverFade->setEasingCurve(Theme::easeInOut());
    // The animation runs m_hover between 0 (not hovered) and 1 (hovered); each step repaints.
    connect(m_hoverFade, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_hover = value.toReal();
        update();
    });
    setCursor(Qt::PointingHandCursor);
    setAttribute(Qt::WA_Hover, true);
    // Reachable with the Tab key but not focused by a mouse click.
    setFocusPolicy(Qt::TabFocus);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    setText(recommendation.title);
    // What the row shows besides its title, for a screen reader: the reason, then the impact.
    setAccessibleDescription(Accessibility::description({recommendation.reason, recommendation.impact}));
}

QSize RecommendationRow::sizeHint() const
{
    const int texts = QFontMetrics(titleFont()).height() + 2 + QFontMetrics(reasonFont()).height();
    return QSize(320, std::max(kTile, texts) + 2 * kRowPaddingV);
}

void RecommendationRow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    const QRectF bounds(rect());
    if (m_hover > 0) {
        // Hover: a faint accent ground, scaled up a little about the centre.
        const qreal scale = 1 + 0.01 * m_hover;
        painter.translate(bounds.center());
        painter.scale(scale, scale);
        painter.translate(-bounds.center());
        QPainterPath ground;
        ground.addRoundedRect(bounds, 8, 8);
        // The opacity follows m_hover, so the ground fades in with the animation and reaches 4 %
        // at full hover.
        painter.fillPath(ground, Theme::withOpacity(Theme::accent(), 0.04 * m_hover));
    }
    const QRectF content = bounds.adjusted(kRowPaddingH, kRowPaddingV, -kRowPaddingH, -kRowPaddingV);

    // The tile sits at the content's left edge, centred vertically.
    const QRectF tile(content.left(), content.center().y() - kTile / 2.0, kTile, kTile);
    QPainterPath tileShape;
    tileShape.addRoundedRect(tile, 7, 7);
    painter.fillPath(tileShape, Theme::withOpacity(Theme::accent(), 0.1));
    const QRectF symbol(0, 0, 13, 13);
    // The 13 px symbol is centred in the tile by moving its centre onto the tile's centre.
    SymbolIcon::paint(painter, symbol.translated(tile.center() - symbol.center()), m_recommendation.icon,
                      Theme::accent());

    // Trailing: the chevron, then the impact to its left.
    const QRectF chevron(content.right() - 10, content.center().y() - 5, 10, 10);
    SymbolIcon::paint(painter, chevron, QStringLiteral("chevron.right"), Theme::tertiaryText());
    const QFontMetricsF impactMetrics(impactFont());
    const qreal impactWidth = impactMetrics.horizontalAdvance(m_recommendation.impact);
    // The impact box is exactly as wide as its text and 12 px left of the chevron, so the impact
    // is never elided; the title and reason get whatever width remains.
    const QRectF impact(chevron.left() - 12 - impactWidth, content.top(), impactWidth, content.height());
    painter.setFont(impactFont());
    painter.setPen(Theme::accent());
    painter.drawText(impact, Qt::AlignVCenter | Qt::AlignRight | Qt::TextSingleLine, m_recommendation.impact);

    const qreal textLeft = tile.right() + 12;
    // A long impact can leave no room; the width is held at 0 rather than going negative.
    const qreal textWidth = std::max<qreal>(impact.left() - 12 - textLeft, 0);
    const QFontMetricsF titleMetrics(titleFont());
    const QFontMetricsF reasonMetrics(reasonFont());
    const qreal textHeight = titleMetrics.height() + 2 + reasonMetrics.height();
    // Title and reason are stacked with a 2 px gap, and the pair is centred vertically in the
    // content.
    const qreal top = content.center().y() - textHeight / 2;
    painter.setFont(titleFont());
    painter.setPen(Theme::primaryText());
    painter.drawText(QRectF(textLeft, top, textWidth, titleMetrics.height()), Qt::AlignLeft | Qt::TextSingleLine,
                     titleMetrics.elidedText(m_recommendation.title, Qt::ElideRight, textWidth));
    painter.setFont(reasonFont());
    painter.setPen(Theme::tertiaryText());
    painter.drawText(QRectF(textLeft, top + titleMetrics.height() + 2, textWidth, reasonMetrics.height()),
                     Qt::AlignLeft | Qt::TextSingleLine,
                     reasonMetrics.elidedText(m_recommendation.reason, Qt::ElideRight, textWidth));

    painter.resetTransform(); // the ring keeps to the row, hovered or not
    FocusRing::paintFor(painter, this, bounds, 8);
}

void RecommendationRow::fadeHover(qreal to)
{
    // Starting from the current m_hover means leaving mid-fade reverses from where the fade
    // stands, without a jump.
    m_hoverFade->stop();
    m_hoverFade->setStartValue(m_hover);
    m_hoverFade->setEndValue(to);
    Theme::start(m_hoverFade);
}

void RecommendationRow::enterEvent(QEnterEvent* event)
{
    fadeHover(1);
    PressableButton::enterEvent(event);
}

void RecommendationRow::leaveEvent(QEvent* event)
{
    fadeHover(0);
    PressableButton::leaveEvent(event);
}

RecommendedActionsCard::RecommendedActionsCard(QList<Recommendation> recommendations, OnTap onTap, QWidget* parent)
    : Card(16, parent), m_recommendations(std::move(recommendations)), m_onTap(std::move(onTap))
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0); // the card's own margins hold its padding
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(7);
    header->addWidget(new IconTile(QStringLiteral("lightbulb.fill"), Theme::caution(), 24, 6, 11, 0.12, this));
    auto* caption = plainLabel(tr("Recommended Actions"), Theme::font(15, QFont::DemiBold), Theme::primaryText(), this);
    caption->setObjectName(QStringLiteral("title"));
    header->addWidget(caption);
    header->addStretch(1);
    column->addLayout(header);

    m_allGood = new QWidget(this);
    m_allGood->setObjectName(QStringLiteral("allGood"));
    auto* note = new QVBoxLayout(m_allGood);
    note->setContentsMargins(0, 14, 0, 14);
    note->setSpacing(6);
    note->addWidget(new SymbolView(QStringLiteral("checkmark.seal.fill"), 24, Theme::safe(), m_allGood), 0,
                    Qt::AlignHCenter);
    auto* noteText = plainLabel(tr("All good — no actions needed"), Theme::font(12, QFont::Medium),
                                Theme::secondaryText(), m_allGood);
    noteText->setObjectName(QStringLiteral("text"));
    note->addWidget(noteText, 0, Qt::AlignHCenter);
    column->addWidget(m_allGood);

    m_list = new RowPanel(this);
    m_listLayout = new QVBoxLayout(m_list);
    m_listLayout->setContentsMargins(0, 0, 0, 0);
    m_listLayout->setSpacing(0);
    column->addWidget(m_list);

    rebuild();
}

void RecommendedActionsCard::setRecommendations(const QList<Recommendation>& recommendations)
{
    // An equal list leaves rows, focus and hover fades untouched.
    if (recommendations == m_recommendations)
        return;
    m_recommendations = recommendations;
    rebuild();
}

void RecommendedActionsCard::rebuild()
{
    // A row shows fixed figures: a recommendation that stays as it was keeps its row, one whose figures
    // changed gets a new row, which takes the focus from the old one before that goes. The old one is
    // its window's focus widget whether or not the window is active: one in the background gets the
    // new row back when it comes to the front.
    QList<RecommendationRow*> rows;
    QWidget* focusTo = nullptr;
    QList<RecommendationRow*> gone = m_rows;
    for (const Recommendation& recommendation : std::as_const(m_recommendations)) {
        // Matching is by full equality, and the first match is taken out of gone, so two identical
        // recommendations each claim a separate old row; if only one existed, the second gets a
        // new row.
        const auto same = std::find_if(gone.begin(), gone.end(), [&](const RecommendationRow* row) {
            return row->recommendation() == recommendation;
        });
        if (same != gone.end()) {
            rows.append(*same);
            gone.erase(same);
            continue;
        }
        auto* row = new RecommendationRow(recommendation, m_list);
        row->setProperty(FocusTracker::kKeyProperty, recommendation.id);
        const QString taskId = recommendation.taskId;
        connect(row, &QAbstractButton::clicked, this, [this, taskId] {
            if (m_onTap)
                m_onTap(taskId);
        });
        rows.append(row);
        // Focus passes only from an old row that is its window's focus widget and carries the same
        // id as the new row, that is, the same recommendation with changed figures.
        for (const RecommendationRow* old : std::as_const(gone)) {
            if (old == old->window()->focusWidget() && old->recommendation().id == recommendation.id)
                focusTo = row;
        }
    }
    // Kept and leaving rows are only detached from the layout; anything else in it is a divider
    // from the previous build and is deleted. The layout item itself is deleted in every case.
    while (QLayoutItem* item = m_listLayout->takeAt(0)) {
        if (!rows.contains(item->widget()) && !gone.contains(item->widget()))
            delete item->widget(); // a divider
        delete item;
    }
    m_dividers = 0;
    // Worked: three rows give row, divider, row, divider, row and m_dividers = 2; zero or one row
    // gives no divider.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        m_listLayout->addWidget(rows[i]);
        if (i + 1 < rows.size()) {
            m_listLayout->addWidget(new Divider(56, m_list));
            ++m_dividers;
        }
    }
    m_rows = rows;
    // Exactly one of the note and the list is visible at any time.
    m_allGood->setVisible(m_recommendations.isEmpty());
    m_list->setVisible(!m_recommendations.isEmpty());
    FocusChain::restore({m_list});
    // Shown now, not when the layout gets round to it, so that a row can take the focus at once.
    for (RecommendationRow* row : std::as_const(rows))
        row->show();
    // focusTo stays null when no replaced row held focus, and then focus is left where it was.
    if (focusTo)
        focusTo->setFocus(Qt::OtherFocusReason);
    // A row whose recommendation went hands the focus on through the focus tracker.
    qDeleteAll(gone);
}

} // namespace quillar
