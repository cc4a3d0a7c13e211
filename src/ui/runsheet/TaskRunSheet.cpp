/*
 * A fixed-size, window-modal dialog that takes one maintenance task through its phases:
 * information, analysis, the analysed item list, the run, and its completion or failure. The
 * dialog holds four replaceable sections (header, task information, phase content and footer), and
 * replaceSections swaps each in place and then places the focus. setPhase rebuilds the phase
 * content and the footer together. Work runs as QCoro coroutines against the engine and the view
 * model; after every await each one checks a QPointer to the sheet, m_closed and a token, so a
 * closed sheet or a superseded request drops the result. Engine signals drive the progress view
 * and pick up the end of a run the sheet did not start itself, and RunSheetText supplies the
 * decisions and texts.
 */
#include "ui/runsheet/TaskRunSheet.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QProgressBar>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

#include "core/engine/MaintenanceEngine.h"
#include "core/format/DurationFormatter.h"
#include "core/format/SizeFormatter.h"
#include "core/settings/AppSettings.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/Accessibility.h"
#include "ui/components/ConfirmationBox.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/FocusChain.h"
#include "ui/components/ImpactBadge.h"
#include "ui/components/PageScrollArea.h"
#include "ui/components/SelectableText.h"
#include "ui/components/Spinner.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/runsheet/RunSheetParts.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/CategoryStyle.h"
#include "ui/theme/Theme.h"

using namespace Qt::StringLiterals;

namespace quillar {

using namespace RunSheetText;

namespace {

// The object name of a footer button for its action. None gives an empty name.
QString actionName(FooterAction action)
{
    switch (action) {
    case FooterAction::None:
        break;
    case FooterAction::Analyze:
        return u"analyze"_s;
    case FooterAction::Show:
        return u"show"_s;
    case FooterAction::Check:
        return u"check"_s;
    case FooterAction::Run:
        return u"run"_s;
    case FooterAction::CancelAnalysis:
        return u"cancelAnalysis"_s;
    case FooterAction::Refresh:
        return u"refresh"_s;
    case FooterAction::Reanalyze:
        return u"reanalyze"_s;
    case FooterAction::Close:
        return u"closeSheet"_s;
    case FooterAction::CancelRun:
        return u"cancelRun"_s;
    case FooterAction::Done:
        return u"done"_s;
    }
    return QString();
}

// Adds a label–value row to a figures card when `shown`.
void addFigure(QVBoxLayout* rows, bool shown, const QString& label, const QString& value, const QColor& color)
{
    if (shown)
        rows->addWidget(RunSheetParts::analysisRow(label, value, color, rows->parentWidget()));
}

// Fills the widget's background with the colour through the Window role of its palette, and
// returns the same widget so it can be used inline.
QWidget* painted(QWidget* widget, const QColor& background)
{
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, background);
    widget->setPalette(palette);
    return widget;
}

// A symbol and a label side by side, `spacing` apart, both in one colour.
QWidget* symbolLabel(const QString& symbol, int symbolSize, const QString& text, const QFont& font, const QColor& color,
                     int spacing, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    auto* row = RunSheetParts::bareLayout<QHBoxLayout>(widget, spacing);
    row->addWidget(new SymbolView(symbol, symbolSize, color, widget), 0, Qt::AlignVCenter);
    row->addWidget(plainLabel(text, font, color, widget), 0, Qt::AlignVCenter);
    return widget;
}

// Whether the sheet is in a phase that may end at once: an analysis or a run.
bool isTransient(RunSheetText::Phase phase)
{
    return phase == RunSheetText::Phase::Analyzing || phase == RunSheetText::Phase::Running;
}

// The first of `stops` that shows within `within` and is enabled; none when none does.
QWidget* firstShown(const QList<QWidget*>& stops, const QWidget* within)
{
    // isVisibleTo judges visibility relative to `within`, so a stop counts once every ancestor up
    // to the sheet is shown, even before the sheet itself is on screen.
    const auto found = std::find_if(stops.begin(), stops.end(), [within](const QWidget* stop) {
        return stop->isVisibleTo(within) && stop->isEnabled();
    });
    return found != stops.end() ? *found : nullptr;
}

// The heading of a result. It tells the whole outcome to a screen reader as it appears, wherever the
// focus is.
AnnouncementLabel* outcomeTitle(const QString& text, const QString& outcome, QWidget* parent)
{
    // The label displays `text` but announces `outcome`, which can say more, such as the space
    // recovered or the first line of a failure.
    auto* title = new AnnouncementLabel(parent);
    title->setObjectName(u"resultTitle"_s);
    title->setFont(Theme::font(15, QFont::DemiBold));
    setTextColor(title, Theme::primaryText());
    title->setAnnouncement(text, outcome);
    return title;
}

} // namespace

