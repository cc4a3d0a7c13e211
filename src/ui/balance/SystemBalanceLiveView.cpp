/*
 * Builds the live System Balance panel: a header with an icon tile, the titles and a pulsing LIVE
 * badge, above three metric graphs fed by a BalanceMonitor. The panel becomes the monitor's parent
 * and connects its three sample signals to per-graph updates. Sampling starts on show and stops on
 * hide. paintEvent draws the card itself, inset by shadow margins, with two layered shadows, a
 * warm top glow and a gradient border.
 */
#include "ui/balance/SystemBalanceLiveView.h"

#include <cmath>

#include <QHBoxLayout>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

#include "core/monitor/BalanceMonitor.h"
#include "ui/balance/BalanceMetricGraph.h"
#include "ui/balance/PulseDot.h"
#include "ui/components/ColumnsLayout.h"
#include "ui/components/Widgets.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// Room around the card for its shadows. The sides keep the card look's margins, so the panel lines
// up with the cards above and below it; the wide accent glow (radius 8, 4 px down) shows below the
// card and fades out at the sides.
constexpr int kShadowSide = 2;
constexpr int kShadowTop = 1;
constexpr int kShadowBottom = 10;

// The header's icon tile: a diagonal accent gradient under the panel's symbol.
class BalanceIconTile : public QWidget {
public:
    explicit BalanceIconTile(QWidget* parent) : QWidget(parent) { setFixedSize(30, 30); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF tile(rect());
        QLinearGradient gradient(tile.topLeft(), tile.bottomRight());
        gradient.setColorAt(0, Theme::withOpacity(Theme::accent(), 0.2));
        gradient.setColorAt(1, Theme::withOpacity(Theme::accent(), 0.1));
        QPainterPath shape;
        shape.addRoundedRect(tile, 8, 8);
        painter.fillPath(shape, gradient);
        const QRectF symbol(0, 0, 13, 13);
        SymbolIcon::paint(painter, symbol.translated(tile.center() - symbol.center()),
                          QStringLiteral("waveform.path.ecg"), Theme::accent());
    }
};

// A soft shadow of `color` around `card`: rings of falling opacity out to `radius`, moved by `dy`.
void paintShadow(QPainter& painter, const QRectF& card, const QColor& color, int radius, qreal dy)
{
    for (int i = radius; i >= 1; --i) {
        // Ring weights sum to 1, growing toward the card. For radius 2 the divisor is 3, the outer
        // ring (i = 2) gets 1/3 and the inner ring gets 2/3. Inner rings are drawn last, over the
        // outer ones. Each ring grows by i on every side and its corner radius grows by i, so the
        // corners stay concentric.
        const qreal weight = qreal(radius + 1 - i) / qreal(radius * (radius + 1) / 2);
        painter.setBrush(Theme::withOpacity(color, weight));
        painter.drawRoundedRect(card.translated(0, dy).adjusted(-i, -i, i, i), SystemBalanceLiveView::kCornerRadius + i,
                                SystemBalanceLiveView::kCornerRadius + i);
    }
}

} // namespace

QColor SystemBalanceLiveView::gold()
{
    return QColor::fromRgbF(0.82f, 0.584f, 0.282f);
}

QColor SystemBalanceLiveView::mauve()
{
    return QColor::fromRgbF(0.71f, 0.49f, 0.69f);
}

QColor SystemBalanceLiveView::memoryCalm()
{
    return QColor::fromRgbF(0.58f, 0.78f, 0.42f);
}

QColor SystemBalanceLiveView::memoryWarm()
{
    return QColor::fromRgbF(0.82f, 0.71f, 0.32f);
}

QColor SystemBalanceLiveView::memoryHot()
{
    return QColor::fromRgbF(0.92f, 0.42f, 0.28f);
}

QColor SystemBalanceLiveView::memoryColor(const QList<double>& memorySamples)
{
    // With no samples the calm colour is returned without asking for an average.
    if (memorySamples.isEmpty())
        return memoryCalm();
    const double mean = BalanceMonitor::recentAverage(memorySamples);
    // For example, a mean of 0.6 gives warm, while exactly 0.75 is not below the second bound and
    // gives hot.
    if (mean < 0.55)
        return memoryCalm();
    if (mean < 0.75)
        return memoryWarm();
    return memoryHot();
}

// Creates a monitor with no parent; the other constructor then makes the panel its parent.
SystemBalanceLiveView::SystemBalanceLiveView(QWidget* parent) : SystemBalanceLiveView(new BalanceMonitor, parent) {}

SystemBalanceLiveView::SystemBalanceLiveView(BalanceMonitor* monitor, QWidget* parent)
    : QWidget(parent), m_monitor(monitor)
{
    // Parenting the monitor to the panel means it is deleted along with the panel.
    m_monitor->setParent(this);
    // The graphs are built before the signals are connected, so m_memory, m_storage and m_load
    // exist before any update slot can run.
    build();
    connect(m_monitor, &BalanceMonitor::memorySamplesChanged, this, &SystemBalanceLiveView::updateMemory);
    connect(m_monitor, &BalanceMonitor::storageSamplesChanged, this, &SystemBalanceLiveView::updateStorage);
    connect(m_monitor, &BalanceMonitor::loadSamplesChanged, this, &SystemBalanceLiveView::updateLoad);
}

