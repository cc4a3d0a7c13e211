#include "ui/runall/RunAllSheet.h"

#include <algorithm>

#include <QCloseEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QScrollArea>
#include <QStackedWidget>
#include <QVBoxLayout>

#include "core/engine/MaintenanceEngine.h"
#include "core/format/SizeFormatter.h"
#include "core/model/Totals.h"
#include "platform/LeftOutDisks.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/Accessibility.h"
#include "ui/components/ConfirmationBox.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/FocusChain.h"
#include "ui/components/PageScrollArea.h"
#include "ui/components/Spinner.h"
#include "ui/components/Widgets.h"
#include "ui/components/SymbolButton.h"
#include "ui/components/TintedButton.h"
#include "ui/runall/LeftOutText.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

QList<MaintenanceTask> eligibleTasks(const AppViewModel* viewModel, TaskCategory category)
{
    QList<MaintenanceTask> tasks;
    for (const MaintenanceTask& task : viewModel->tasks(category)) {
        if (RunAllSheet::isEligible(task))
            tasks.append(task);
    }
    return tasks;
}

// A widget that fills its rectangle with one colour.
QWidget* filled(const QColor& color, QWidget* parent)
{
    auto* widget = new QWidget(parent);
    widget->setAutoFillBackground(true);
    QPalette palette = widget->palette();
    palette.setColor(QPalette::Window, color);
    widget->setPalette(palette);
    return widget;
}

// A band across the sheet on the card background.
QWidget* band(QWidget* parent)
{
    return filled(Theme::cardBackground(), parent);
}

QWidget* divider(QWidget* parent)
{
    QWidget* line = filled(Theme::separator(), parent);
    line->setFixedHeight(1);
    return line;
}

TintedButton* button(const QString& text, TintedButton::Kind kind, QWidget* parent)
{
    return new TintedButton(text, kind, TintedButton::ControlSize::Regular,
                            kind == TintedButton::Kind::Prominent ? Theme::accent() : QColor(), parent);
}

QWidget* footerPage(QWidget* parent, QHBoxLayout*& row)
{
    auto* page = new QWidget(parent);
    row = new QHBoxLayout(page);
    row->setContentsMargins(0, 0, 0, 0);
    return page;
}

// A footer while work is under way: the spinner and what is happening, one button at the trailing edge.
QWidget* busyPage(const QString& text, QAbstractButton* button, QWidget* parent)
{
    QHBoxLayout* line = nullptr;
    QWidget* page = footerPage(parent, line);
    line->addWidget(new Spinner(14, Theme::secondaryText(), page));
    line->addWidget(plainLabel(text, Theme::font(12), Theme::secondaryText(), page));
    line->addStretch(1);
    button->setParent(page);
    line->addWidget(button);
    return page;
}

// Whether the sheet is in a phase that may end at once: the analysis or the run.
bool isTransient(RunAllSheet::Phase phase)
{
    return phase == RunAllSheet::Phase::Analyzing || phase == RunAllSheet::Phase::Running;
}

} // namespace

RunAllSheet::RunAllSheet(AppViewModel* viewModel, TaskCategory category, QWidget* parent)
    : QDialog(parent), m_viewModel(viewModel), m_category(category), m_tasks(eligibleTasks(viewModel, category))
{
    setWindowModality(Qt::WindowModal);
    setFixedSize(kWidth, kHeight);
    m_focusSettle = FocusChain::settleTimer(this, [this] { settleFocus(); });
    setWindowTitle(title(category));
    setAutoFillBackground(true);
    QPalette palette = this->palette();
    palette.setColor(QPalette::Window, Theme::windowBackground());
    setPalette(palette);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(0);
    QWidget* header = buildHeader();
    column->addWidget(header);
    column->addWidget(divider(this));

    QScrollArea* scroll = pageScrollArea(this);
    scroll->setObjectName(QStringLiteral("rows"));
    auto* content = new QWidget(scroll);
    content->setAutoFillBackground(true);
    content->setPalette(palette);
    auto* rows = new QVBoxLayout(content);
    rows->setContentsMargins(20, 20, 20, 20);
    rows->setSpacing(8);
    for (const MaintenanceTask& task : m_tasks)
        rows->addWidget(buildRow(task));
    rows->addStretch(1);
    scroll->setWidget(content);
    column->addWidget(scroll, 1);

    column->addWidget(divider(this));
    QWidget* footer = buildFooter();
    column->addWidget(footer);
    // Reading order, with the header's close button last: Space on the first stop must not close the
    // sheet.
    m_pageStops = FocusChain::stops({content, footer});
    FocusChain::chain(m_pageStops + FocusChain::stops({header}));
    refresh();
}

