/*
 * Checks that needsConfirmation and effectivelyReversible depend on kind, risk, reversibility and
 * deletion mode, and on the trashInsteadOfDelete setting read from the shared Defaults at each
 * call. A FakeDefaults is installed as the shared store. Each row is checked with the setting
 * absent, false and true, then with an explicit false argument. The shared store is cleared at the
 * end.
 */
#include <gtest/gtest.h>

#include <memory>

#include "core/model/MaintenanceTask.h"
#include "platform/fake/FakeDefaults.h"

using namespace Qt::StringLiterals;
using namespace quillar;

namespace {

// Sets only the four fields that the rule table varies; the id stays fixed.
MaintenanceTask makeTask(TaskKind kind, RiskLevel risk, bool reversible, DeletionMode deletion)
{
    MaintenanceTask task;
    task.id = u"storage.example"_s;
    task.kind = kind;
    task.riskLevel = risk;
    task.reversible = reversible;
    task.deletion = deletion;
    return task;
}

// Each row gives the expected results with the setting on and off. For example, a safe, reversible
// cleanup to trash needs confirmation only when trash is off and is reversible only when trash is
// on.
struct RuleCase {
    TaskKind kind;
    RiskLevel risk;
    bool reversible;
    DeletionMode deletion;
    bool confirmWithTrash; // trashInsteadOfDelete on
    bool confirmWithoutTrash;
    bool reversibleWithTrash;
    bool reversibleWithoutTrash;
};

using K = TaskKind;
using R = RiskLevel;
using D = DeletionMode;

constexpr RuleCase kRules[] = {
    {K::Cleanup, R::Safe, true, D::Trash, false, true, true, false},
    {K::Cleanup, R::Safe, true, D::Permanent, true, true, true, true},
    {K::Cleanup, R::Safe, true, D::None, false, false, true, true},
    {K::Cleanup, R::Safe, false, D::Trash, true, true, false, false},
    {K::Cleanup, R::Moderate, true, D::Trash, true, true, true, false},
    {K::Action, R::Safe, true, D::None, false, false, true, true},
    {K::Action, R::Elevated, true, D::None, true, true, true, true},
    {K::Report, R::Elevated, false, D::Permanent, false, false, false, false},
    {K::Toggle, R::Elevated, false, D::None, false, false, false, false},
    {K::Toggle, R::Safe, true, D::Trash, false, false, true, false},
};

} // namespace

TEST(MaintenanceTask, ConfirmationAndReversibilityFollowTheTrashSettingAtEachCall)
{
    auto defaults = std::make_shared<FakeDefaults>();
    Defaults::setShared(defaults);
    for (const RuleCase& c : kRules) {
        const MaintenanceTask task = makeTask(c.kind, c.risk, c.reversible, c.deletion);
        SCOPED_TRACE(rawValue(c.kind).toStdString() + " " + rawValue(c.risk).toStdString() + " " +
                     (c.reversible ? "reversible " : "irreversible ") + rawValue(c.deletion).toStdString());

        defaults->remove(u"trashInsteadOfDelete"_s); // nothing stored: the setting is on
        EXPECT_EQ(task.needsConfirmation(), c.confirmWithTrash);
        EXPECT_EQ(task.effectivelyReversible(), c.reversibleWithTrash);

        defaults->setValue(u"trashInsteadOfDelete"_s, false);
        EXPECT_EQ(task.needsConfirmation(), c.confirmWithoutTrash);
        EXPECT_EQ(task.effectivelyReversible(), c.reversibleWithoutTrash);

        defaults->setValue(u"trashInsteadOfDelete"_s, true);
        EXPECT_EQ(task.needsConfirmation(), c.confirmWithTrash);
        EXPECT_EQ(task.effectivelyReversible(), c.reversibleWithTrash);

        // The explicit false must give the trash-off results even though the store still holds
        // true.
        EXPECT_EQ(task.needsConfirmation(false), c.confirmWithoutTrash);
        EXPECT_EQ(task.effectivelyReversible(false), c.reversibleWithoutTrash);
    }
    // Clears the shared store so later tests do not read this fake.
    Defaults::setShared(nullptr);
}
