#pragma once

#include <QColor>
#include <QHash>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include "core/model/TaskCategory.h"

class QLabel;
class QScrollArea;
class QVBoxLayout;

namespace quillar {

class ColumnsLayout;
class AppViewModel;
class CategoryCard;
class LastScanIndicator;
class RecommendedActionsCard;
class SectionHeader;
class StatCard;
class StorageBar;
class StorageTrendLabel;
class SystemBalanceLiveView;
class SystemStatusStrip;

// The start screen: header, status strip, statistics, recommendations, storage, the category grid,
// the live balance panel and the recent runs; while the search field holds text, the matching tasks
// in their place. It reads the view model and only sets its navigation.
class DashboardView : public QWidget {
    Q_OBJECT

public:
    // One statistic as handed to its card.
    struct Statistic {
        QString title;
        QString value;
        QString icon;
        QColor color;
    };

    // The property naming what a placed history row or result card shows: the entry's id (QUuid)
    // and the task's id (QString).
    static constexpr const char* kEntryIdProperty = "entryId";
    static constexpr const char* kTaskIdProperty = "taskId";

    explicit DashboardView(AppViewModel* viewModel, QWidget* parent = nullptr);

    // The used share of the volume, held to 0…1; 0 when the total is below one byte.
    static double usedFraction(qint64 used, qint64 total);
    // "1 result for "dns"", "0 results for "dns"".
    static QString resultLine(qsizetype count, const QString& searchText);

    // What the screen shows, for tests and pictures.
    bool isShowingSearch() const;
    QScrollArea* scrollArea() const { return m_scroll; }
    QLabel* scanningLabel() const { return m_scanning; }
    LastScanIndicator* lastScanIndicator() const { return m_lastScan; }
    SystemStatusStrip* statusStrip() const { return m_strip; }
    const QList<Statistic>& statistics() const { return m_statistics; }
    QList<StatCard*> statCards() const;
    RecommendedActionsCard* recommendationsCard() const { return m_recommendations; }
    QLabel* storageUsage() const { return m_storageUsage; }
    QWidget* storageDetails() const { return m_storageDetails; }
    StorageBar* storageBar() const { return m_storageBar; }
    StorageTrendLabel* storageTrend() const { return m_trend; }
    QLabel* usedLegend() const { return m_usedLegend; }
    QLabel* freeLegend() const { return m_freeLegend; }
    const QList<CategoryCard*>& categoryCards() const { return m_categoryCards; }
    SystemBalanceLiveView* balancePanel() const { return m_balance; }
    SectionHeader* recentHeader() const { return m_recentHeader; }
    QWidget* recentEmptyState() const { return m_recentEmpty; }
    // The history rows shown, top to bottom, and the dividers between them.
    const QList<QWidget*>& historyRows() const { return m_historyRows; }
    int historyDividerCount() const { return m_historyDividers; }
    QLabel* resultLineLabel() const { return m_resultLine; }
    // The search results' cards, top to bottom.
    QList<QWidget*> resultCards() const;
    QWidget* noResults() const { return m_noResults; }

private:
    QWidget* buildOverview();
    QWidget* buildHeader();
    QWidget* buildStorage();
    QWidget* buildCategories();
    QWidget* buildRecent();
    QWidget* buildSearch();

    void updateMode();
    void updateScanning();
    void updateStatus();
    void updateStatistics();
    void updateStorage();
    void updateCategories();
    void updateRecent();
    void updateSearch();
    void openRecommendation(const QString& taskId);

    AppViewModel* m_viewModel;
    QScrollArea* m_scroll = nullptr;
    QWidget* m_overview = nullptr;
    QWidget* m_search = nullptr;

    QWidget* m_scanningRow = nullptr;
    QLabel* m_scanning = nullptr;
    LastScanIndicator* m_lastScan = nullptr;
    SystemStatusStrip* m_strip = nullptr;
    ColumnsLayout* m_statsRow = nullptr;
    QList<Statistic> m_statistics;
    RecommendedActionsCard* m_recommendations = nullptr;
    QLabel* m_storageUsage = nullptr;
    QWidget* m_storageDetails = nullptr;
    StorageBar* m_storageBar = nullptr;
    StorageTrendLabel* m_trend = nullptr;
    QLabel* m_usedLegend = nullptr;
    QLabel* m_freeLegend = nullptr;
    QList<CategoryCard*> m_categoryCards;
    SystemBalanceLiveView* m_balance = nullptr;
    QVBoxLayout* m_recentLayout = nullptr;
    SectionHeader* m_recentHeader = nullptr;
    QWidget* m_recentEmpty = nullptr;
    QWidget* m_recentList = nullptr;
    QVBoxLayout* m_recentListLayout = nullptr;
    QList<QWidget*> m_historyRows;
    int m_historyDividers = 0;

    QLabel* m_resultLine = nullptr;
    QWidget* m_resultsBox = nullptr;
    QVBoxLayout* m_resultsLayout = nullptr;
    // Result cards by task id, kept while their task stays among the results.
    QHash<QString, QPointer<QWidget>> m_resultCards;
    QStringList m_resultIds;
    QWidget* m_noResults = nullptr;
};

} // namespace quillar