RunAllSheet::~RunAllSheet()
{
    goAway();
}

bool RunAllSheet::isEligible(const MaintenanceTask& task)
{
    return task.riskLevel == RiskLevel::Safe && !task.requiresAdmin && task.kind == TaskKind::Cleanup &&
           task.deletion == DeletionMode::Permanent && task.category != TaskCategory::DevEnvironment;
}

QString RunAllSheet::title(TaskCategory category)
{
    return tr("Clean Safe Items — ") + rawValue(category);
}

QString RunAllSheet::confirmationMessage(qint64 totalSize, qsizetype taskCount)
{
    return tr("Remove ") + SizeFormatter::file(totalSize) + tr(" across ") + QString::number(taskCount) +
           tr(" task(s)? Permanent deletion of caches, logs and temporary data. Items in use and protected folders "
              "are skipped.");
}

qint64 RunAllSheet::totalSize() const
{
    qint64 total = 0;
    for (const MaintenanceTask& task : m_tasks) {
        if (!m_included.contains(task.id))
            continue;
        if (const auto analysis = m_analyses.constFind(task.id); analysis != m_analyses.constEnd())
            total = Totals::add(total, analysis->estimatedSize);
    }
    return total;
}

const RunAllSheet::Row* RunAllSheet::row(const QString& taskId) const
{
    for (const Row& r : m_rows) {
        if (r.taskId == taskId)
            return &r;
    }
    return nullptr;
}

QAbstractButton* RunAllSheet::tickBox(const QString& taskId) const
{
    const Row* r = row(taskId);
    return r ? r->tick : nullptr;
}

QLabel* RunAllSheet::statusLabel(const QString& taskId) const
{
    const Row* r = row(taskId);
    return r ? r->status : nullptr;
}

QLabel* RunAllSheet::sizeLabel(const QString& taskId) const
{
    const Row* r = row(taskId);
    return r ? r->size : nullptr;
}

Spinner* RunAllSheet::rowSpinner(const QString& taskId) const
{
    const Row* r = row(taskId);
    return r ? r->spinner : nullptr;
}

QWidget* RunAllSheet::footer() const
{
    return m_footerPages->currentWidget();
}

QLabel* RunAllSheet::footerLabel() const
{
    return footer()->findChild<QLabel*>();
}

// Building.

QWidget* RunAllSheet::buildHeader()
{
    QWidget* header = band(this);
    auto* row = new QHBoxLayout(header);
    row->setContentsMargins(20, 20, 20, 20);

    auto* titles = new QVBoxLayout;
    titles->setSpacing(3);
    titles->addWidget(plainLabel(title(m_category), Theme::font(15, QFont::DemiBold), Theme::primaryText(), header));
    titles->addWidget(plainLabel(tr("Only tasks marked Safe that remove regenerable data. Review, then confirm."),
                                 Theme::font(11), Theme::secondaryText(), header));
    row->addLayout(titles);
    row->addStretch(1);

    m_closeButton = new SymbolButton(QStringLiteral("xmark.circle.fill"), 22, Theme::tertiaryText(), QString(), header);
    m_closeButton->setObjectName(QStringLiteral("close"));
    m_closeButton->setToolTip(tr("Close"));
    m_closeButton->setAccessibleName(tr("Close"));
    connect(m_closeButton, &QAbstractButton::clicked, this, &RunAllSheet::reject);
    row->addWidget(m_closeButton);
    return header;
}