TaskRunSheet::TaskRunSheet(AppViewModel* viewModel, MaintenanceTask task, QWidget* parent)
    : QDialog(parent), m_viewModel(viewModel), m_task(std::move(task))
{
    // Sections are built in the order header, information, phase content, footer. These first
    // replaceSections calls pass false, because the tab chain is set once at the end by
    // orderTabStops and the focus waits for the first show.
    setWindowTitle(m_task.name);
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    painted(this, Theme::windowBackground());

    // A FocusChain timer that calls settleFocus. focusFirstStop starts it while a transient phase
    // keeps the focus on the sheet.
    m_focusSettle = FocusChain::settleTimer(this, [this] { settleFocus(); });

    m_root = RunSheetParts::bareLayout<QVBoxLayout>(this, 0);
    replaceSections({{m_root, &m_header, makeHeader()}}, false);
    m_root->addWidget(new Divider(0, this));

    QScrollArea* scroll = pageScrollArea(this);
    scroll->setObjectName(u"content"_s);
    painted(scroll->viewport(), Theme::windowBackground());
    auto* content = new QWidget(scroll);
    painted(content, Theme::windowBackground());
    m_content = new QVBoxLayout(content);
    m_content->setContentsMargins(24, 24, 24, 24);
    m_content->setSpacing(20);
    // Both sections have no old widget yet, so they are appended ahead of the stretch added next.
    // Later replacements keep these positions, because replaceSections swaps a widget where its
    // slot stands.
    replaceSections({{m_content, &m_info, makeInfo()}, {m_content, &m_phaseContent, makePhaseContent()}}, false);
    m_content->addStretch(1);
    scroll->setWidget(content);
    m_root->addWidget(scroll, 1);

    m_root->addWidget(new Divider(0, this));
    auto* band = painted(new QWidget(this), Theme::cardBackground());
    band->setObjectName(u"footer"_s);
    m_footerBand = new QHBoxLayout(band);
    m_footerBand->setContentsMargins(20, 14, 20, 14);
    replaceSections({{m_footerBand, &m_footer, makeFooter()}}, false);
    m_root->addWidget(band);
    orderTabStops();

    MaintenanceEngine* engine = m_viewModel->engine();
    // runningTasksChanged lets the sheet notice the end of a run it did not start.
    // taskStatesChanged feeds the progress view.
    connect(engine, &MaintenanceEngine::runningTasksChanged, this, &TaskRunSheet::watchRunningSet);
    connect(engine, &MaintenanceEngine::taskStatesChanged, this, &TaskRunSheet::showEngineProgress);
    // The trash setting changes the kind badge, the reversibility indicator and the button titles,
    // so the header, the information and the footer are rebuilt; the phase content is left as it
    // is.
    connect(m_viewModel->settings(), &AppSettings::trashInsteadOfDeleteChanged, this, [this] {
        rebuildHeader();
        rebuildInfo();
        rebuildFooter();
    });
}

TaskRunSheet::~TaskRunSheet() = default;

void TaskRunSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    // Only the first show that does not come from the window system starts the work. A later or
    // spontaneous show does nothing.
    if (m_appeared || event->spontaneous())
        return;
    m_appeared = true;
    // The coroutine is started and left to run, with its empty continuation bound to the sheet as
    // context.
    QCoro::connect(appear(), this, [] {});
    // By now appear has run up to its first suspension, so a switch to Running or Analyzing has
    // already been built and the focus lands in that view.
    focusFirstStop();
}

void TaskRunSheet::done(int result)
{
    // m_closed makes this block run once. Every coroutine and the confirmation handler test
    // m_closed, so no result is applied after closing. An analysis still under way is cancelled
    // with the engine.
    if (!m_closed) {
        m_closed = true;
        if (m_phase == Phase::Analyzing)
            m_viewModel->engine()->cancelAnalysis(m_task.id);
        if (m_confirmBox) {
            // Disconnected before closing, so the box's finished signal does not reach the handler
            // of a closed sheet.
            m_confirmBox->disconnect(this);
            m_confirmBox->close();
        }
    }
    QDialog::done(result);
}

// ---- Work ---------------------------------------------------------------------------------------

QCoro::Task<> TaskRunSheet::appear()
{
    // The QPointer becomes null if the sheet is deleted while the coroutine is suspended.
    const QPointer<TaskRunSheet> self(this);
    MaintenanceEngine* engine = m_viewModel->engine();
    if (m_task.kind == TaskKind::Toggle) {
        auto reading = engine->readToggle(m_task);
        // For a toggle, the current state is read first, so the information footer can show a Turn
        // On or Turn Off button in place of its spinner.
        const std::optional<bool> state = co_await reading;
        if (!self || m_closed)
            co_return;
        m_toggleState = state;
        rebuildInfo();
        rebuildFooter();
    }
    // If anything moved the sheet off Info while the state was being read, nothing more starts
    // here.
    if (m_phase != Phase::Info)
        co_return;
    // A run of this task already under way is shown as running. Because m_runToken is still zero,
    // watchRunningSet will pick up how it ended.
    if (engine->runningTasks().contains(m_task.id)) {
        setPhase(Phase::Running);
        co_return;
    }
    // Cleanups and reports that need no administrator analyse as soon as the sheet opens; other
    // tasks wait for a footer button.
    if ((m_task.kind == TaskKind::Cleanup || m_task.kind == TaskKind::Report) && !m_task.requiresAdmin) {
        auto analysing = runAnalysis();
        co_await analysing;
    }
}

QCoro::Task<> TaskRunSheet::runAnalysis()
{
    const QPointer<TaskRunSheet> self(this);
    // Each request takes a new token and only the latest may apply its analysis; pressing Refresh
    // twice keeps only the second answer.
    const qint64 token = ++m_analysisRun;
    setPhase(Phase::Analyzing);
    auto pending = m_viewModel->engine()->analyzeTask(m_task);
    TaskAnalysis analysis = co_await pending;
    // Dropped when the sheet closed, the user cancelled, or a newer request is outstanding.
    if (!self || m_closed || m_phase != Phase::Analyzing || m_analysisRun != token)
        co_return;
    // The preselection is set before the phase changes, so the item rows are built with the right
    // ticks and the footer with the right run title.
    m_selected = preselection(m_task, analysis);
    m_analysis = std::move(analysis);
    setPhase(Phase::Analyzed);
}

QCoro::Task<> TaskRunSheet::executeTask()
{
    const QPointer<TaskRunSheet> self(this);
    // The token also becomes non-zero, which keeps watchRunningSet from replacing this run's own
    // result with the engine's report of it.
    const qint64 token = ++m_runToken;
    setPhase(Phase::Running);
    std::optional<QSet<QString>> selected;
    // Only a cleanup passes its selection; every other kind passes no selection at all.
    if (m_task.kind == TaskKind::Cleanup)
        selected = m_selected;
    auto running = m_viewModel->runTask(m_task, m_analysis, std::move(selected));
    const TaskResult result = co_await running;
    if (!self || m_closed || m_runToken != token)
        co_return;
    // The result is stored before the phase changes, because makeCompletion and makeFailed read
    // it. Without it they fall back to the hidden placeholder.
    m_result = result;
    setPhase(phaseAfterRun(result));
}

