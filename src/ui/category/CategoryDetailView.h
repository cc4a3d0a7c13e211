#pragma once

#include <QHash>
#include <QList>
#include <QString>
#include <QWidget>

#include "core/model/MaintenanceTask.h"
#include "core/model/TaskCategory.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quillar {

class AppViewModel;
class TaskCardView;
class TintedButton;

// The screen of one task category: a header with the category's badge, title and description (and
// "Clean Safe Items…" when at least two listed tasks can be cleaned in one go), on the Tweaks screen
// a hint about the switches, and the category's tasks as cards. The list follows the search text;
// cards are kept per task id while their task stays listed.
class CategoryDetailView : public QWidget {
    Q_OBJECT

public:
    // The fewest cleanable tasks for which the screen offers "Clean Safe Items…".
    static constexpr int kMinimumBatch = 2;

    CategoryDetailView(AppViewModel* viewModel, TaskCategory category, QWidget* parent = nullptr);

    // The tasks of `tasks` that the run-all sheet cleans in one go, in order: safe cleanups that
    // delete permanently, need no administrator and are not Dev Environment tasks.
    static QList<MaintenanceTask> batchable(const QList<MaintenanceTask>& tasks);
    // The message of an empty list: plain, or naming the category and quoting the search text.
    static QString emptyMessage(TaskCategory category, const QString& searchText);

    TaskCategory category() const { return m_category; }
    QString title() const;
    // The cards shown, in list order.
    QList<TaskCardView*> cards() const;
    TintedButton* cleanSafeItemsButton() const { return m_cleanButton; }
    // The hint card of the Tweaks screen; nothing on the other screens.
    QWidget* tweaksHint() const { return m_hint; }
    QLabel* emptyMessageLabel() const { return m_empty; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void showTasks();

    AppViewModel* m_viewModel;
    TaskCategory m_category;
    QScrollArea* m_scroll;
    TintedButton* m_cleanButton;
    QWidget* m_hint = nullptr;
    QVBoxLayout* m_list;
    QWidget* m_emptyRow;
    QLabel* m_empty;
    QStringList m_shownIds;
    QHash<QString, TaskCardView*> m_cards;
};

} // namespace quillar
