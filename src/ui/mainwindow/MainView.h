#pragma once

#include <QPointer>
#include <QWidget>

#include <QDialog>
class QSplitter;
class QStackedWidget;

namespace quillar {

class AppViewModel;
class SidebarView;

// The main window's content: the sidebar beside the detail screen that the view model's selected
// destination names (none and Dashboard show the dashboard), and the two sheets, opened while the
// view model holds a selected task or a run-all category and clearing it when they close. One sheet
// shows at a time; a request made meanwhile opens when the open one closes. The dashboard is made
// once and kept (its live panels keep their history); every other screen is made afresh on each
// visit.
class MainView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kSidebarMinWidth = 240;
    static constexpr int kSidebarInitialWidth = 270;
    static constexpr int kSidebarMaxWidth = 340;

    explicit MainView(AppViewModel* viewModel, QWidget* parent = nullptr);

    SidebarView* sidebar() const { return m_sidebar; }
    QSplitter* splitter() const { return m_splitter; }
    // The detail screen shown now.
    QWidget* currentScreen() const;
    QWidget* dashboard() const { return m_dashboard; }
    // The sheet open now, if any.
    QDialog* openSheet() const { return m_sheet; }

private:
    enum class SheetKind {
        None,
        Run,
        RunAll,
    };

    void showDestination();
    void syncSheets();
    void sheetClosed();

    AppViewModel* m_viewModel;
    QSplitter* m_splitter;
    SidebarView* m_sidebar;
    QStackedWidget* m_detail;
    QWidget* m_dashboard;
    QPointer<QWidget> m_screen; // the non-dashboard screen shown now
    QPointer<QDialog> m_sheet;
    SheetKind m_sheetKind = SheetKind::None;
    QString m_sheetTaskId;
};

} // namespace quillar
