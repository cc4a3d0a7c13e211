/*
 * Writes log lines to syslog under the stored identifier, opening the connection on construction
 * and closing it on destruction; errors go out as LOG_ERR, all else as LOG_INFO.
 */
#include "platform/linux/SystemLogLinux.h"

#include <syslog.h>

namespace quillar {

SystemLogLinux::SystemLogLinux(QByteArray identifier) : m_identifier(std::move(identifier))
{
    ::openlog(m_identifier.constData(), LOG_PID | LOG_NDELAY, LOG_DAEMON);
}

SystemLogLinux::~SystemLogLinux()
{
    ::closelog();
}

void SystemLogLinux::write(Level level, const QString& line)
{
    // The line is data, never a format.
    ::syslog(level == Level::Error ? LOG_ERR : LOG_INFO, "%s", line.toUtf8().constData());
}

} // namespace quillar
