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

    static TaskRunState idle() { return TaskRunState(Idle{}); }
    static TaskRunState analyzing() { return TaskRunState(Analyzing{}); }
    static TaskRunState analyzed(TaskAnalysis analysis) { return TaskRunState(Analyzed{std::move(analysis)}); }
    static TaskRunState running(double progress, std::optional<QString> message = std::nullopt)
    {
        return TaskRunState(Running{progress, std::move(message)});
    }
    static TaskRunState completed(TaskResult result) { return TaskRunState(Completed{std::move(result)}); }
    static TaskRunState failed(QString message) { return TaskRunState(Failed{std::move(message)}); }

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
    Value m_value;
};

} // namespace quillar