QCoro::Task<> TaskRunSheet::applyToggle(bool on)
{
    const QPointer<TaskRunSheet> self(this);
    const qint64 token = ++m_runToken;
    setPhase(Phase::Running);
    MaintenanceEngine* engine = m_viewModel->engine();
    auto switching = engine->setToggle(m_task, on);
    const TaskResult result = co_await switching;
    if (!self || m_closed || m_runToken != token)
        co_return;
    m_result = result;
    // The state is read again after the change, so the indicator and the Turn On/Off button follow
    // what the reading returns rather than the value requested.
    auto reading = engine->readToggle(m_task);
    const std::optional<bool> state = co_await reading;
    if (!self || m_closed || m_runToken != token)
        co_return;
    m_toggleState = state;
    // The information is rebuilt here, and setPhase then rebuilds the phase content and the
    // footer.
    rebuildInfo();
    setPhase(phaseAfterToggle(result));
}

void TaskRunSheet::requestRun()
{
    // A run is requested only from Info or Analyzed, and not while a confirmation box is held.
    if ((m_phase != Phase::Info && m_phase != Phase::Analyzed) || m_confirmBox)
        return;
    const bool trash = trashInsteadOfDelete();
    if (!asksConfirmation(m_task, m_viewModel->settings()->confirmSafeTasks(), trash)) {
        startExecution();
        return;
    }

    // Opened, never exec()'d: the answer arrives through finished, and only the latest box counts.
    auto* box = new ConfirmationBox(m_task.name, confirmMessage(m_task, m_analysis, m_selected, trash),
                                    confirmButtonTitle(m_task, m_selected.size(), trash),
                                    confirmIsDestructive(m_task, trash), this);
    // Each box takes a new token, so only the answer of the latest box starts anything.
    const qint64 token = ++m_confirmToken;
    connect(box, &QMessageBox::finished, this, [this, box, token] {
        if (m_closed || token != m_confirmToken)
            return;
        // The phase is checked again, because the sheet may have moved on while the box was open.
        if (box->isConfirmed() && (m_phase == Phase::Info || m_phase == Phase::Analyzed))
            startExecution();
    });
    m_confirmBox = box;
    box->open();
}

void TaskRunSheet::startExecution()
{
    // The run is started and left to finish, with the sheet as the continuation's context.
    QCoro::connect(executeTask(), this, [] {});
}

void TaskRunSheet::cancelAnalysis()
{
    m_viewModel->engine()->cancelAnalysis(m_task.id);
    // Returning to Info makes runAnalysis drop the late answer, because its phase check no longer
    // finds Analyzing.
    setPhase(Phase::Info);
}

void TaskRunSheet::finish()
{
    // Asks the engine to reset this task's state before closing with an accepted result.
    m_viewModel->engine()->resetTask(m_task.id);
    accept();
}

void TaskRunSheet::watchRunningSet()
{
    // Only for a run the sheet was opened on: one it started itself ends with that run's own result,
    // shown (and told to a screen reader) once, not first as the engine's shorter report of it.
    if (m_closed || m_phase != Phase::Running || m_result || m_runToken != 0)
        return;
    MaintenanceEngine* engine = m_viewModel->engine();
    // Still in the running set, so the run has not ended yet.
    if (engine->runningTasks().contains(m_task.id))
        return;
    const TaskRunState* state = engineState();
    // A missing state, or one that is neither completed nor failed, leaves the sheet in Running.
    if (const auto ending = state ? endingFromState(*state) : std::nullopt) {
        m_result = ending->result;
        setPhase(ending->phase);
    }
}

void TaskRunSheet::showEngineProgress(const QString& taskId)
{
    if (m_closed || taskId != m_task.id || m_phase != Phase::Running)
        return;
    updateProgress();
}

void TaskRunSheet::updateProgress()
{
    // Works only while the running view exists. clearPhaseParts nulls these pointers whenever the
    // phase content is replaced.
    if (!m_progressBar || !m_progressSpinner || !m_progressMessage)
        return;
    // A bar once the engine reports the run with its progress; until then an indicator that only turns.
    const TaskRunState* state = engineState();
    const auto* running = state ? state->as<TaskRunState::Running>() : nullptr;
    m_progressBar->setVisible(running);
    m_progressSpinner->setVisible(!running);
    if (running)
        m_progressBar->setValue(int(running->progress * 1000 + 0.5));
    m_progressMessage->setText(running && running->message ? *running->message : u"Working..."_s);
}

// ---- State --------------------------------------------------------------------------------------

void TaskRunSheet::setPhase(Phase phase)
{
    m_phase = phase;
    // Both views of the phase at once, so that the focus moves once, not through the old footer.
    clearPhaseParts();
    replaceSections({{m_content, &m_phaseContent, makePhaseContent()}, {m_footerBand, &m_footer, makeFooter()}});
}

void TaskRunSheet::setSelected(QSet<QString> selected)
{
    // The rows and captions are updated in place. The footer is rebuilt because the run title and
    // whether Run is enabled both depend on the selection.
    m_selected = std::move(selected);
    refreshSelectionViews();
    rebuildFooter();
}

const TaskRunState* TaskRunSheet::engineState() const
{
    const QHash<QString, TaskRunState>& states = m_viewModel->engine()->taskStates();
    const auto found = states.constFind(m_task.id);
    // Points into the engine's hash, so callers use it at once and do not keep it.
    return found != states.constEnd() ? &*found : nullptr;
}

bool TaskRunSheet::trashInsteadOfDelete() const
{
    return m_viewModel->settings()->trashInsteadOfDelete();
}

