#pragma once

#include <optional>

#include <QColor>
#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/model/MaintenanceTask.h"
#include "core/model/TaskRunState.h"

class QHBoxLayout;

class QVariantAnimation;

namespace quillar {

class AppViewModel;
class ElidedLabel;
class MaintenanceEngine;
class ProgressRing;
class Spinner;
class Switch;
class TintedButton;

// The card of one task in a list: what the task is, what the engine is doing with it right now, and
// one action. A click on the card (or its button) opens the task's run sheet through the view model;
// a toggle task instead carries a switch that reads and writes the setting through the engine, and a
// "Details" button for the sheet. The card follows the engine's state of its task on its own.
class TaskCardView : public QWidget {
    Q_OBJECT

public:
    // What fills the action area.
    enum class Action {
        ProgressRing, // running
        Spinner,      // analysing, a toggle being read or switched, or a toggle that cannot be read
        Switch,       // a toggle whose state is known, with its "Details" button
        OpenButton,   // "Review" or "View"
    };
    // The line under the summary for a run state; nothing for most states.
    struct StatusLine {
        QString symbol; // empty: text only
        QColor symbolColor;
        QString text;
        QColor textColor;
        QString toolTip; // the places a run left out, one a line; empty for none
    };

    TaskCardView(AppViewModel* viewModel, MaintenanceTask task, QWidget* parent = nullptr);
    ~TaskCardView() override;

    static std::optional<StatusLine> statusLine(const TaskRunState& state, TaskKind kind);
    static Action action(const TaskRunState& state, TaskKind kind, bool toggleBusy, std::optional<bool> toggleOn);

    const MaintenanceTask& task() const { return m_task; }
    Action currentAction() const;
    std::optional<bool> toggleOn() const { return m_toggleOn; }
    bool isToggleBusy() const { return m_toggleBusy; }
    // The alert of the last failed switch change, while it is open.
    QMessageBox* toggleAlert() const { return m_alert; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    void openSheet();
    TaskRunState engineState() const;
    void showState();
    void rebuildState();
    void showAction();
    void switchChanged(bool value);
    void toggleApplied(const TaskResult& result, std::optional<bool> readBack);
    void showToggleError(const QString& message);
    void animateHover(bool hovered);

    AppViewModel* m_viewModel;
    MaintenanceEngine* m_engine;
    MaintenanceTask m_task;
    TaskRunState m_state;

    bool m_hovered = false;
    std::optional<bool> m_toggleOn;
    bool m_toggleBusy = false;
    bool m_appeared = false;
    bool m_pressed = false;
    qreal m_scale = 1.0;

    ElidedLabel* m_summary;
    QWidget* m_status;
    QHBoxLayout* m_statusRow;
    ProgressRing* m_ring;
    Spinner* m_spinner;
    Switch* m_switch = nullptr;
    TintedButton* m_details = nullptr;
    TintedButton* m_open = nullptr;
    QVariantAnimation* m_hoverAnimation;
    QPointer<QMessageBox> m_alert;
};

} // namespace quillar
