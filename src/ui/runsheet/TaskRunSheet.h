#pragma once

#include <optional>

#include <QDialog>
#include <QHash>
#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QSet>
#include <QTimer>

#include <QCoroTask>

#include "core/model/MaintenanceTask.h"
#include "core/model/TaskAnalysis.h"
#include "core/model/TaskResult.h"
#include "ui/components/ConfirmationBox.h"
#include "ui/runsheet/RunSheetParts.h"
#include "ui/runsheet/RunSheetText.h"

class QBoxLayout;
class QVBoxLayout;
class QHBoxLayout;

namespace quillar {

class AppViewModel;

// The sheet in which the user works with one task: it describes the task, analyses it (at once for
// cleanups and reports that need no administrator rights), lets the user choose a cleanup's items,
// confirms, runs the task through the view model, follows the run and shows its result; for a toggle
// it shows the setting's state and switches it. Window-modal, 640 × 600, opened with open().
//
// Its waits are on the engine and the view model. Every answer is checked on arrival: a closed sheet is
// never written to, and an answer that belongs to an earlier analysis, run or confirmation is dropped.
class TaskRunSheet : public QDialog {
    Q_OBJECT

public:
    using Phase = RunSheetText::Phase;
    static constexpr int kWidth = 640;
    static constexpr int kHeight = 600;

    TaskRunSheet(AppViewModel* viewModel, MaintenanceTask task, QWidget* parent = nullptr);
    ~TaskRunSheet() override;

    const MaintenanceTask& task() const { return m_task; }
    Phase phase() const { return m_phase; }
    const QSet<QString>& selectedIDs() const { return m_selected; }
    const std::optional<TaskResult>& runResult() const { return m_result; }
    std::optional<bool> toggleState() const { return m_toggleState; }
    // The confirmation open now, if any.
    ConfirmationBox* confirmation() const { return m_confirmBox; }

    // Closing while an analysis is outstanding stops waiting for it; a run goes on in the engine.
    void done(int result) override;

protected:
    void showEvent(QShowEvent* event) override;

private:
    QCoro::Task<> appear();
    QCoro::Task<> runAnalysis();
    QCoro::Task<> executeTask();
    QCoro::Task<> applyToggle(bool on);
    void requestRun();
    void startExecution();
    void cancelAnalysis();
    void finish();
    void watchRunningSet();
    void showEngineProgress(const QString& taskId);
    void updateProgress();

    void setPhase(Phase phase);
    void setSelected(QSet<QString> selected);
    // The engine's state of the task; none while the engine holds none (the task is idle).
    const TaskRunState* engineState() const;
    bool trashInsteadOfDelete() const;
    QString runTitle() const;

    // Building the views; each rebuild replaces the old widgets after the current event.
    struct Section {
        QBoxLayout* layout;
        QPointer<QWidget>* slot;
        QWidget* fresh;
    };
    void replaceSections(const QList<Section>& sections, bool placeFocus = true);
    QList<QWidget*> tabStops() const;
    void orderTabStops();
    void focusFirstStop();
    void settleFocus();
    void rebuildHeader();
    void rebuildInfo();
    // Forgets the live parts of the phase's view before it is built anew.
    void clearPhaseParts();
    void rebuildFooter();
    void refreshSelectionViews();
    QWidget* makeHeader();
    QWidget* makeInfo();
    QWidget* makePhaseContent();
    QWidget* makeFooter();
    QWidget* makeRunningView();
    QWidget* makeAnalysisResults(const TaskAnalysis& analysis);
    QWidget* makeItemsList(const TaskAnalysis& analysis);
    QWidget* makeCompletion(const TaskResult& result);
    QWidget* makeFailed(const TaskResult& result);
    QWidget* makeToggleControl();

    AppViewModel* m_viewModel;
    const MaintenanceTask m_task;

    Phase m_phase = Phase::Info;
    std::optional<TaskAnalysis> m_analysis;
    std::optional<TaskResult> m_result;
    QSet<QString> m_selected;
    std::optional<bool> m_toggleState;
    qint64 m_analysisRun = 0;  // token of the latest analysis request
    qint64 m_runToken = 0;     // token of the latest run or toggle change
    qint64 m_confirmToken = 0; // token of the latest confirmation
    bool m_appeared = false;
    bool m_closed = false;
    QPointer<ConfirmationBox> m_confirmBox;
    // Runs out while an analysis or a run is still under way: the focus may then go to its controls.
    QTimer* m_focusSettle = nullptr;

    QVBoxLayout* m_root = nullptr;
    QVBoxLayout* m_content = nullptr;
    QHBoxLayout* m_footerBand = nullptr;
    QPointer<QWidget> m_header;
    QPointer<QWidget> m_info;
    QPointer<QWidget> m_phaseContent;
    QPointer<QWidget> m_footer;
    // Live parts of the current views, updated in place.
    QPointer<QProgressBar> m_progressBar;
    QPointer<QWidget> m_progressSpinner;
    QPointer<QLabel> m_progressMessage;
    QPointer<QLabel> m_selectedCaption;
    QPointer<QLabel> m_selectedSize;
    QHash<QString, QPointer<ItemRow>> m_rows;
};

} // namespace quillar
