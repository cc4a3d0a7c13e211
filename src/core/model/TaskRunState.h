#pragma once

#include <optional>
#include <variant>

#include <QString>

#include "core/model/TaskAnalysis.h"
#include "core/model/TaskResult.h"

namespace quillar {

// The engine's state of one task. Equality compares only what the views show of each case.
class TaskRunState {
public:
    struct Idle {};
    struct Analyzing {};
    struct Analyzed {
        TaskAnalysis analysis;
    };
    struct Running {
        double progress = 0.0;
        std::optional<QString> message;
    };
    struct Completed {
        TaskResult result;
    };
    struct Failed {
        QString message;
    };
    using Value = std::variant<Idle, Analyzing, Analyzed, Running, Completed, Failed>;

    TaskRunState() = default;
    TaskRunState(Value value) : m_value(std::move(value)) {}

    static TaskRunState idle() { return of(Idle{}); }
    static TaskRunState analyzing() { return of(Analyzing{}); }
    static TaskRunState analyzed(TaskAnalysis analysis) { return of(Analyzed{std::move(analysis)}); }
    static TaskRunState running(double progress, std::optional<QString> message = std::nullopt)
    {
        return of(Running{progress, std::move(message)});
    }
    static TaskRunState completed(TaskResult result) { return of(Completed{std::move(result)}); }
    static TaskRunState failed(QString message) { return of(Failed{std::move(message)}); }

    template <typename Case>
    bool is() const
    {
        return std::holds_alternative<Case>(m_value);
    }
    template <typename Case>
    const Case* as() const
    {
        return std::get_if<Case>(&m_value);
    }
    const Value& value() const { return m_value; }

    friend bool operator==(const TaskRunState& a, const TaskRunState& b);

private:
    // The case is put in its place in the variant, not moved over from a variant of its own: GCC 12 takes
    // such a move, inlined, for a read of the other cases and warns that they may be uninitialised.
    template <typename Case>
    static TaskRunState of(Case value)
    {
        TaskRunState state;
        state.m_value.emplace<Case>(std::move(value));
        return state;
    }

    Value m_value;
};

} // namespace quillar
