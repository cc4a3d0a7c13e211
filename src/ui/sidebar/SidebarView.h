#pragma once

#include <QList>
#include <QPointer>
#include <QWidget>

#include "ui/app/SidebarDestination.h"

#include <QDialog>
class QLineEdit;
class QListWidget;
class QListWidgetItem;

namespace quillar {

class AppViewModel;
class QuillarLogotype;

// The main window's left column: the logotype (opens About), the search field bound to the view
// model's search text, and the list of destinations (Dashboard; the nine categories with the number
// of their tasks that match the search; History and Settings), whose selection is the view model's
// selected destination, both ways.
class SidebarView : public QWidget {
    Q_OBJECT

public:
    // Item data of the list's rows.
    enum Role {
        KindRole = Qt::UserRole + 1, // RowKind
        SymbolRole,                  // QString
        IconColorRole,               // QColor
        CountRole,                   // int, categories only
        DestinationRole,             // int: index into destinations()
    };
    enum class RowKind {
        Destination,
        Header,
        Spacer,
    };

    explicit SidebarView(AppViewModel* viewModel, QWidget* parent = nullptr);

    QuillarLogotype* logotype() const { return m_logotype; }
    QLineEdit* searchField() const { return m_search; }
    QListWidget* list() const { return m_list; }
    // The row of a destination.
    QListWidgetItem* itemFor(const SidebarDestination& destination) const;
    // The About sheet while it is open.
    QDialog* aboutSheet() const { return m_about; }

public slots:
    void showAbout();

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void buildRows();
    void updateCounts();
    void selectFromViewModel();
    void selectionChanged();

    AppViewModel* m_viewModel;
    QuillarLogotype* m_logotype;
    QLineEdit* m_search;
    QListWidget* m_list;
    QList<SidebarDestination> m_destinations;
    QPointer<QDialog> m_about;
    bool m_syncing = false;
};

} // namespace quillar
