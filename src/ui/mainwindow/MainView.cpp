#include "ui/mainwindow/MainView.h"

#include <QDialog>
#include <QHBoxLayout>
#include <QSplitter>
#include <QStackedWidget>

#include "ui/app/AppViewModel.h"
#include "ui/components/FocusChain.h"
#include "ui/mainwindow/Screens.h"
#include "ui/sidebar/SidebarView.h"
#include "ui/theme/Theme.h"

namespace quillar {

MainView::MainView(AppViewModel* viewModel, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_splitter(new QSplitter(Qt::Horizontal, this)),
      m_sidebar(new SidebarView(viewModel, m_splitter)), m_detail(new QStackedWidget(m_splitter)),
      m_dashboard(Screens::dashboard(viewModel, m_detail))
{
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_splitter);

    m_sidebar->setMinimumWidth(kSidebarMinWidth);
    m_sidebar->setMaximumWidth(kSidebarMaxWidth);
    m_splitter->addWidget(m_sidebar);
    m_splitter->addWidget(m_detail);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    m_splitter->setHandleWidth(1);
    m_splitter->setStyleSheet(
        QStringLiteral("QSplitter::handle { background: %1; }").arg(Theme::separator().name(QColor::HexRgb)));
    m_splitter->setSizes({kSidebarInitialWidth, 10'000});
    m_detail->addWidget(m_dashboard);

    showDestination();
    connect(m_viewModel, &AppViewModel::selectedDestinationChanged, this, &MainView::showDestination);
    connect(m_viewModel, &AppViewModel::selectedTaskChanged, this, &MainView::syncSheets);
    connect(m_viewModel, &AppViewModel::runAllCategoryChanged, this, &MainView::syncSheets);
    syncSheets();
}

QWidget* MainView::currentScreen() const
{
    return m_detail->currentWidget();
}

void MainView::showDestination()
{
    // A screen opened from the screen before it (a card, a link) takes the focus on its first control,
    // where the focus would otherwise fall on whatever follows the hidden screen; one chosen in the
    // sidebar leaves the focus in the sidebar.
    const QWidget* focused = window()->focusWidget();
    const bool focusLeaves = focused && m_detail->isAncestorOf(focused);
    const auto destination = m_viewModel->selectedDestination();
    QWidget* next = nullptr;
    if (destination) {
        switch (destination->kind) {
        case SidebarDestination::Kind::Category:
            next = Screens::category(m_viewModel, destination->category, m_detail);
            break;
        case SidebarDestination::Kind::History:
            next = Screens::history(m_viewModel, m_detail);
            break;
        case SidebarDestination::Kind::Settings:
            next = Screens::settings(m_viewModel, m_detail);
            break;
        case SidebarDestination::Kind::Dashboard:
            break;
        }
    }
    QWidget* shown = next ? next : m_dashboard;
    if (next)
        m_detail->addWidget(next);
    if (focusLeaves && shown != m_detail->currentWidget()) {
        // The focus goes straight to the screen's first control, before the screen it leaves hides
        // (which would pass it along the window's chain first). With no control to show yet, the screen
        // holds the focus until its first one appears.
        shown->show();
        if (!FocusChain::focusFirst(FocusChain::stops({shown}), shown))
            shown->setFocus(Qt::OtherFocusReason);
    }
    m_detail->setCurrentWidget(shown);
    if (m_screen) {
        m_detail->removeWidget(m_screen);
        m_screen->deleteLater();
    }
    m_screen = next;
}

void MainView::syncSheets()
{
    const auto& task = m_viewModel->selectedTask();
    const auto category = m_viewModel->runAllCategory();

    // Close a sheet whose request was withdrawn or replaced.
    if (m_sheet) {
        const bool stillWanted = (m_sheetKind == SheetKind::Run && task && task->id == m_sheetTaskId) ||
                                 (m_sheetKind == SheetKind::RunAll && category);
        if (stillWanted)
            return;
        QDialog* sheet = m_sheet;
        m_sheet = nullptr;
        m_sheetKind = SheetKind::None;
        sheet->disconnect(this);
        sheet->close();
        sheet->deleteLater();
    }

    if (task) {
        m_sheetKind = SheetKind::Run;
        m_sheetTaskId = task->id;
        m_sheet = Screens::runSheet(m_viewModel, *task, window());
    } else if (category) {
        m_sheetKind = SheetKind::RunAll;
        m_sheet = Screens::runAllSheet(m_viewModel, *category, window());
    } else {
        return;
    }
    connect(m_sheet, &QDialog::finished, this, &MainView::sheetClosed);
    m_sheet->open();
}

void MainView::sheetClosed()
{
    QDialog* sheet = m_sheet;
    const SheetKind kind = m_sheetKind;
    m_sheet = nullptr;
    m_sheetKind = SheetKind::None;
    if (sheet)
        sheet->deleteLater();
    // Closing clears the request, so the same task or category can be opened again; a request that
    // waited for this sheet opens now.
    if (kind == SheetKind::Run)
        m_viewModel->setSelectedTask(std::nullopt);
    else if (kind == SheetKind::RunAll)
        m_viewModel->setRunAllCategory(std::nullopt);
    syncSheets();
}

} // namespace quillar
