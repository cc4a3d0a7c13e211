/*
 * Defines equality for TaskRunState: two states are equal only when they hold the same case, and
 * then only the fields that case's same() compares count.
 */
#include "core/model/TaskRunState.h"

namespace quillar {

namespace {

bool same(const TaskRunState::Idle&, const TaskRunState::Idle&) { return true; }
bool same(const TaskRunState::Analyzing&, const TaskRunState::Analyzing&) { return true; }

bool same(const TaskRunState::Analyzed& a, const TaskRunState::Analyzed& b)
{
    // Analyses match on the estimates, the warnings and the number of items, not on the items
    // themselves.
    return a.analysis.estimatedFiles == b.analysis.estimatedFiles &&
           a.analysis.estimatedSize == b.analysis.estimatedSize &&
           a.analysis.items.size() == b.analysis.items.size() && a.analysis.warnings == b.analysis.warnings;
}

bool same(const TaskRunState::Running& a, const TaskRunState::Running& b)
{
    return a.progress == b.progress && a.message == b.message;
}

bool same(const TaskRunState::Completed& a, const TaskRunState::Completed& b)
{
    // Duration, log, failures, leftOut and the other result fields are ignored, so two runs that
    // differ only in duration compare equal.
    return a.result.success == b.result.success && a.result.filesProcessed == b.result.filesProcessed &&
           a.result.spaceRecovered == b.result.spaceRecovered && a.result.details == b.result.details;
}

bool same(const TaskRunState::Failed& a, const TaskRunState::Failed& b) { return a.message == b.message; }

} // namespace

bool operator==(const TaskRunState& a, const TaskRunState& b)
{
    // Checking the index first means the std::get below always finds the case that left holds, so
    // it cannot throw.
    if (a.m_value.index() != b.m_value.index())
        return false;
    return std::visit(
        [&b](const auto& left) {
            using Case = std::decay_t<decltype(left)>;
            return same(left, std::get<Case>(b.m_value));
        },
        a.m_value);
}

} // namespace quillar
