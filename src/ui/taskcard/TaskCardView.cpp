/*
 * Shows one maintenance task as a card: its icon, its title with marks, its summary, a status line
 * derived from the engine's run state, and one action area. The constructor builds every widget
 * once. Later changes only rebuild the status row and switch which action widget is visible.
 * Engine updates come in through taskStatesChanged, go through showState (which drops unchanged
 * states) to rebuildState, and end in showAction. A toggle task also keeps its own value and busy
 * flag: it is read on first show, and after each switch it is set and read back by a coroutine.
 * Hovering animates m_scale, which paintEvent applies to the drawn card.
 */
#include "ui/taskcard/TaskCardView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>
#include <QVariantAnimation>

#include <QCoroTask>

#include "core/engine/MaintenanceEngine.h"
#include "core/format/SizeFormatter.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/ElidedLabelRow.h"
#include "ui/components/ImpactBadge.h"
#include "ui/components/ProgressRing.h"
#include "ui/components/Spinner.h"
#include "ui/components/Switch.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/runall/LeftOutText.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// Padding between the card's edge and its content; CardStyle adds it to the shadow margins to give
// the widget's contents margins.
constexpr int kCardPadding = 16;
// A 0.5% growth: the edge of a 400 px wide card moves out by about 1 px on each side, which stays
// inside the shadow margin.
constexpr qreal kHoverScale = 1.005;
constexpr int kHoverMs = 120;

