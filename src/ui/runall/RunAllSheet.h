#pragma once

#include <optional>

#include <QColor>
#include <QDialog>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QTimer>

#include <QCoroTask>

#include "core/model/MaintenanceTask.h"
#include "core/model/TaskAnalysis.h"
#include "core/model/TaskCategory.h"
#include "core/model/TaskResult.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/ConfirmationBox.h"

class QAbstractButton;
class QLabel;
class QStackedWidget;

namespace quillar {

class AnnouncementLabel;
class Spinner;
class SymbolButton;
class TintedButton;

// Cleans all safe items of one category in one go: analyses every eligible task one after the other,
// lets the user untick tasks, asks once, runs the ticked tasks with everything their analyses found,
// and shows what was recovered. While the run is under way neither Escape nor the window's close
// button closes it; when it goes anyway (the process quits), the run stops after the current task.
class RunAllSheet : public QDialog {
    Q_OBJECT

public:
    enum class Phase {
        Analyzing,
        Review,
        Running,
        Done,
    };

    static constexpr int kWidth = 600;
    static constexpr int kHeight = 520;

    RunAllSheet(AppViewModel* viewModel, TaskCategory category, QWidget* parent = nullptr);
    ~RunAllSheet() override;

    // Whether a batch may run the task: safe, no administrator rights, a cleanup that deletes
    // permanently, outside Dev Environment (whose caches are costly to rebuild).
    static bool isEligible(const MaintenanceTask& task);
    // The title of the sheet for a category: "Clean Safe Items — Storage".
    static QString title(TaskCategory category);
    // The confirmation's question for a total and a number of ticked tasks.
    static QString confirmationMessage(qint64 totalSize, qsizetype taskCount);
    // The status line of a task analysed and not run: its first blocker; "Nothing to clean" only when it found
    // nothing and looked at every place, else the first place it could not look at ("<line> (and N more)");
    // "<n> items", followed by that place when there is one.
    static QString analysisStatus(const TaskAnalysis& analysis);
    // The colour of the status line of a task that ran: safe only for a success that looked at every place,
    // caution for one that left a place out, elevated for a failure.
    static QColor resultStatusColor(const TaskResult& result);

    TaskCategory category() const { return m_category; }
    Phase phase() const { return m_phase; }
    // The eligible tasks of the category that match the search text, in catalogue order.
    const QList<MaintenanceTask>& tasks() const { return m_tasks; }
    const QSet<QString>& included() const { return m_included; }
    const QHash<QString, TaskResult>& results() const { return m_results; }
    // The estimates of the ticked tasks, added up.
    qint64 totalSize() const;

    // For tests and pictures: the controls a user works with.
    QAbstractButton* closeButton() const { return m_closeButton; }
    QAbstractButton* tickBox(const QString& taskId) const;
    QLabel* statusLabel(const QString& taskId) const;
    QLabel* sizeLabel(const QString& taskId) const;
    Spinner* rowSpinner(const QString& taskId) const;
    TintedButton* removeButton() const { return m_removeButton; }
    TintedButton* stopButton() const { return m_stopButton; }
    TintedButton* doneButton() const { return m_doneButton; }
    QWidget* footer() const;
    QLabel* footerLabel() const;
    // The confirmation while it is open.
    ConfirmationBox* confirmation() const { return m_confirmation; }

    // Refused while the run is under way.
    void reject() override;
    void done(int result) override;

signals:
    void phaseChanged(RunAllSheet::Phase phase);

protected:
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    struct Row {
        QString taskId;
        SymbolButton* tick = nullptr;
        QLabel* status = nullptr;
        Spinner* spinner = nullptr;
        QLabel* size = nullptr;
    };

    QCoro::Task<> analyzeAll();
    QCoro::Task<> runAll();
    void askToRemove();
    void stop();
    // What closing does, whatever closes it: the analysis in progress is dropped, a run stops after
    // the current task. Idempotent.
    void goAway();

    void setPhase(Phase phase);
    // The first stop of the page as `phase` shows it.
    QWidget* firstStop(Phase phase) const;
    void settleFocus();
    void refresh();
    void refreshRow(const Row& row);
    // With `focusFirstStop`, the first stop of the page of the phase takes the focus.
    void refreshFooter(bool focusFirstStop = false);
    // The run's outcome in words: "Completed", "Stopped", or how many tasks failed.
    QString outcome() const;
    qsizetype failedTasks() const; // the tasks that ran and failed, not those stopped
    // What the tasks that ran left out, each place once.
    QList<LeftOutPlace> leftOutPlaces() const;
    QWidget* buildHeader();
    QWidget* buildRow(const MaintenanceTask& task);
    QWidget* buildFooter();
    const Row* row(const QString& taskId) const;

    QPointer<AppViewModel> m_viewModel; // the window's; a sheet left over at exit may outlive it
    const TaskCategory m_category;
    const QList<MaintenanceTask> m_tasks;

    QHash<QString, TaskAnalysis> m_analyses;
    QSet<QString> m_included;
    Phase m_phase = Phase::Analyzing;
    QHash<QString, TaskResult> m_results;
    std::optional<QString> m_currentId;
    bool m_stopRequested = false;
    bool m_started = false;
    bool m_gone = false;

    QAbstractButton* m_closeButton = nullptr;
    QList<QWidget*> m_pageStops; // the stops of the rows and the footer, in reading order
    QList<Row> m_rows;
    QStackedWidget* m_footerPages = nullptr;
    QLabel* m_totalLabel = nullptr;
    AnnouncementLabel* m_recoveredLabel = nullptr;
    TintedButton* m_removeButton = nullptr;
    TintedButton* m_stopButton = nullptr;
    TintedButton* m_doneButton = nullptr;
    QPointer<ConfirmationBox> m_confirmation;
    // Runs out while the analysis or the run is still under way: the focus may then go to its Cancel or Stop.
    QTimer* m_focusSettle = nullptr;
};

} // namespace quillar
