#pragma once

#include <optional>

#include <QDateTime>
#include <QList>
#include <QString>
#include <QWidget>

#include "core/model/HistoryEntry.h"

class QAbstractButton;
class QButtonGroup;
class QLabel;
class QVBoxLayout;

namespace quillar {

class AppViewModel;
class Card;
class ColumnsLayout;
class StatCard;

// The history screen: the runs the view model holds, newest first, with a three-way filter, four
// summary cards over all of them and a framed list of one row per run. It only reads; it follows
// every change of the history and the recovered total.
class HistoryView : public QWidget {
    Q_OBJECT

public:
    enum class HistoryFilter {
        All,
        Succeeded,
        Failed,
    };
    static constexpr HistoryFilter kAllFilters[] = {HistoryFilter::All, HistoryFilter::Succeeded,
                                                    HistoryFilter::Failed};

    // "All", "Succeeded", "Failed"; and back, nothing for any other text.
    static QString rawValue(HistoryFilter filter);
    static std::optional<HistoryFilter> filterFromRawValue(const QString& raw);

    // The entries the filter lets through, in their order.
    static QList<HistoryEntry> filtered(const QList<HistoryEntry>& history, HistoryFilter filter);
    // The share of runs that ended without failure and left no place out, as "67%": a run that left places
    // out is no full success. A successful run recorded before runs kept what they left out is not known to
    // be one or the other and is not counted at all. "—" when no run is counted.
    static QString successRate(const QList<HistoryEntry>& history);
    // What the success rate counts, in words, and how many runs it could not count.
    static QString successRateNote(const QList<HistoryEntry>& history);
    // When the newest run was, in words relative to `now`; "Never" for no runs.
    static QString lastRunText(const QList<HistoryEntry>& history, const QDateTime& now);
    // The empty list's subtitle under a filter.
    static QString emptySubtitle(HistoryFilter filter);

    explicit HistoryView(AppViewModel* viewModel, QWidget* parent = nullptr);

    HistoryFilter filter() const { return m_filter; }
    void setFilter(HistoryFilter filter);

    // For tests and pictures.
    QAbstractButton* filterButton(HistoryFilter filter) const;
    QList<StatCard*> statCards() const;
    // The list's card: rows and dividers, or the empty state.
    Card* list() const { return m_list; }
    // The line under the summary cards that says what the success rate counts.
    QLabel* successRateNoteLabel() const { return m_rateNote; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void rebuildCards();
    void rebuildList();

    AppViewModel* m_viewModel;
    HistoryFilter m_filter = HistoryFilter::All;
    QButtonGroup* m_filterButtons;
    ColumnsLayout* m_cards;
    QVBoxLayout* m_summary;
    QLabel* m_rateNote = nullptr;
    Card* m_list;
    QVBoxLayout* m_listLayout;
};

} // namespace quillar