// A small caption on a capsule, such as "READ-ONLY".
class CapsuleCaption : public QWidget {
public:
    // A fixed size policy keeps the title row from stretching the capsule beyond its text.
    CapsuleCaption(const QString& text, QWidget* parent) : QWidget(parent), m_text(text)
    {
        setFont(Theme::font(9, QFont::DemiBold));
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    QString text() const { return m_text; }
    QSize sizeHint() const override
    {
        const QFontMetrics metrics(font());
        // The text width plus 5 px on each side, and the line height plus 2 px above and below: 60
        // px of text in a 12 px line gives 70 x 16.
        return QSize(metrics.horizontalAdvance(m_text) + 2 * 5, metrics.height() + 2 * 2);
    }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        const QRectF area(rect());
        QPainterPath capsule;
        // A corner radius of half the height makes both ends fully round.
        capsule.addRoundedRect(area, area.height() / 2, area.height() / 2);
        painter.fillPath(capsule, Theme::badgeBackground());
        painter.setPen(Theme::tertiaryText());
        painter.drawText(area, Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
};

// Pairs the result of setting a toggle with the value read afterwards; readBack stays empty when
// no value could be read.
struct ToggleOutcome {
    TaskResult result;
    std::optional<bool> readBack;
};

// Switches the setting, then reads it back, so the card shows the state the system holds rather
// than the one asked for.
QCoro::Task<ToggleOutcome> switchAndReadBack(QPointer<MaintenanceEngine> engine, MaintenanceTask task, bool value)
{
    ToggleOutcome outcome;
    outcome.result = co_await engine->setToggle(task, value);
    // The engine is held through a QPointer, so if it is destroyed during the first await this is
    // null and the read is skipped; an empty readBack then leaves the card showing its spinner.
    if (engine)
        outcome.readBack = co_await engine->readToggle(task);
    co_return outcome;
}

} // namespace

TaskCardView::TaskCardView(AppViewModel* viewModel, MaintenanceTask task, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_engine(viewModel->engine()), m_task(std::move(task)),
      m_hoverAnimation(new QVariantAnimation(this))
{
    setObjectName(QStringLiteral("taskCard"));
    setContentsMargins(CardStyle(kCardPadding).contentsMargins());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);

    // The category's accent colour tints the icon tile.
    const QColor categoryColor = color(m_task.category);
    row->addWidget(new IconTile(m_task.icon, categoryColor, 44, 10, 18, 0.08, this), 0, Qt::AlignVCenter);

    // What the task is, and what became of it last.
    auto* info = new QVBoxLayout;
    info->setSpacing(5);
    auto* titleRow = new ElidedLabelRow;
    titleRow->setSpacing(8);
    // A long name wraps beside its marks rather than push the card's action out of reach.
    auto* title = new ElidedLabel(m_task.name, Theme::font(14, QFont::DemiBold), Theme::primaryText(),
                                  ElidedLabel::kNoLimit, 0, this);
    title->setObjectName(QStringLiteral("title"));
    titleRow->addLabel(title, Qt::AlignVCenter);
    // Toggle tasks carry no risk badge; every other kind shows one.
    if (m_task.kind != TaskKind::Toggle) {
        auto* badge = new ImpactBadge(m_task.riskLevel, this);
        badge->setObjectName(QStringLiteral("riskBadge"));
        titleRow->addWidget(badge, 0, Qt::AlignVCenter);
    }
    if (m_task.kind == TaskKind::Report) {
        auto* readOnly = new CapsuleCaption(tr("READ-ONLY"), this);
        readOnly->setObjectName(QStringLiteral("readOnly"));
        titleRow->addWidget(readOnly, 0, Qt::AlignVCenter);
    }
    if (m_task.requiresAdmin) {
        auto* admin = new SymbolView(QStringLiteral("lock.shield.fill"), 10, Theme::tertiaryText(), this);
        admin->setObjectName(QStringLiteral("adminMark"));
        admin->setToolTip(tr("Requires administrator privileges"));
        titleRow->addWidget(admin, 0, Qt::AlignVCenter);
    }
    // The trailing stretch keeps the badge, caption and lock right beside the title instead of
    // spreading them across the row.
    titleRow->addStretch(1);
    info->addLayout(titleRow);

    m_summary = new ElidedLabel(m_task.summary, Theme::font(12), Theme::secondaryText(), 2, 1, this);
    m_summary->setObjectName(QStringLiteral("summary"));
    info->addWidget(m_summary);

    // This container stays for the card's whole life; rebuildState replaces its children and hides
    // it when the state has no status line.
    m_status = new QWidget(this);
    m_status->setObjectName(QStringLiteral("status"));
    m_statusRow = new QHBoxLayout(m_status);
    m_statusRow->setContentsMargins(0, 0, 0, 0);
    m_statusRow->setSpacing(4);
    info->addWidget(m_status);
    row->addLayout(info, 1);
    // A flexible gap of at least 8 with the row's spacing on both of its sides (a spacer item gets none
    // from the layout).
    row->addSpacing(14 + 8 + 14);

    // The one action: a progress ring, a spinner, the switch with its details button, or the button
    // that opens the run sheet.
    auto* actions = new QHBoxLayout;
    actions->setSpacing(14);
    // The ring and spinner are created for every kind; showAction makes at most one action widget
    // visible at a time.
    m_ring = new ProgressRing(0, Theme::accent(), 3.5, this);
    m_ring->setObjectName(QStringLiteral("progressRing"));
    m_ring->setFixedSize(26, 26);
    actions->addWidget(m_ring);
    m_spinner = new Spinner(16, QColor(), this);
    m_spinner->setObjectName(QStringLiteral("spinner"));
    actions->addWidget(m_spinner);
    if (m_task.kind == TaskKind::Toggle) {
        m_switch = new Switch(this);
        m_switch->setObjectName(QStringLiteral("switch"));
        m_switch->setAccessibleName(m_task.name);
        actions->addWidget(m_switch);
        // clicked carries the new checked state and fires only on a user click, not on setChecked,
        // so showAction's updates never loop back into switchChanged.
        connect(m_switch, &QAbstractButton::clicked, this, &TaskCardView::switchChanged);
        m_details = new TintedButton(TintedButton::Kind::Bordered, TintedButton::ControlSize::Small, QColor(), this);
        m_details->setObjectName(QStringLiteral("details"));
        m_details->setSymbol(QStringLiteral("info.circle"), 14);
        m_details->setToolTip(tr("Details"));
        m_details->setAccessibleName(tr("About %1").arg(m_task.name));
        actions->addWidget(m_details);
        connect(m_details, &QAbstractButton::clicked, this, &TaskCardView::openSheet);
    } else {
        m_open =
            new TintedButton(TintedButton::Kind::Prominent, TintedButton::ControlSize::Small, Theme::accent(), this);
        m_open->setObjectName(QStringLiteral("open"));
        m_open->setFont(Theme::font(12, QFont::Medium));
        if (m_task.kind == TaskKind::Report) {
            m_open->setSymbol(QStringLiteral("doc.text.magnifyingglass"), 11);
            m_open->setText(tr("View"));
            m_open->setToolTip(tr("Show the report"));
            m_open->setAccessibleName(tr("View %1").arg(m_task.name));
        } else {
            m_open->setSymbol(QStringLiteral("magnifyingglass"), 11);
            m_open->setText(tr("Review"));
            m_open->setToolTip(tr("Analyze and choose what to remove"));
            m_open->setAccessibleName(tr("Review %1").arg(m_task.name));
        }
        actions->addWidget(m_open);
        connect(m_open, &QAbstractButton::clicked, this, &TaskCardView::openSheet);
    }
    row->addLayout(actions);

    m_hoverAnimation->setDuration(kHoverMs);
    m_hoverAnimation->setEasingCurve(Theme::easeInOut());
    // Each animation step stores the scale and repaints; paintEvent reads m_scale.
    connect(m_hoverAnimation, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
        m_scale = value.toReal();
        update();
    });

