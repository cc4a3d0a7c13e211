#pragma once

#include <QByteArray>

#include "platform/SystemLog.h"

namespace quillar {

// syslog(3) under the given identifier, daemon facility; journald picks the lines up.
class SystemLogLinux final : public SystemLog {
public:
    explicit SystemLogLinux(QByteArray identifier);
    ~SystemLogLinux() override;
    void write(Level level, const QString& line) override;

private:
    QByteArray m_identifier; // openlog keeps the pointer
};

} // namespace quillar
