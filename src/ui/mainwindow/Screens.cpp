#include "ui/mainwindow/Screens.h"

#include <QDialog>
#include <QPainter>
#include <QPushButton>
#include <QVBoxLayout>

#include "ui/category/CategoryDetailView.h"
#include "ui/components/EmptyStateView.h"
#include "ui/components/Widgets.h"
#include "ui/history/HistoryRows.h"
#include "ui/history/HistoryView.h"
#include "ui/runall/RunAllSheet.h"
#include "ui/runsheet/TaskRunSheet.h"
#include "ui/taskcard/TaskCardView.h"
#include "ui/theme/Theme.h"

namespace quillar {

PlaceholderScreen::PlaceholderScreen(const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent), m_title(title)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(28, 28, 28, 28);
    auto* heading = plainLabel(title, Theme::font(24, QFont::Bold), Theme::primaryText(), this);
    heading->setObjectName(QStringLiteral("title"));
    column->addWidget(heading);
    column->addStretch(1);
    column->addWidget(new EmptyStateView(QStringLiteral("wrench.and.screwdriver"), title, subtitle, this));
    column->addStretch(2);
}

void PlaceholderScreen::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Theme::windowBackground());
}

namespace {

QString notYet()
{
    return QObject::tr("This screen arrives in a later build.");
}

QDialog* placeholderSheet(const QString& title, const QSize& size, QWidget* parent)
{
    auto* sheet = new QDialog(parent);
    sheet->setWindowModality(Qt::WindowModal);
    sheet->setFixedSize(size);
    sheet->setWindowTitle(title);
    auto* column = new QVBoxLayout(sheet);
    column->setContentsMargins(0, 0, 0, 16);
    column->addWidget(new PlaceholderScreen(title, notYet(), sheet), 1);
    auto* close = new QPushButton(QObject::tr("Close"), sheet);
    close->setObjectName(QStringLiteral("close"));
    QObject::connect(close, &QPushButton::clicked, sheet, &QDialog::reject);
    column->addWidget(close, 0, Qt::AlignHCenter);
    QPalette palette = sheet->palette();
    palette.setColor(QPalette::Window, Theme::windowBackground());
    sheet->setPalette(palette);
    return sheet;
}

} // namespace

namespace Screens {

QWidget* dashboard(AppViewModel*, QWidget* parent)
{
    return new PlaceholderScreen(QObject::tr("System Overview"), notYet(), parent);
}

QWidget* category(AppViewModel* viewModel, TaskCategory category, QWidget* parent)
{
    return new CategoryDetailView(viewModel, category, parent);
}

QWidget* history(AppViewModel* viewModel, QWidget* parent)
{
    return new HistoryView(viewModel, parent);
}

QWidget* settings(AppViewModel*, QWidget* parent)
{
    return new PlaceholderScreen(QObject::tr("Settings"), notYet(), parent);
}

QDialog* runSheet(AppViewModel* viewModel, const MaintenanceTask& task, QWidget* parent)
{
    return new TaskRunSheet(viewModel, task, parent);
}

QDialog* runAllSheet(AppViewModel* viewModel, TaskCategory category, QWidget* parent)
{
    return new RunAllSheet(viewModel, category, parent);
}

QDialog* aboutSheet(QWidget* parent)
{
    return placeholderSheet(QObject::tr("About Quillar"), QSize(440, 420), parent);
}

QWidget* taskCard(AppViewModel* viewModel, const MaintenanceTask& task, QWidget* parent)
{
    return new TaskCardView(viewModel, task, parent);
}

QWidget* historyRow(const HistoryEntry& entry, QWidget* parent)
{
    return new HistoryRow(entry, parent);
}

} // namespace Screens

} // namespace quillar