void SystemBalanceLiveView::build()
{
    // The margins are shadow room plus padding, so the layout's children sit inside the card drawn
    // in paintEvent. For example, the left margin is 2 + 22 = 24 and the bottom margin is 10 + 22
    // = 32.
    setContentsMargins(kShadowSide + kPadding, kShadowTop + kPadding, kShadowSide + kPadding, kShadowBottom + kPadding);
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(20);

    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->addWidget(new BalanceIconTile(this));
    auto* titles = new QVBoxLayout;
    titles->setSpacing(1);
    auto* title = plainLabel(tr("System Balance"), Theme::font(15, QFont::Bold), Theme::primaryText(), this);
    title->setObjectName(QStringLiteral("title"));
    QFont liveFont = Theme::font(10, QFont::Bold);
    liveFont.setCapitalization(QFont::AllUppercase);
    liveFont.setLetterSpacing(QFont::AbsoluteSpacing, 1.5);
    titles->addWidget(title);
    titles->addWidget(plainLabel(tr("Live"), liveFont, Theme::accent(), this));
    header->addLayout(titles);
    header->addStretch(1);
    auto* badge = new QHBoxLayout;
    badge->setSpacing(5);
    m_liveDot = new PulseDot(6, Theme::safe(), this);
    badge->addWidget(m_liveDot, 0, Qt::AlignVCenter);
    QFont badgeFont = Theme::font(9, QFont::Bold);
    badgeFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.8);
    badge->addWidget(plainLabel(tr("LIVE"), badgeFont, Theme::safe(), this), 0, Qt::AlignVCenter);
    header->addLayout(badge);
    column->addLayout(header);

    // Three side by side while their captions fit, else one above the other.
    auto* graphRow = new ColumnsLayout({3, 1});
    graphRow->setHorizontalSpacing(16);
    graphRow->setVerticalSpacing(16);
    // The first colour comes from whatever samples the monitor already holds, by the same rule
    // that updateMemory applies later.
    const QColor memory = memoryColor(m_monitor->memorySamples());
    m_memory = new BalanceMetricGraph(tr("Memory Pressure"), m_monitor->memoryState(), m_monitor->memorySamples(),
                                      memory, memory, this);
    m_storage = new BalanceMetricGraph(tr("Storage Activity"), m_monitor->storageState(), m_monitor->storageSamples(),
                                       gold(), gold(), this);
    m_load = new BalanceMetricGraph(tr("Background Load"), m_monitor->loadState(), m_monitor->loadSamples(), mauve(),
                                    mauve(), this);
    // graphs() lists memory, storage and load in that order, so the columns are filled in that
    // order.
    for (BalanceMetricGraph* graph : graphs())
        graphRow->addWidget(graph);
    column->addLayout(graphRow);
}

void SystemBalanceLiveView::updateMemory()
{
    const QColor color = memoryColor(m_monitor->memorySamples());
    // Memory is the only graph whose colour follows its data, so it is recomputed on every memory
    // update.
    m_memory->setColors(color, color);
    m_memory->setSamples(m_monitor->memorySamples());
    m_memory->setState(m_monitor->memoryState());
}

void SystemBalanceLiveView::updateStorage()
{
    m_storage->setSamples(m_monitor->storageSamples());
    m_storage->setState(m_monitor->storageState());
}

void SystemBalanceLiveView::updateLoad()
{
    m_load->setSamples(m_monitor->loadSamples());
    m_load->setState(m_monitor->loadState());
}

void SystemBalanceLiveView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    // start() replaces a running timer, so showing twice never samples twice a second.
    m_monitor->start();
}

void SystemBalanceLiveView::hideEvent(QHideEvent* event)
{
    // Stopping the monitor halts sampling while hidden; the graphs keep the samples they last
    // received.
    m_monitor->stop();
    QWidget::hideEvent(event);
}

void SystemBalanceLiveView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing, true);
    painter.setPen(Qt::NoPen);
    // The card is the widget rect minus the shadow margins. A widget too small to hold it paints
    // nothing.
    const QRectF card = QRectF(rect()).adjusted(kShadowSide, kShadowTop, -kShadowSide, -kShadowBottom);
    if (card.isEmpty())
        return;

    // The wide, faint accent glow is drawn first, then the tight card shadow, and the card fill
    // goes over both, so only their outer parts show.
    paintShadow(painter, card, Theme::withOpacity(Theme::accent(), 0.08), 8, 4);
    paintShadow(painter, card, Theme::cardShadowColor(), 2, 1);

    QPainterPath shape;
    shape.addRoundedRect(card, kCornerRadius, kCornerRadius);
    painter.fillPath(shape, Theme::cardBackground());
    // A faint warm glow over the upper half.
    QLinearGradient glow(card.topLeft(), QPointF(card.left(), card.center().y()));
    glow.setColorAt(0, Theme::withOpacity(gold(), 0.08));
    glow.setColorAt(1, Qt::transparent);
    painter.fillPath(shape, glow);

    QLinearGradient border(card.topLeft(), card.bottomLeft());
    border.setColorAt(0, Theme::withOpacity(Theme::accent(), 0.2));
    border.setColorAt(1, Theme::cardBorder());
    // The 1 px border fades from an accent tint at the top to the card border colour at the
    // bottom. The brush is cleared so drawPath strokes the outline only.
    painter.setPen(QPen(QBrush(border), 1));
    painter.setBrush(Qt::NoBrush);
    painter.drawPath(shape);
}

} // namespace quillar
