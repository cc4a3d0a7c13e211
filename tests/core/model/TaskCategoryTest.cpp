/*
 * Checks the enums against their text forms. kAllTaskCategories must list nine distinct categories
 * in a fixed order. Each category's title must round-trip through taskCategoryFromRawValue, and
 * each has a fixed, opaque sRGB colour. RiskLevel, TaskKind and DeletionMode must map to their raw
 * strings and back, and every parse must reject any text that is not an exact match, including a
 * different case.
 */
#include <gtest/gtest.h>

#include <QSet>
#include <QString>

#include "core/model/TaskCategory.h"
#include "core/model/TaskKinds.h"

using namespace Qt::StringLiterals;
using namespace quillar;

TEST(TaskCategory, NineCategoriesInFixedOrderWithTitlesAndColours)
{
    // The expected title and colour channels for each category, in kAllTaskCategories order, with
    // channels as fractions from 0 to 1.
    struct Row {
        QString title;
        double red;
        double green;
        double blue;
    } rows[] = {
        {u"Storage"_s, 0.302, 0.639, 1.0},           {u"System Health"_s, 0.204, 0.78, 0.349},
        {u"Maintenance"_s, 1.0, 0.624, 0.039},       {u"Apps"_s, 1.0, 0.353, 0.478},
        {u"Network"_s, 0.169, 0.702, 0.753},         {u"Security"_s, 0.831, 0.627, 0.09},
        {u"Dev Environment"_s, 0.165, 0.667, 0.541}, {u"Background"_s, 0.424, 0.361, 0.906},
        {u"Tweaks"_s, 0.478, 0.353, 0.973},
    };
    // An assertion rather than an expectation, since rows[i] is indexed by category position and a
    // length mismatch would read past the table.
    ASSERT_EQ(kAllTaskCategories.size(), std::size(rows));
    QSet<TaskCategory> seen;
    for (std::size_t i = 0; i < kAllTaskCategories.size(); ++i) {
        const TaskCategory category = kAllTaskCategories[i];
        SCOPED_TRACE(rows[i].title.toStdString());
        seen.insert(category);
        EXPECT_EQ(rawValue(category), rows[i].title);
        EXPECT_EQ(taskCategoryFromRawValue(rows[i].title), category);
        const QColor c = color(category);
        // Channels are compared within 1e-4 because QColor stores each channel as an integer, so
        // the float read back is rounded.
        EXPECT_NEAR(c.redF(), rows[i].red, 1e-4);
        EXPECT_NEAR(c.greenF(), rows[i].green, 1e-4);
        EXPECT_NEAR(c.blueF(), rows[i].blue, 1e-4);
        EXPECT_EQ(c.alphaF(), 1.0);
        // toRgb returns an equal colour only when the colour is already held as RGB.
        EXPECT_EQ(c.toRgb(), c); // an sRGB colour
    }
    // Nine distinct values show that no category is listed twice.
    EXPECT_EQ(seen.size(), 9);
}

TEST(TaskCategory, OnlyAnExactTitleMakesACategory)
{
    // Covers lower case, upper case, partial capitals, removed spaces, camel case, surrounding
    // spaces and the empty string.
    for (const QString& text : {u"storage"_s, u"STORAGE"_s, u"dev environment"_s, u"Dev environment"_s,
                                u"DevEnvironment"_s, u"devEnvironment"_s, u" Storage"_s, u"Storage "_s, u""_s}) {
        EXPECT_EQ(taskCategoryFromRawValue(text), std::nullopt) << text.toStdString();
    }
}

TEST(TaskKinds, RawValuesRoundTripCaseSensitively)
{
    // Risk levels are ordered Safe < Moderate < Elevated.
    EXPECT_LT(RiskLevel::Safe, RiskLevel::Moderate);
    EXPECT_LT(RiskLevel::Moderate, RiskLevel::Elevated);
    EXPECT_EQ(rawValue(RiskLevel::Safe), u"Safe"_s);
    // The raw text of Moderate is "Caution", not its enum name, so "Moderate" is rejected below.
    EXPECT_EQ(rawValue(RiskLevel::Moderate), u"Caution"_s);
    EXPECT_EQ(rawValue(RiskLevel::Elevated), u"Elevated"_s);
    for (const RiskLevel risk : {RiskLevel::Safe, RiskLevel::Moderate, RiskLevel::Elevated})
        EXPECT_EQ(riskLevelFromRawValue(rawValue(risk)), risk);
    EXPECT_EQ(riskLevelFromRawValue(u"Moderate"_s), std::nullopt);
    EXPECT_EQ(riskLevelFromRawValue(u"safe"_s), std::nullopt);

    const std::pair<TaskKind, QString> kinds[] = {{TaskKind::Cleanup, u"cleanup"_s},
                                                  {TaskKind::Action, u"action"_s},
                                                  {TaskKind::Report, u"report"_s},
                                                  {TaskKind::Toggle, u"toggle"_s}};
    for (const auto& [kind, raw] : kinds) {
        EXPECT_EQ(rawValue(kind), raw);
        EXPECT_EQ(taskKindFromRawValue(raw), kind);
    }
    const std::pair<DeletionMode, QString> modes[] = {
        {DeletionMode::Permanent, u"permanent"_s}, {DeletionMode::Trash, u"trash"_s}, {DeletionMode::None, u"none"_s}};
    for (const auto& [mode, raw] : modes) {
        EXPECT_EQ(rawValue(mode), raw);
        EXPECT_EQ(deletionModeFromRawValue(raw), mode);
    }
    EXPECT_EQ(taskKindFromRawValue(u"Cleanup"_s), std::nullopt);
    EXPECT_EQ(deletionModeFromRawValue(u"Trash"_s), std::nullopt);
}