QWidget* RunAllSheet::buildRow(const MaintenanceTask& task)
{
    auto* card = new Card(12, this);
    auto* line = new QHBoxLayout(card);
    line->setContentsMargins(0, 0, 0, 0); // the card's own padding is the margin
    line->setSpacing(12);

    Row r;
    r.taskId = task.id;
    r.tick = new SymbolButton(QStringLiteral("square"), 16, Theme::tertiaryText(), QString(), card);
    r.tick->setObjectName(QStringLiteral("tick"));
    // A check box to assistive technologies: named by its task, checked while the task is ticked.
    r.tick->setCheckable(true);
    r.tick->setAccessibleName(task.name);
    connect(r.tick, &QAbstractButton::clicked, this, [this, id = task.id] {
        if (m_phase == Phase::Review && !m_included.remove(id))
            m_included.insert(id);
        refresh();
    });
    line->addWidget(r.tick, 0, Qt::AlignVCenter);

    auto* icon = new SymbolView(task.icon, 16, color(task.category), card);
    icon->setFixedWidth(20);
    line->addWidget(icon, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(new ElidedLabel(task.name, Theme::font(13, QFont::Medium), Theme::primaryText(),
                                     ElidedLabel::kNoLimit, 0, card));
    // One line: a long details text ends in "…" rather than widen the sheet.
    r.status = new ElidedLabel(QString(), Theme::font(11), Theme::tertiaryText(), 1, 0, card);
    r.status->setObjectName(QStringLiteral("status"));
    texts->addWidget(r.status);
    line->addLayout(texts, 1);

    r.spinner = new Spinner(14, Theme::secondaryText(), card);
    line->addWidget(r.spinner, 0, Qt::AlignVCenter);

    r.size =
        plainLabel(QString(), Theme::font(12, QFont::DemiBold, Theme::FontDesign::Monospaced), Theme::accent(), card);
    r.size->setObjectName(QStringLiteral("size"));
    line->addWidget(r.size, 0, Qt::AlignVCenter);

    m_rows.append(r);
    return card;
}

QWidget* RunAllSheet::buildFooter()
{
    QWidget* footer = band(this);
    auto* row = new QHBoxLayout(footer);
    row->setContentsMargins(20, 14, 20, 14);
    m_footerPages = new QStackedWidget(footer);
    row->addWidget(m_footerPages);

    // Analysing.
    TintedButton* cancel = button(tr("Cancel"), TintedButton::Kind::Bordered, m_footerPages);
    connect(cancel, &QAbstractButton::clicked, this, &RunAllSheet::reject);
    m_footerPages->addWidget(busyPage(tr("Analyzing…"), cancel, m_footerPages));

    // Review.
    QHBoxLayout* line = nullptr;
    QWidget* review = footerPage(m_footerPages, line);
    m_totalLabel = plainLabel(QString(), Theme::font(13, QFont::DemiBold), Theme::primaryText(), review);
    line->addWidget(m_totalLabel);
    line->addStretch(1);
    cancel = button(tr("Cancel"), TintedButton::Kind::Bordered, review);
    cancel->setObjectName(QStringLiteral("cancel"));
    connect(cancel, &QAbstractButton::clicked, this, &RunAllSheet::reject);
    line->addWidget(cancel);
    m_removeButton = button(QString(), TintedButton::Kind::Prominent, review);
    m_removeButton->setObjectName(QStringLiteral("remove"));
    connect(m_removeButton, &QAbstractButton::clicked, this, &RunAllSheet::askToRemove);
    line->addWidget(m_removeButton);
    m_footerPages->addWidget(review);

    // Running.
    m_stopButton = button(tr("Stop"), TintedButton::Kind::Bordered, m_footerPages);
    m_stopButton->setObjectName(QStringLiteral("stop"));
    connect(m_stopButton, &QAbstractButton::clicked, this, &RunAllSheet::stop);
    m_footerPages->addWidget(busyPage(tr("Running…"), m_stopButton, m_footerPages));

    // Done.
    QWidget* done = footerPage(m_footerPages, line);
    // Told to a screen reader as the page shows: the outcome of the run.
    m_recoveredLabel = new AnnouncementLabel(done);
    m_recoveredLabel->setObjectName(QStringLiteral("outcome"));
    m_recoveredLabel->setFont(Theme::font(13, QFont::DemiBold));
    setTextColor(m_recoveredLabel, Theme::safe());
    line->addWidget(m_recoveredLabel);
    line->addStretch(1);
    m_doneButton = button(tr("Done"), TintedButton::Kind::Prominent, done);
    m_doneButton->setObjectName(QStringLiteral("done"));
    connect(m_doneButton, &QAbstractButton::clicked, this, &RunAllSheet::accept);
    line->addWidget(m_doneButton);
    m_footerPages->addWidget(done);

    return footer;
}

// Showing the state.

void RunAllSheet::refresh()
{
    for (const Row& r : std::as_const(m_rows))
        refreshRow(r);
    refreshFooter();
}

void RunAllSheet::refreshRow(const Row& r)
{
    const auto analysis = m_analyses.constFind(r.taskId);
    const bool analysed = analysis != m_analyses.constEnd();
    const auto result = m_results.constFind(r.taskId);
    const bool ran = result != m_results.constEnd();

    const bool ticked = m_included.contains(r.taskId);
    r.tick->setChecked(ticked);
    r.tick->setSymbol(ticked ? QStringLiteral("checkmark.square.fill") : QStringLiteral("square"),
                      ticked ? Theme::accent() : Theme::tertiaryText());
    // Blockers do not disable the box: the engine refuses such a task and the row shows why.
    r.tick->setEnabled(m_phase == Phase::Review && analysed && !analysis->items.isEmpty());

    QString status;
    QColor statusColor = Theme::secondaryText();
    if (ran) {
        status = result->details.section(QLatin1Char('\n'), 0, 0);
        statusColor = resultStatusColor(*result);
    } else if (!analysed) {
        status = tr("Analyzing…");
        statusColor = Theme::tertiaryText();
    } else {
        status = analysisStatus(*analysis);
        // A place the analysis left out is never called clean.
        if (analysis->blockers.isEmpty() && analysis->items.isEmpty() && !analysis->leftOut.isEmpty())
            statusColor = Theme::caution();
    }
    r.status->setText(status);
    setTextColor(r.status, statusColor);
    // The row has room for one line: every place named, up to the few a list names, shows on hovering.
    const QList<LeftOutPlace> leftOut = ran ? result->leftOut : analysed ? analysis->leftOut : QList<LeftOutPlace>{};
    r.status->setToolTip(LeftOutText::namedPlaces(leftOut));

    r.spinner->setVisible(m_currentId == r.taskId);

    QString size;
    if (!ran && analysed && analysis->estimatedSize >= 1) {
        size = SizeFormatter::file(analysis->estimatedSize);
        setTextColor(r.size, Theme::accent());
    } else if (ran && result->spaceRecovered >= 1) {
        size = SizeFormatter::file(result->spaceRecovered);
        setTextColor(r.size, Theme::safe());
    }
    r.size->setText(size);
    r.size->setVisible(!size.isEmpty());
    r.tick->setAccessibleDescription(Accessibility::description({status, size}));
}

QString RunAllSheet::analysisStatus(const TaskAnalysis& analysis)
{
    if (!analysis.blockers.isEmpty())
        return analysis.blockers.first();
    // A place the analysis left out is never called clean: the row names it, as the run sheet does.
    const QString leftOut = LeftOutDisks::firstAndCount(analysis.leftOut);
    if (analysis.items.isEmpty())
        return leftOut.isEmpty() ? tr("Nothing to clean") : leftOut;
    const QString items = QString::number(analysis.items.size()) + tr(" items");
    return leftOut.isEmpty() ? items : items + QStringLiteral(" · ") + leftOut;
}

QColor RunAllSheet::resultStatusColor(const TaskResult& result)
{
    if (!result.success)
        return Theme::elevated();
    // A place the run could not look at is never called clean, whatever its words.
    return result.leftOut.isEmpty() ? Theme::safe() : Theme::caution();
}

void RunAllSheet::refreshFooter(bool focusFirstStop)
{
    const qint64 total = totalSize();
    m_totalLabel->setText(tr("Total: ") + SizeFormatter::file(total));
    m_removeButton->setText(tr("Remove ") + SizeFormatter::file(total));
    m_removeButton->setEnabled(!m_included.isEmpty() && total != 0);
    m_stopButton->setEnabled(!m_stopRequested);
    qint64 recovered = 0;
    for (const TaskResult& result : std::as_const(m_results))
        recovered = Totals::add(recovered, result.spaceRecovered);
    // Set once the run is over, before its page shows: what shows is what is told. A run that left places
    // out says how many, in the caution colour, and names them on hovering; the outcome told says it too. A run
    // in which a task failed is no plain success either: its total shows in the caution colour as well.
    if (m_phase == Phase::Done) {
        const QList<LeftOutPlace> leftOut = leftOutPlaces();
        const QString recoveredText = tr("Recovered ") + SizeFormatter::file(recovered);
        m_recoveredLabel->setAnnouncement(LeftOutText::withPlaces(recoveredText, leftOut.size()),
                                          outcome() + QStringLiteral(". ") + recoveredText);
        setTextColor(m_recoveredLabel, leftOut.isEmpty() && failedTasks() == 0 ? Theme::safe() : Theme::caution());
        m_recoveredLabel->setToolTip(LeftOutText::namedPlaces(leftOut));
    }
    m_closeButton->setEnabled(m_phase != Phase::Running);
    // The page changes last, so that what it shows is in place when it appears. When it is to take the
    // focus, it shows before the old page hides, so that the focus moves straight into it.
    if (focusFirstStop) {
        m_footerPages->widget(static_cast<int>(m_phase))->show();
        if (QWidget* first = firstStop(m_phase))
            first->setFocus(Qt::OtherFocusReason);
        else
            setFocus(Qt::OtherFocusReason);
    }
    m_footerPages->setCurrentIndex(static_cast<int>(m_phase));
}

qsizetype RunAllSheet::failedTasks() const
{
    return std::count_if(m_results.cbegin(), m_results.cend(),
                         [](const TaskResult& result) { return !result.success && !result.cancelled; });
}

QString RunAllSheet::outcome() const
{
    const qsizetype failed = failedTasks();
    const bool cancelled = m_stopRequested || std::any_of(m_results.cbegin(), m_results.cend(),
                                                          [](const TaskResult& result) { return result.cancelled; });
    if (failed != 0)
        return tr("Completed with %n failed task(s)", nullptr, int(failed));
    if (cancelled)
        return tr("Stopped");
    // What the tasks left out is never announced as a clean completion.
    const QList<LeftOutPlace> leftOut = leftOutPlaces();
    return leftOut.isEmpty() ? tr("Completed") : tr("Completed; ") + LeftOutDisks::placesNotSearched(leftOut.size());
}

QList<LeftOutPlace> RunAllSheet::leftOutPlaces() const
{
    // In the order the tasks ran, each place once.
    QList<LeftOutPlace> leftOut;
    for (const MaintenanceTask& task : m_tasks) {
        if (const auto result = m_results.constFind(task.id); result != m_results.constEnd())
            LeftOutDisks::merge(leftOut, result->leftOut);
    }
    return leftOut;
}

void RunAllSheet::setPhase(Phase phase)
{
    // Whether the focus is where the last phase left it: on a control of the page, which this phase may
    // disable or hide, or nowhere in particular. The close button goes out of reach during a run.
    const QWidget* focused = focusWidget();
    const bool focusGoes = !focused || focused == this || m_pageStops.contains(focused) ||
                           (focused == m_closeButton && phase == Phase::Running);
    m_phase = phase;
    m_focusSettle->stop();
    // An analysis or a run may end at once, its footer with it: until it has lasted a while the sheet
    // holds the focus itself (Escape still closes it), taken before the controls it was on go.
    if (focusGoes && isTransient(phase)) {
        if (focusWidget() != this)
            setFocus(Qt::OtherFocusReason);
        m_focusSettle->start();
    }
    for (const Row& r : std::as_const(m_rows))
        refreshRow(r);
    // Otherwise the phase's first stop takes it, moved to once.
    refreshFooter(focusGoes && !isTransient(phase));
    emit phaseChanged(phase);
}

QWidget* RunAllSheet::firstStop(Phase phase) const
{
    const QWidget* page = m_footerPages->widget(static_cast<int>(phase));
    for (QWidget* stop : m_pageStops) {
        const bool onPage = !m_footerPages->isAncestorOf(stop) || page->isAncestorOf(stop);
        if (onPage && stop->isEnabled() && stop->isVisibleTo(this))
            return stop;
    }
    return nullptr;
}

void RunAllSheet::settleFocus()
{
    // Still under way, and the focus still where the phase began: its footer's button takes it now.
    if (m_gone || !isTransient(m_phase) || focusWidget() != this)
        return;
    if (QWidget* first = firstStop(m_phase))
        first->setFocus(Qt::OtherFocusReason);
}

// Working.

void RunAllSheet::showEvent(QShowEvent* event)
{
    QDialog::showEvent(event);
    if (m_started)
        return;
    m_started = true;
    // The focus starts with the analysis, on the sheet itself until the analysis has lasted a while;
    // never on the close button, where Space would close the sheet.
    setFocus(Qt::OtherFocusReason);
    m_focusSettle->start();
    QCoro::connect(analyzeAll(), this, [] {});
}

QCoro::Task<> RunAllSheet::analyzeAll()
{
    const QPointer<RunAllSheet> self(this);
    MaintenanceEngine* engine = m_viewModel->engine();
    const QList<MaintenanceTask> tasks = m_tasks;
    for (const MaintenanceTask& task : tasks) {
        if (m_gone)
            co_return;
        m_currentId = task.id;
        refresh();
        // Started in its own statement: g++ 12 destroys temporaries of a co_await expression twice.
        auto analysing = engine->analyzeTask(task);
        TaskAnalysis analysis = co_await analysing;
        // A closed sheet is never written to; a deleted one not even read.
        if (!self || m_gone)
            co_return;
        const bool found = !analysis.items.isEmpty() && analysis.blockers.isEmpty();
        m_analyses.insert(task.id, std::move(analysis));
        if (found)
            m_included.insert(task.id);
    }
    m_currentId.reset();
    setPhase(Phase::Review);
}

void RunAllSheet::askToRemove()
{
    if (m_phase != Phase::Review || m_confirmation)
        return;
    // Everything goes for good: the box defaults to Cancel.
    auto* box = new ConfirmationBox(tr("Clean Safe Items"), confirmationMessage(totalSize(), m_included.size()),
                                    tr("Remove"), true, this);
    box->confirmButton()->setObjectName(QStringLiteral("remove"));
    connect(box, &QMessageBox::finished, this, [this, box] {
        // The answer counts only while the review it was asked in is still on.
        if (!box->isConfirmed() || m_phase != Phase::Review || m_gone)
            return;
        // The run is not tied to the sheet: it ends on its own after the current task if the sheet goes.
        QCoro::connect(runAll(), this, [] {});
    });
    m_confirmation = box;
    box->open();
}

QCoro::Task<> RunAllSheet::runAll()
{
    const QPointer<RunAllSheet> self(this);
    AppViewModel* viewModel = m_viewModel;
    setPhase(Phase::Running);
    const QList<MaintenanceTask> tasks = m_tasks;
    for (const MaintenanceTask& task : tasks) {
        if (!m_included.contains(task.id))
            continue;
        if (m_stopRequested)
            break;
        m_currentId = task.id;
        refresh();
        std::optional<TaskAnalysis> analysis;
        if (const auto stored = m_analyses.constFind(task.id); stored != m_analyses.constEnd())
            analysis = *stored;
        // Without a selection every item of the analysis goes.
        auto running = viewModel->runTask(task, std::move(analysis), std::nullopt);
        const TaskResult result = co_await running;
        if (!self || m_gone)
            co_return;
        m_results.insert(task.id, result);
        if (result.cancelled || m_stopRequested)
            break;
    }
    m_currentId.reset();
    setPhase(Phase::Done);
}

void RunAllSheet::stop()
{
    if (m_phase != Phase::Running || m_stopRequested)
        return;
    m_stopRequested = true;
    if (m_currentId)
        m_viewModel->engine()->cancel(*m_currentId);
    refresh();
}

void RunAllSheet::goAway()
{
    if (m_gone)
        return;
    m_gone = true;
    if (!m_viewModel)
        return;
    if (m_phase == Phase::Analyzing && m_currentId)
        m_viewModel->engine()->cancelAnalysis(*m_currentId);
    if (m_phase == Phase::Running) {
        m_stopRequested = true;
        if (m_currentId)
            m_viewModel->engine()->cancel(*m_currentId);
    }
}

// Closing.

void RunAllSheet::reject()
{
    if (m_phase == Phase::Running)
        return;
    QDialog::reject();
}

void RunAllSheet::closeEvent(QCloseEvent* event)
{
    if (m_phase == Phase::Running) {
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

void RunAllSheet::done(int result)
{
    goAway();
    QDialog::done(result);
}

} // namespace quillar
