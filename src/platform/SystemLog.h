#pragma once

#include <memory>

#include <QString>

#include "platform/Shared.h"

namespace quillar {

// The system log of a daemon: one line per event, at info or error level, under the daemon's own
// identifier. Thread-safe.
class SystemLog : public PlatformRole<SystemLog> {
public:
    enum class Level {
        Info,
        Error,
    };

    virtual ~SystemLog() = default;
    virtual void write(Level level, const QString& line) = 0;

    void info(const QString& line) { write(Level::Info, line); }
    void error(const QString& line) { write(Level::Error, line); }

    // The helper's log (identifier io.corvastell.quillar.helper).
    static std::shared_ptr<SystemLog> makeDefault();
};

} // namespace quillar