QString TaskRunSheet::runTitle() const
{
    return runButtonTitle(m_task, m_selected.size(), trashInsteadOfDelete());
}

// Puts each fresh widget where its slot stands in its layout (or at the end) and lets the old widgets go
// after the current event, so that a button of an old widget may be the one whose click led here. The
// focus is placed once the fresh widgets show and before the old ones hide, so that it moves once, from
// the old widget to where it lands. It moves with a section it was in, and to the first stop once there
// is one when the sheet itself held it for want of any.
void TaskRunSheet::replaceSections(const QList<Section>& sections, bool placeFocus)
{
    QWidget* focused = focusWidget();
    // Focus on nothing, or on the sheet itself, counts as having no place, so it is free to go to
    // the first stop.
    bool focusGoes = !focused || focused == this;
    QList<QPointer<QWidget>> olds;
    for (const Section& section : sections) {
        const QPointer<QWidget> old = *section.slot;
        // Checked before the swap, while the focused widget is still a descendant of the old
        // section.
        focusGoes = focusGoes || (old && old->isAncestorOf(focused));
        if (old)
            delete section.layout->replaceWidget(old, section.fresh);
        else
            section.layout->addWidget(section.fresh);
        *section.slot = section.fresh;
        // The old widgets are kept as QPointers, so one deleted in the meantime is skipped.
        olds.append(old);
    }
    // Shown now rather than when the layout gets round to it, unless the view means to stay hidden.
    for (const Section& section : sections) {
        // Hiding a widget marks it as explicitly hidden, so the hidden placeholder from
        // makePhaseContent stays hidden here.
        if (!section.fresh->testAttribute(Qt::WA_WState_ExplicitShowHide))
            section.fresh->show();
    }
    // The constructor passes false: the tab chain is set once there, and the focus waits for the
    // first show.
    if (placeFocus) {
        orderTabStops();
        if (focusGoes)
            focusFirstStop();
    }
    for (const QPointer<QWidget>& old : std::as_const(olds)) {
        if (old) {
            // Hidden only after the focus has been placed, so hiding a focused old widget does not
            // send the focus elsewhere.
            old->hide();
            old->deleteLater();
        }
    }
}

void TaskRunSheet::focusFirstStop()
{
    // The focus starts at the top of the page: never on the close button, where Space would close
    // the sheet, nor wherever hiding a replaced control happened to send it.
    m_focusSettle->stop();
    // The header is left out of the list, so the close button is never the first stop.
    QWidget* first = firstShown(FocusChain::stops({m_info, m_phaseContent, m_footer}), this);
    // An analysis or a run may end at once, and its controls with it: until it has lasted a while the
    // sheet holds the focus itself (Escape still closes it), so that a screen reader is never sent to
    // a control that is gone before it is read.
    if (first && isTransient(m_phase) && !m_info->isAncestorOf(first)) {
        // While analysing, the first stop would be the footer's Cancel. The sheet keeps the focus
        // and the timer hands it on later through settleFocus.
        first = nullptr;
        m_focusSettle->start();
    }
    // With nothing else to take it, the sheet holds it itself.
    if (first)
        first->setFocus(Qt::OtherFocusReason);
    else if (focusWidget() != this)
        setFocus(Qt::OtherFocusReason);
}

void TaskRunSheet::settleFocus()
{
    // Still under way, and the focus still where the phase began: its own controls take it now.
    if (m_closed || !isTransient(m_phase) || focusWidget() != this)
        return;
    if (QWidget* first = firstShown(FocusChain::stops({m_info, m_phaseContent, m_footer}), this))
        first->setFocus(Qt::OtherFocusReason);
}

QList<QWidget*> TaskRunSheet::tabStops() const
{
    // Reading order, with the header's close button last.
    return FocusChain::stops({m_info, m_phaseContent, m_footer, m_header});
}

void TaskRunSheet::orderTabStops()
{
    // Links the stops in the order tabStops lists them.
    FocusChain::chain(tabStops());
}

void TaskRunSheet::rebuildHeader()
{
    replaceSections({{m_root, &m_header, makeHeader()}});
}

void TaskRunSheet::rebuildInfo()
{
    replaceSections({{m_content, &m_info, makeInfo()}});
}

void TaskRunSheet::clearPhaseParts()
{
    m_progressBar = nullptr;
    m_progressSpinner = nullptr;
    m_progressMessage = nullptr;
    m_selectedCaption = nullptr;
    m_selectedSize = nullptr;
    // The rows map item identifiers to their row widgets, and exists only while the items list
    // shows.
    m_rows.clear();
}

void TaskRunSheet::rebuildFooter()
{
    replaceSections({{m_footerBand, &m_footer, makeFooter()}});
}

void TaskRunSheet::refreshSelectionViews()
{
    for (auto it = m_rows.cbegin(); it != m_rows.cend(); ++it) {
        // A row already gone is skipped.
        if (it.value())
            it.value()->setItemSelected(m_selected.contains(it.key()));
    }
    // The captions exist only while the items list shows; before any analysis there is nothing to
    // count.
    if (!m_analysis || !m_selectedCaption)
        return;
    const Selection chosen = selection(*m_analysis, m_selected);
    m_selectedCaption->setText(selectedCaption(chosen.count));
    m_selectedSize->setText(SizeFormatter::file(chosen.size));
    // The size is hidden at zero bytes, whether nothing is selected or the selected items are
    // empty.
    m_selectedSize->setVisible(chosen.size >= 1);
}

// ---- Views --------------------------------------------------------------------------------------