    // The engine reports changes by task id; changes to other tasks are ignored.
    connect(m_engine, &MaintenanceEngine::taskStatesChanged, this, [this](const QString& taskId) {
        if (taskId == m_task.id)
            showState();
    });
    // The state is read directly here, so the card is right before any signal arrives.
    m_state = engineState();
    rebuildState();
}

TaskCardView::~TaskCardView() = default;

std::optional<TaskCardView::StatusLine> TaskCardView::statusLine(const TaskRunState& state, TaskKind kind)
{
    // Only a cleanup task with an estimated size of at least 1 byte gets a line after analysis. It
    // has no symbol and accent text, for example "12 items · " followed by the formatted size.
    if (const auto* analyzed = state.as<TaskRunState::Analyzed>()) {
        if (kind != TaskKind::Cleanup || analyzed->analysis.estimatedSize < 1)
            return std::nullopt;
        return StatusLine{QString(), QColor(),
                          tr("%1 items · %2 found")
                              .arg(QString::number(analyzed->analysis.items.size()),
                                   SizeFormatter::file(analyzed->analysis.estimatedSize)),
                          Theme::accent()};
    }
    if (const auto* completed = state.as<TaskRunState::Completed>()) {
        const TaskResult& result = completed->result;
        // A run that left a place out is no plain success, whatever its words: it says how many, in the
        // caution colour, as the run-all rows do.
        const qsizetype leftOut = result.leftOut.size();
        StatusLine line;
        // The check mark needs both zero failures and no place left out; either one gives the
        // caution triangle.
        if (result.failures == 0 && leftOut == 0) {
            line.symbol = QStringLiteral("checkmark.circle.fill");
            line.symbolColor = Theme::safe();
        } else {
            line.symbol = QStringLiteral("exclamationmark.triangle.fill");
            line.symbolColor = Theme::caution();
        }
        // When space was recovered, the text leads with the amount and turns caution-coloured if
        // any place was left out.
        if (result.spaceRecovered >= 1) {
            line.text =
                LeftOutText::withPlaces(tr("%1 recovered").arg(SizeFormatter::file(result.spaceRecovered)), leftOut);
            line.textColor = leftOut == 0 ? Theme::safe() : Theme::caution();
        } else {
            // The count goes first: the details may end in "…" on the card's one line.
            line.text = LeftOutText::placesFirst(leftOut, result.details);
            line.textColor = Theme::secondaryText();
        }
        line.toolTip = LeftOutText::namedPlaces(result.leftOut);
        return line;
    }
    if (const auto* failed = state.as<TaskRunState::Failed>()) {
        // A cancellation is recognised only by the exact message "Cancelled". It gets a stop
        // symbol in caution; any other failure gets a cross, and the message itself is the text.
        const bool cancelled = failed->message == QLatin1String("Cancelled");
        return StatusLine{cancelled ? QStringLiteral("stop.circle.fill") : QStringLiteral("xmark.circle.fill"),
                          cancelled ? Theme::caution() : Theme::elevated(), failed->message, Theme::secondaryText()};
    }
    // Every other state (idle, running, analysing) has no status line.
    return std::nullopt;
}

