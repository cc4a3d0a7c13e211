/*
 * Checks ExecutionContext::selectedItems against a three-item analysis. With no selection it
 * yields every item. With a set it yields only items whose id is in the set, always in analysis
 * order. Without an analysis it yields nothing, whatever the selection.
 */
#include <gtest/gtest.h>

#include "core/model/ExecutionContext.h"

using namespace Qt::StringLiterals;
using namespace quillar;

TEST(ExecutionContext, SelectedItemsKeepAnalysisOrderAndOnlyWhatIsSelected)
{
    TaskAnalysis analysis;
    // The ids are not sorted (/c, /a, /b), so a result in analysis order can be told apart from a
    // sorted one.
    for (const QString& id : {u"/c"_s, u"/a"_s, u"/b"_s})
        analysis.items.append(CleanupItem{id, id, std::nullopt, id, 10, 1, std::nullopt, false});

    using Ids = std::optional<QSet<QString>>;
    struct Case {
        const char* name;
        Ids selection;
        bool withAnalysis;
        QStringList expected;
    } cases[] = {
        {"no selection given: every item", std::nullopt, true, {u"/c"_s, u"/a"_s, u"/b"_s}},
        {"empty selection: none", QSet<QString>{}, true, {}},
        {"subset, in analysis order", QSet<QString>{u"/b"_s, u"/c"_s}, true, {u"/c"_s, u"/b"_s}},
        {"ids matching no item", QSet<QString>{u"/x"_s, u"/C"_s}, true, {}},
        {"no analysis", std::nullopt, false, {}},
        {"no analysis, with ids", QSet<QString>{u"/a"_s}, false, {}},
    };
    for (const auto& c : cases) {
        ExecutionContext context;
        context.selectedItemIDs = c.selection;
        if (c.withAnalysis)
            context.analysis = analysis;
        QStringList ids;
        for (const CleanupItem& item : context.selectedItems())
            ids.append(item.id);
        EXPECT_EQ(ids, c.expected) << c.name;
    }
}