QWidget* TaskRunSheet::makeHeader()
{
    auto* header = painted(new QWidget(this), Theme::cardBackground());
    header->setObjectName(u"header"_s);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 20);
    row->setSpacing(14);
    const QColor categoryColor = CategoryStyle::color(m_task.category);
    row->addWidget(new IconTile(m_task.icon, categoryColor, 48, 12, 19, 0.08, header), 0, Qt::AlignVCenter);

    auto* identity = new QVBoxLayout;
    identity->setSpacing(3);
    auto* name = new ElidedLabel(m_task.name, Theme::font(15, QFont::DemiBold), Theme::primaryText(),
                                 ElidedLabel::kNoLimit, 0, header);
    name->setObjectName(u"name"_s);
    identity->addWidget(name);
    auto* badges = new QHBoxLayout;
    badges->setSpacing(8);
    badges->addWidget(new ImpactBadge(m_task.riskLevel, header), 0, Qt::AlignVCenter);
    badges->addWidget(plainLabel(rawValue(m_task.category), Theme::font(11), Theme::secondaryText(), header), 0,
                      Qt::AlignVCenter);
    const Look kind = kindBadge(m_task, trashInsteadOfDelete());
    QWidget* kindWidget = symbolLabel(kind.symbol, 9, kind.text, Theme::font(10, QFont::Medium), kind.color, 3, header);
    kindWidget->setObjectName(u"kindBadge"_s);
    badges->addWidget(kindWidget, 0, Qt::AlignVCenter);
    if (m_task.requiresAdmin) {
        QWidget* admin = symbolLabel(u"lock.shield.fill"_s, 9, u"Admin"_s, Theme::font(10, QFont::Medium),
                                     Theme::tertiaryText(), 2, header);
        admin->setObjectName(u"adminBadge"_s);
        badges->addWidget(admin, 0, Qt::AlignVCenter);
    }
    badges->addStretch(1);
    identity->addLayout(badges);
    row->addLayout(identity, 1);

    auto* close = new SymbolButton(u"xmark.circle.fill"_s, 22, Theme::tertiaryText(), QString(), header);
    close->setObjectName(u"close"_s);
    close->setToolTip(u"Close"_s);
    close->setAccessibleName(u"Close"_s);
    // Close rejects the dialog, and done() then cancels any analysis still under way.
    connect(close, &QAbstractButton::clicked, this, &QDialog::reject);
    row->addWidget(close, 0, Qt::AlignVCenter);
    return header;
}

QWidget* TaskRunSheet::makeInfo()
{
    // Built without a parent; the layout adopts it when replaceSections inserts it.
    auto* info = new QWidget;
    info->setObjectName(u"taskInfo"_s);
    auto* column = RunSheetParts::bareLayout<QVBoxLayout>(info, 14);
    column->addWidget(RunSheetParts::infoRow(u"What it does"_s, m_task.explanation, info));
    column->addWidget(RunSheetParts::infoRow(u"When to use"_s, m_task.whenUseful, info));

    auto* indicators = new QHBoxLayout;
    indicators->setSpacing(16);
    const Look risk = riskIndicator(m_task.riskLevel);
    indicators->addWidget(RunSheetParts::indicator(new SymbolView(risk.symbol, 11, risk.color), risk.text, info));
    const Look reversible = reversibilityIndicator(m_task.effectivelyReversible(trashInsteadOfDelete()));
    QWidget* reversibility =
        RunSheetParts::indicator(new SymbolView(reversible.symbol, 11, reversible.color), reversible.text, info);
    reversibility->setObjectName(u"reversibility"_s);
    indicators->addWidget(reversibility);
    // The toggle's state is shown only once a reading has returned a value; until then the
    // indicator is absent.
    if (m_task.kind == TaskKind::Toggle && m_toggleState) {
        const bool on = *m_toggleState;
        QWidget* state = RunSheetParts::indicator(new Dot(7, on ? Theme::safe() : Theme::tertiaryText()),
                                                  on ? u"Currently on"_s : u"Currently off"_s, info);
        state->setObjectName(u"toggleState"_s);
        indicators->addWidget(state);
    }
    indicators->addStretch(1);
    column->addLayout(indicators);
    return info;
}

QWidget* TaskRunSheet::makePhaseContent()
{
    switch (m_phase) {
    // Info, and a phase whose data is missing, fall through to the hidden placeholder, which
    // replaceSections leaves hidden.
    case Phase::Info:
        break;
    case Phase::Analyzing: {
        auto* row = new QWidget;
        auto* layout = new QHBoxLayout(row);
        layout->setContentsMargins(0, 24, 0, 24);
        layout->setSpacing(12);
        layout->addStretch(1);
        layout->addWidget(new Spinner(12, Theme::accent(), row), 0, Qt::AlignVCenter);
        layout->addWidget(plainLabel(analyzingText(m_task), Theme::font(13), Theme::secondaryText(), row), 0,
                          Qt::AlignVCenter);
        layout->addStretch(1);
        row->setObjectName(u"analyzing"_s);
        return row;
    }
    case Phase::Analyzed:
        if (m_analysis)
            return makeAnalysisResults(*m_analysis);
        break;
    case Phase::Running:
        return makeRunningView();
    case Phase::Completed:
        if (m_result)
            return makeCompletion(*m_result);
        break;
    case Phase::Failed:
        if (m_result)
            return makeFailed(*m_result);
        break;
    }
    auto* nothing = new QWidget;
    nothing->setObjectName(u"noPhaseContent"_s);
    nothing->hide();
    return nothing;
}

QWidget* TaskRunSheet::makeRunningView()
{
    auto* view = new QWidget;
    view->setObjectName(u"running"_s);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 24, 0, 24);
    column->setSpacing(14);
    auto* bar = new QProgressBar(view);
    bar->setObjectName(u"progressBar"_s);
    bar->setRange(0, 1000);
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    QPalette palette = bar->palette();
    palette.setColor(QPalette::Highlight, Theme::accent());
    bar->setPalette(palette);
    column->addWidget(bar);
    auto* spinner = new Spinner(24, Theme::accent(), view);
    spinner->setObjectName(u"progressSpinner"_s);
    column->addWidget(spinner, 0, Qt::AlignHCenter);
    // One line, ending in "…" when the message is longer than the sheet is wide.
    auto* message = new ElidedLabel(u"Working..."_s, Theme::font(12), Theme::secondaryText(), 1, 0, view);
    message->setObjectName(u"progressMessage"_s);
    message->setAlignment(Qt::AlignHCenter);
    column->addWidget(message);
    m_progressBar = bar;
    m_progressSpinner = spinner;
    m_progressMessage = message;
    // The initial state is taken from the engine at once, so a bar shows straight away if the
    // engine already reports progress.
    updateProgress();
    return view;
}

