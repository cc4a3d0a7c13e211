#pragma once

#include <QWidget>

#include "core/model/HistoryEntry.h"

namespace quillar {

// One run on the history screen: status symbol, task name with its category badge, the details line, how
// many places it left out (a run that left any is marked as no plain success), the day it ran and what it
// recovered.
class HistoryDetailRow : public QWidget {
    Q_OBJECT

public:
    explicit HistoryDetailRow(HistoryEntry entry, QWidget* parent = nullptr);
    const HistoryEntry& entry() const { return m_entry; }

private:
    HistoryEntry m_entry;
};

// One run, compact, for the dashboard's recent activity: status symbol, task name over the category and
// how many places it left out, how long before `now` it ran and what it recovered.
class HistoryRow : public QWidget {
    Q_OBJECT

public:
    HistoryRow(HistoryEntry entry, const QDateTime& now, QWidget* parent = nullptr);
    const HistoryEntry& entry() const { return m_entry; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    HistoryEntry m_entry;
};

} // namespace quillar
