// Until the helper client is part of the build, root work reports the helper as unavailable.

#include "core/privilege/PrivilegeBroker.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// The default broker: every operation fails at once without touching the system. status and
// registerHelper report Unavailable with one fixed reason. runBatch ignores its time-out and
// returns one result per command, with exit code -2 and "helper unavailable". remove deletes
// nothing and records one error per path.
class UnavailableBroker final : public PrivilegeBroker {
public:
    HelperStatus status() override { return HelperStatus::unavailable(reason()); }
    HelperStatus registerHelper() override { return status(); }
    void unregisterHelper() override {}
    QList<ShellResult> runBatch(const QList<Command>& commands, double) override
    {
        QList<ShellResult> results;
        // One failing result per command keeps the results the same length as the commands.
        for (qsizetype i = 0; i < commands.size(); ++i) {
            ShellResult r;
            r.stderr = u"helper unavailable"_s;
            r.exitCode = -2;
            results.append(r);
        }
        return results;
    }
    RemovalResult remove(const QStringList& paths) override
    {
        RemovalResult r;
        for (const QString& path : paths)
            r.errors.append(path + u": "_s + reason());
        return r;
    }

private:
    static QString reason() { return u"privileged operations are not available in this build"_s; }
};

} // namespace

std::shared_ptr<PrivilegeBroker> makeDefaultPrivilegeBroker()
{
    return std::make_shared<UnavailableBroker>();
}

} // namespace quillar