QWidget* TaskRunSheet::makeAnalysisResults(const TaskAnalysis& analysis)
{
    auto* results = new QWidget;
    results->setObjectName(u"analysis"_s);
    auto* column = RunSheetParts::bareLayout<QVBoxLayout>(results, 14);

    // Each blocker gets a tinted panel; canRun keeps Run disabled while any blocker exists.
    for (const QString& blocker : analysis.blockers) {
        auto* entry = new FilledPanel(Theme::withOpacity(Theme::elevated(), 0.1), 8, QColor(), results);
        entry->setObjectName(u"blocker"_s);
        auto* row = new QHBoxLayout(entry);
        row->setContentsMargins(12, 12, 12, 12);
        row->setSpacing(8);
        row->addWidget(new SymbolView(u"hand.raised.fill"_s, 12, Theme::elevated(), entry), 0, Qt::AlignTop);
        row->addWidget(new SelectableText(blocker, Theme::font(12, QFont::Medium), Theme::primaryText(), entry), 1);
        column->addWidget(entry);
    }

    // A non-empty report is shown even when the analysis also lists items.
    if (analysis.report && !analysis.report->isEmpty())
        column->addWidget(RunSheetParts::reportPanel(*analysis.report, results));

    if (!analysis.items.isEmpty()) {
        column->addWidget(makeItemsList(analysis));
    } else if (m_task.kind == TaskKind::Cleanup && !analysis.report && analysis.blockers.isEmpty()) {
        auto* card = new Card(16, results);
        card->setObjectName(u"nothingToClean"_s);
        auto* row = RunSheetParts::bareLayout<QHBoxLayout>(card, 8);
        // A place the analysis left out is never shown as clean: the card counts those places instead, and the
        // warnings below name them.
        const RunSheetText::Look look = RunSheetText::nothingFound(analysis);
        row->addWidget(new SymbolView(look.symbol, 13, look.color, card), 0, Qt::AlignVCenter);
        row->addWidget(plainLabel(look.text, Theme::font(13), Theme::primaryText(), card), 0, Qt::AlignVCenter);
        row->addStretch(1);
        column->addWidget(card);
    }

    // Figures appear for actions and toggles that list nothing and have no blockers, but have a
    // positive estimate or affected areas. Each row within shows only for a value of at least one,
    // so an estimate of 0 with two areas gives no size row.
    const bool figures = analysis.items.isEmpty() && analysis.blockers.isEmpty() &&
                         (m_task.kind == TaskKind::Action || m_task.kind == TaskKind::Toggle) &&
                         (analysis.estimatedSize > 0 || !analysis.affectedAreas.isEmpty());
    if (figures) {
        auto* card = new Card(16, results);
        card->setObjectName(u"figures"_s);
        auto* rows = RunSheetParts::bareLayout<QVBoxLayout>(card, 10);
        addFigure(rows, analysis.estimatedSize >= 1, u"Estimated size"_s, SizeFormatter::file(analysis.estimatedSize),
                  Theme::accent());
        addFigure(rows, analysis.estimatedFiles >= 1, u"Items"_s, QString::number(analysis.estimatedFiles),
                  Theme::primaryText());
        if (!analysis.affectedAreas.isEmpty()) {
            rows->addWidget(plainLabel(u"Affects"_s, Theme::font(11), Theme::tertiaryText(), card));
            for (const QString& area : analysis.affectedAreas) {
                auto* line = new QWidget(card);
                auto* row = RunSheetParts::bareLayout<QHBoxLayout>(line, 7);
                row->addWidget(new Dot(4, Theme::accent(), Dot::Style::Filled, line), 0, Qt::AlignVCenter);
                row->addWidget(
                    new ElidedLabel(area, Theme::font(12), Theme::primaryText(), ElidedLabel::kNoLimit, 0, line), 1,
                    Qt::AlignVCenter);
                rows->addWidget(line);
            }
        }
        column->addWidget(card);
    }

    if (!analysis.warnings.isEmpty()) {
        auto* warnings = new QWidget(results);
        warnings->setObjectName(u"warnings"_s);
        auto* list = RunSheetParts::bareLayout<QVBoxLayout>(warnings, 8);
        for (const QString& warning : analysis.warnings) {
            auto* line = new QWidget(warnings);
            auto* row = RunSheetParts::bareLayout<QHBoxLayout>(line, 6);
            row->addWidget(new SymbolView(u"exclamationmark.triangle.fill"_s, 11, Theme::caution(), line), 0,
                           Qt::AlignTop);
            row->addWidget(new SelectableText(warning, Theme::font(11), Theme::secondaryText(), line), 1);
            list->addWidget(line);
        }
        column->addWidget(warnings);
    }
    return results;
}

