#pragma once

#include <span>

#include <gtest/gtest.h>

#include <QList>
#include <QString>

#include "core/model/MaintenanceTask.h"

namespace quillar::test {

// What a catalogue test expects of one task, in display order.
struct CatalogueRow {
    QString id;
    QString name;
    QString icon;
    RiskLevel risk;
    bool admin;
    bool reversible;
    TaskKind kind;
    DeletionMode deletion;
    QString summary; // empty: any summary but an empty one
};

// Checks a catalogue against its rows, in order: the listed fields, the category, a non-empty
// explanation and "when useful" text, and that it analyses and executes (no toggles here).
inline void expectCatalogue(const QList<MaintenanceTask>& all, TaskCategory category,
                            std::span<const CatalogueRow> rows)
{
    ASSERT_EQ(all.size(), qsizetype(rows.size()));
    for (qsizetype i = 0; i < all.size(); ++i) {
        const MaintenanceTask& task = all[i];
        const CatalogueRow& row = rows[size_t(i)];
        SCOPED_TRACE(row.id.toStdString());
        EXPECT_EQ(task.id, row.id);
        EXPECT_EQ(task.name, row.name);
        EXPECT_EQ(task.icon, row.icon);
        EXPECT_EQ(task.category, category);
        EXPECT_EQ(task.riskLevel, row.risk);
        EXPECT_EQ(task.requiresAdmin, row.admin);
        EXPECT_EQ(task.reversible, row.reversible);
        EXPECT_EQ(task.kind, row.kind);
        EXPECT_EQ(task.deletion, row.deletion);
        if (row.summary.isEmpty())
            EXPECT_FALSE(task.summary.isEmpty());
        else
            EXPECT_EQ(task.summary, row.summary);
        EXPECT_FALSE(task.explanation.isEmpty());
        EXPECT_FALSE(task.whenUseful.isEmpty());
        EXPECT_TRUE(task.analyze && task.execute);
        EXPECT_FALSE(task.readState || task.setState);
    }
}

} // namespace quillar::test
