#pragma once

#include <memory>
#include <type_traits>
#include <utility>
#include <variant>

#include <QList>
#include <QString>
#include <QStringList>

#include "core/shell/ShellResult.h"

namespace quillar {

// The application's one gateway to root: registers the helper daemon, sends it commands and removals,
// and falls back to an administrator prompt when the helper cannot be used. Every operation blocks and
// is meant for worker threads; none throws (failures are result values).
class PrivilegeBroker {
public:
    // An executable path and its arguments.
    using Command = std::pair<QString, QStringList>;

    // Whether the helper daemon can be used, with the text shown for it.
    class HelperStatus {
    public:
        struct Unavailable {
            QString reason;
            bool operator==(const Unavailable&) const = default;
        };
        struct NotRegistered {
            bool operator==(const NotRegistered&) const = default;
        };
        struct RequiresApproval {
            bool operator==(const RequiresApproval&) const = default;
        };
        struct Enabled {
            bool operator==(const Enabled&) const = default;
        };
        using Value = std::variant<Unavailable, NotRegistered, RequiresApproval, Enabled>;

        HelperStatus(Value value) : m_value(std::move(value)) {}
        // One case, built in place.
        template <typename Case, typename = std::enable_if_t<
                                     std::is_same_v<Case, Unavailable> || std::is_same_v<Case, NotRegistered> ||
                                     std::is_same_v<Case, RequiresApproval> || std::is_same_v<Case, Enabled>>>
        HelperStatus(Case value) : m_value(std::in_place_type<Case>, std::move(value))
        {
        }
        static HelperStatus unavailable(QString reason) { return HelperStatus(Unavailable{std::move(reason)}); }
        static HelperStatus notRegistered() { return HelperStatus(NotRegistered{}); }
        static HelperStatus requiresApproval() { return HelperStatus(RequiresApproval{}); }
        static HelperStatus enabled() { return HelperStatus(Enabled{}); }

        template <typename Case>
        bool is() const
        {
            return std::holds_alternative<Case>(m_value);
        }
        const Value& value() const { return m_value; }

        // "Unavailable: <reason>", "Not installed", "Waiting for approval in System Settings",
        // "Installed and approved".
        QString label() const;

        bool operator==(const HelperStatus&) const = default;

    private:
        Value m_value;
    };

    // What a privileged removal did.
    struct RemovalResult {
        qint64 removed = 0;
        qint64 freed = 0;
        QStringList errors;
        bool operator==(const RemovalResult&) const = default;
    };

    virtual ~PrivilegeBroker() = default;

    virtual HelperStatus status() = 0;
    virtual HelperStatus registerHelper() = 0;
    virtual void unregisterHelper() = 0;

    // Runs the commands in order as root, `timeout` seconds each; one result per command attempted.
    // Checks the calling task's cancellation between commands.
    virtual QList<ShellResult> runBatch(const QList<Command>& commands, double timeout) = 0;
    // One command: the last result of a batch of one, or the "no command" result.
    ShellResult run(const QString& executable, const QStringList& arguments, double timeout);
    // Deletes the paths as root after checking each against the removal rules.
    virtual RemovalResult remove(const QStringList& paths) = 0;

    static std::shared_ptr<PrivilegeBroker> shared();
    static void setShared(std::shared_ptr<PrivilegeBroker> instance);
};

} // namespace quillar