QWidget* TaskRunSheet::makeItemsList(const TaskAnalysis& analysis)
{
    auto* list = new QWidget;
    list->setObjectName(u"items"_s);
    auto* column = RunSheetParts::bareLayout<QVBoxLayout>(list, 10);

    auto* heading = new QHBoxLayout;
    QLabel* caption = plainLabel(itemsCaption(analysis), Theme::font(13, QFont::DemiBold), Theme::primaryText(), list);
    caption->setObjectName(u"itemsCaption"_s);
    heading->addWidget(caption, 0, Qt::AlignVCenter);
    heading->addStretch(1);
    auto* all = new TextButton(u"All"_s, Theme::font(11), Theme::accent(), list);
    all->setObjectName(u"selectAll"_s);
    all->setAccessibleName(u"Select all items"_s);
    auto* none = new TextButton(u"None"_s, Theme::font(11), Theme::accent(), list);
    none->setObjectName(u"selectNone"_s);
    none->setAccessibleName(u"Deselect all items"_s);
    // All selects every analysed item, including those beyond the rows shown.
    connect(all, &QAbstractButton::clicked, this, [this] {
        if (!m_analysis)
            return;
        QSet<QString> every;
        for (const CleanupItem& item : std::as_const(m_analysis->items))
            every.insert(item.id);
        setSelected(std::move(every));
    });
    connect(none, &QAbstractButton::clicked, this, [this] { setSelected({}); });
    heading->addWidget(all, 0, Qt::AlignVCenter);
    heading->addWidget(none, 0, Qt::AlignVCenter);
    column->addLayout(heading);

    auto* rows = new FilledPanel(Theme::cardBackground(), 10, Theme::cardBorder(), list);
    rows->setObjectName(u"itemRows"_s);
    auto* stack = RunSheetParts::bareLayout<QVBoxLayout>(rows, 0);
    stack->setContentsMargins(1, 1, 1, 1);
    // At most kMaxRows rows are built: 450 items give 300 rows and a line saying "… and 150 more".
    const qsizetype shown = qMin(analysis.items.size(), kMaxRows);
    for (qsizetype i = 0; i < shown; ++i) {
        const CleanupItem& item = analysis.items.at(i);
        auto* row = new ItemRow(item, m_selected.contains(item.id), showsSize(m_task, item), rows);
        // A click toggles the row's identifier. remove() returns false when the identifier was
        // absent, and it is then inserted. The identifier is captured by value, so the handler
        // does not depend on the analysis staying unchanged.
        connect(row, &QAbstractButton::clicked, this, [this, id = item.id] {
            QSet<QString> next = m_selected;
            if (!next.remove(id))
                next.insert(id);
            setSelected(std::move(next));
        });
        stack->addWidget(row);
        m_rows.insert(item.id, row);
    }
    if (const auto more = moreLine(analysis.items.size())) {
        QLabel* line = plainLabel(*more, Theme::font(11), Theme::tertiaryText(), rows);
        line->setObjectName(u"moreLine"_s);
        line->setContentsMargins(8, 8, 8, 8);
        stack->addWidget(line);
    }
    column->addWidget(rows);

    auto* footer = new QHBoxLayout;
    QLabel* count = plainLabel(QString(), Theme::font(12), Theme::secondaryText(), list);
    count->setObjectName(u"selectedCaption"_s);
    footer->addWidget(count, 0, Qt::AlignVCenter);
    footer->addStretch(1);
    QLabel* size = plainLabel(QString(), Theme::font(13, QFont::DemiBold), Theme::accent(), list);
    size->setObjectName(u"selectedSize"_s);
    footer->addWidget(size, 0, Qt::AlignVCenter);
    column->addLayout(footer);
    m_selectedCaption = count;
    m_selectedSize = size;
    // The first captions are computed the same way refreshSelectionViews computes them later.
    const Selection chosen = selection(analysis, m_selected);
    count->setText(selectedCaption(chosen.count));
    size->setText(SizeFormatter::file(chosen.size));
    size->setVisible(chosen.size >= 1);
    return list;
}

namespace {

// Says, below a run's result, that the history did not take the run and why: never a silent loss.
void addNotRecorded(QBoxLayout* column, const TaskResult& result, QWidget* view)
{
    // Shown only when the result carries a reason for not being recorded.
    if (!result.notRecorded)
        return;
    auto* line = new QWidget(view);
    line->setObjectName(u"notRecorded"_s);
    auto* row = RunSheetParts::bareLayout<QHBoxLayout>(line, 6);
    row->addWidget(new SymbolView(u"exclamationmark.triangle.fill"_s, 11, Theme::caution(), line), 0, Qt::AlignTop);
    row->addWidget(new SelectableText(RunSheetText::notRecorded(*result.notRecorded), Theme::font(11),
                                      Theme::secondaryText(), line),
                   1);
    column->addWidget(line);
}

} // namespace

QWidget* TaskRunSheet::makeCompletion(const TaskResult& result)
{
    auto* view = new QWidget;
    view->setObjectName(u"completion"_s);
    auto* column = RunSheetParts::bareLayout<QVBoxLayout>(view, 14);

    const Look look = completionHeader(result);
    auto* heading = new QHBoxLayout;
    heading->setSpacing(8);
    auto* symbol = new SymbolView(look.symbol, 22, look.color, view);
    symbol->setObjectName(u"resultSymbol"_s);
    heading->addWidget(symbol, 0, Qt::AlignVCenter);
    // The announcement is the heading, followed, when space was recovered, by ". Space recovered:
    // " and the size.
    QStringList outcome{look.text};
    if (result.spaceRecovered >= 1)
        outcome.append(u"Space recovered: "_s + SizeFormatter::file(result.spaceRecovered));
    AnnouncementLabel* title = outcomeTitle(look.text, outcome.join(u". "_s), view);
    heading->addWidget(title, 0, Qt::AlignVCenter);
    heading->addStretch(1);
    column->addLayout(heading);

    auto* card = new Card(16, view);
    card->setObjectName(u"figures"_s);
    auto* rows = RunSheetParts::bareLayout<QVBoxLayout>(card, 12);
    addFigure(rows, result.filesProcessed >= 1, u"Items processed"_s, QString::number(result.filesProcessed),
              Theme::primaryText());
    addFigure(rows, result.spaceRecovered >= 1, u"Space recovered"_s, SizeFormatter::file(result.spaceRecovered),
              Theme::safe());
    addFigure(rows, result.duration > 0, u"Duration"_s, DurationFormatter::format(result.duration),
              Theme::primaryText());
    addFigure(rows, !result.servicesRefreshed.isEmpty(), u"Services"_s, result.servicesRefreshed.join(u", "_s),
              Theme::primaryText());
    if (!result.details.isEmpty()) {
        rows->addWidget(new Divider(0, card));
        auto* details = new SelectableText(result.details, Theme::font(12), Theme::secondaryText(), card);
        details->setObjectName(u"details"_s);
        rows->addWidget(details);
    }
    column->addWidget(card);
    addNotRecorded(column, result, view);

    if (!result.log.isEmpty()) {
        // A report's log is shown as the monospaced, copyable result; the log of any other kind
        // goes in the wrapping, scrolling log panel.
        if (m_task.kind == TaskKind::Report)
            column->addWidget(RunSheetParts::reportPanel(result.log.join(u'\n'), view));
        else
            column->addWidget(RunSheetParts::logPanel(result.log, view));
    }
    return view;
}