TaskCardView::Action TaskCardView::action(const TaskRunState& state, TaskKind kind, bool toggleBusy,
                                          std::optional<bool> toggleOn)
{
    // Running wins over everything, then Analyzing, before the task's kind is looked at.
    if (state.is<TaskRunState::Running>())
        return Action::ProgressRing;
    if (state.is<TaskRunState::Analyzing>())
        return Action::Spinner;
    if (kind == TaskKind::Toggle)
        return !toggleBusy && toggleOn ? Action::Switch : Action::Spinner;
    return Action::OpenButton;
}

TaskRunState TaskCardView::engineState() const
{
    // A task the engine holds no state for is idle.
    const QHash<QString, TaskRunState>& states = m_engine->taskStates();
    const auto found = states.constFind(m_task.id);
    if (found == states.cend())
        return TaskRunState();
    return *found;
}

TaskCardView::Action TaskCardView::currentAction() const
{
    return action(m_state, m_task.kind, m_toggleBusy, m_toggleOn);
}

void TaskCardView::showState()
{
    TaskRunState state = engineState();
    // Skips the rebuild when the signal brings a state equal to the one shown, so the status
    // widgets are not recreated for nothing.
    if (state == m_state)
        return;
    m_state = std::move(state);
    rebuildState();
}

void TaskCardView::rebuildState()
{
    // The status line is rebuilt: its symbol and colours change with the state.
    while (QLayoutItem* item = m_statusRow->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    const auto line = statusLine(m_state, m_task.kind);
    if (line) {
        const QFont font = Theme::font(11, QFont::Medium);
        // An empty symbol (the analysis line) gives a text-only row.
        if (!line->symbol.isEmpty()) {
            auto* symbol = new SymbolView(line->symbol, 11, line->symbolColor, m_status);
            symbol->setObjectName(QStringLiteral("statusSymbol"));
            m_statusRow->addWidget(symbol, 0, Qt::AlignVCenter);
        }
        auto* text = new ElidedLabel(line->text, font, line->textColor, 1, 0, m_status);
        text->setObjectName(QStringLiteral("statusText"));
        if (!line->toolTip.isEmpty())
            text->setToolTip(line->toolTip);
        m_statusRow->addWidget(text, 1, Qt::AlignVCenter);
    }
    // A hidden widget takes no room in the info column, so a state without a line leaves no gap
    // under the summary.
    m_status->setVisible(line.has_value());
    // The action depends on m_state, so it is refreshed after every state change.
    showAction();
}

void TaskCardView::showAction()
{
    const Action shown = currentAction();
    // The ring's progress is updated only while running; otherwise it keeps its last value while
    // hidden.
    if (const auto* running = m_state.as<TaskRunState::Running>())
        m_ring->setProgress(running->progress);
    m_ring->setVisible(shown == Action::ProgressRing);
    m_spinner->setVisible(shown == Action::Spinner);
    if (m_switch) {
        // With no known value the switch keeps whatever it last showed; it is hidden then anyway.
        if (m_toggleOn)
            m_switch->setChecked(*m_toggleOn);
        m_switch->setVisible(shown == Action::Switch);
        // The details button appears and disappears together with the switch, so it is hidden
        // while a change is in flight.
        m_details->setVisible(shown == Action::Switch);
    }
    if (m_open)
        m_open->setVisible(shown == Action::OpenButton);
}

void TaskCardView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (m_appeared)
        return;
    // A toggle reads its setting once, when its card first comes on screen; the card keeps what it
    // read (and what it reads back after a switch) for as long as it lives.
    m_appeared = true;
    if (m_task.kind != TaskKind::Toggle)
        return;
    QCoro::connect(m_engine->readToggle(m_task), this, [this](std::optional<bool> value) {
        if (m_toggleBusy)
            return; // a switch change is already under way and reads the state back itself
        // An empty value keeps the spinner, because action() needs a known value to show the
        // switch.
        m_toggleOn = value;
        showAction();
    });
}

void TaskCardView::switchChanged(bool value)
{
    // A second click while a change is in flight is dropped; the read-back of the first change
    // decides what the switch shows.
    if (m_toggleBusy)
        return;
    m_toggleBusy = true;
    // The spinner replaces the switch before the asynchronous set starts.
    showAction();
    QCoro::connect(switchAndReadBack(m_engine, m_task, value), this,
                   [this](ToggleOutcome outcome) { toggleApplied(outcome.result, outcome.readBack); });
}