QWidget* TaskRunSheet::makeFailed(const TaskResult& result)
{
    auto* view = new QWidget;
    view->setObjectName(u"failed"_s);
    auto* column = new QVBoxLayout(view);
    column->setContentsMargins(0, 12, 0, 12);
    column->setSpacing(10);
    const Look look = failedHeader(result);
    auto* symbol = new SymbolView(look.symbol, 36, look.color, view);
    symbol->setObjectName(u"resultSymbol"_s);
    column->addWidget(symbol, 0, Qt::AlignHCenter);
    // Only the trimmed first line of the details joins the announcement. Details of "Permission
    // denied\nmore" announce "Task Failed. Permission denied".
    const QString reason = result.details.section(u'\n', 0, 0).trimmed();
    AnnouncementLabel* title =
        outcomeTitle(look.text, reason.isEmpty() ? look.text : look.text + u". "_s + reason, view);
    column->addWidget(title, 0, Qt::AlignHCenter);
    auto* details = new SelectableText(result.details, Theme::font(12), Theme::secondaryText(), view);
    details->setObjectName(u"details"_s);
    details->setTextAlignment(Qt::AlignHCenter);
    column->addWidget(details);
    addNotRecorded(column, result, view);
    if (!result.log.isEmpty())
        column->addWidget(RunSheetParts::logPanel(result.log, view));
    return view;
}

QWidget* TaskRunSheet::makeToggleControl()
{
    // Until the state has been read, a spinner stands in for the button.
    if (!m_toggleState) {
        auto* spinner = new Spinner(12, Theme::accent());
        spinner->setObjectName(u"toggleSpinner"_s);
        return spinner;
    }
    const bool on = *m_toggleState;
    auto* button = new TintedButton(on ? u"Turn Off"_s : u"Turn On"_s, TintedButton::Kind::Prominent,
                                    TintedButton::ControlSize::Regular, Theme::accent());
    button->setObjectName(u"toggle"_s);
    // The state is captured when the button is built, and a click applies the opposite. The click
    // is ignored unless the sheet is in Info.
    connect(button, &QAbstractButton::clicked, this, [this, on] {
        if (m_phase == Phase::Info)
            QCoro::connect(applyToggle(!on), this, [] {});
    });
    return button;
}

QWidget* TaskRunSheet::makeFooter()
{
    auto* band = new QWidget;
    auto* row = RunSheetParts::bareLayout<QHBoxLayout>(band, 8);
    // Computed once for each footer build; setSelected rebuilds the footer so that Run follows the
    // selection.
    const bool runnable = canRun(m_task, m_analysis, m_selected);
    for (const FooterElement& element : footer(m_phase, m_task, runTitle(), runnable)) {
        switch (element.kind) {
        case FooterElement::Kind::Stretch:
            row->addStretch(1);
            break;
        case FooterElement::Kind::Note: {
            QLabel* note = plainLabel(element.text, Theme::font(11), Theme::tertiaryText(), band);
            note->setObjectName(u"note"_s);
            row->addWidget(note, 0, Qt::AlignVCenter);
            break;
        }
        case FooterElement::Kind::Spinner:
            row->addWidget(new Spinner(12, Theme::accent(), band), 0, Qt::AlignVCenter);
            break;
        case FooterElement::Kind::ToggleControl: {
            QWidget* control = makeToggleControl();
            // makeToggleControl builds its widget without a parent, so it is placed under the band
            // here.
            control->setParent(band);
            row->addWidget(control, 0, Qt::AlignVCenter);
            break;
        }
        case FooterElement::Kind::Button: {
            auto* button = new TintedButton(
                element.text, element.prominent ? TintedButton::Kind::Prominent : TintedButton::Kind::Bordered,
                TintedButton::ControlSize::Regular, element.tint, band);
            button->setObjectName(actionName(element.action));
            button->setEnabled(element.enabled);
            connect(button, &QAbstractButton::clicked, this, [this, action = element.action] {
                switch (action) {
                case FooterAction::Analyze:
                case FooterAction::Show:
                case FooterAction::Check:
                case FooterAction::Refresh:
                case FooterAction::Reanalyze:
                    // Every action that analyses starts a fresh analysis; its token makes any
                    // earlier one drop its answer.
                    QCoro::connect(runAnalysis(), this, [] {});
                    break;
                case FooterAction::Run:
                    requestRun();
                    break;
                case FooterAction::CancelAnalysis:
                    cancelAnalysis();
                    break;
                case FooterAction::Close:
                    // Close goes through reject and so through done().
                    reject();
                    break;
                case FooterAction::CancelRun:
                    // Only asks the engine to cancel. The sheet stays in Running until the run's
                    // coroutine returns its result.
                    m_viewModel->engine()->cancel(m_task.id);
                    break;
                case FooterAction::Done:
                    finish();
                    break;
                case FooterAction::None:
                    break;
                }
            });
            row->addWidget(button, 0, Qt::AlignVCenter);
            break;
        }
        }
    }
    return band;
}

} // namespace quillar