void TaskCardView::toggleApplied(const TaskResult& result, std::optional<bool> readBack)
{
    // The read-back value replaces m_toggleOn even when the change failed, so the switch shows
    // what the system holds, not what the user chose.
    m_toggleOn = readBack;
    m_toggleBusy = false;
    showAction();
    if (!result.success)
        showToggleError(result.details);
}

void TaskCardView::showToggleError(const QString& message)
{
    // Only one alert at a time: the earlier one is closed and, through WA_DeleteOnClose, deleted,
    // which also clears the QPointer.
    if (m_alert)
        m_alert->close();
    const QString title = tr("Could not change %1").arg(m_task.name);
    // The title serves as both the window title and the main text; the tool's message goes into
    // the informative text.
    auto* alert = new QMessageBox(QMessageBox::Warning, title, title, QMessageBox::NoButton, this);
    alert->setObjectName(QStringLiteral("toggleAlert"));
    alert->setTextFormat(Qt::PlainText);
    alert->setInformativeText(message);
    // The message comes from the setting's own tool: never let it be read as markup.
    if (auto* label = alert->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel")))
        label->setTextFormat(Qt::PlainText);
    auto* ok = new TintedButton(tr("OK"), TintedButton::Kind::Prominent, TintedButton::ControlSize::Regular,
                                Theme::accent(), alert);
    // With the reject role, pressing Escape or closing the box counts as pressing OK.
    alert->addButton(ok, QMessageBox::RejectRole);
    alert->setDefaultButton(ok);
    alert->setWindowModality(Qt::WindowModal);
    alert->setAttribute(Qt::WA_DeleteOnClose);
    m_alert = alert;
    // open() returns at once, and window modality blocks only this card's window, not the whole
    // application.
    alert->open();
}

void TaskCardView::openSheet()
{
    // The card opens nothing itself; setting the selected task in the view model is its whole
    // request.
    m_viewModel->setSelectedTask(m_task);
}

void TaskCardView::mousePressEvent(QMouseEvent* event)
{
    m_pressed = event->button() == Qt::LeftButton;
    // The press is accepted so it does not reach the parent; only a left press arms the tap.
    event->accept();
}

void TaskCardView::mouseReleaseEvent(QMouseEvent* event)
{
    // A tap needs a left press followed by a left release inside the card, so dragging off the
    // card before releasing cancels it.
    const bool tapped = m_pressed && event->button() == Qt::LeftButton && rect().contains(event->position().toPoint());
    m_pressed = false;
    event->accept();
    // A toggle's card does nothing on a tap: its switch and its details button act on their own.
    if (tapped && m_task.kind != TaskKind::Toggle)
        openSheet();
}

void TaskCardView::enterEvent(QEnterEvent* event)
{
    animateHover(true);
    QWidget::enterEvent(event);
}

void TaskCardView::leaveEvent(QEvent* event)
{
    animateHover(false);
    QWidget::leaveEvent(event);
}

void TaskCardView::animateHover(bool hovered)
{
    // Repeated enter or leave events with no change are ignored, so a running animation is not
    // restarted.
    if (hovered == m_hovered)
        return;
    m_hovered = hovered;
    m_hoverAnimation->stop();
    // Starting from the current scale lets a reversal mid-way go smoothly: leaving at 1.003
    // animates from 1.003 down to 1.0.
    m_hoverAnimation->setStartValue(m_scale);
    m_hoverAnimation->setEndValue(hovered ? kHoverScale : 1.0);
    Theme::start(m_hoverAnimation);
}

void TaskCardView::paintEvent(QPaintEvent*)
{
    // The scale applies only to the card drawn here; child widgets paint themselves and do not
    // grow.
    QPainter painter(this);
    // The hovered card grows slightly about its centre; the shadow margin leaves room for it.
    const QPointF centre = QRectF(rect()).center();
    painter.translate(centre);
    painter.scale(m_scale, m_scale);
    painter.translate(-centre);
    CardStyle::paint(painter, rect());
}

} // namespace quillar
