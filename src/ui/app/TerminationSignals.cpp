#include "ui/app/TerminationSignals.h"

#include <array>
#include <cerrno>
#include <csignal>

#include <fcntl.h>
#include <unistd.h>

#include <QList>
#include <QPointer>
#include <QSocketNotifier>

namespace quillar {

namespace {

constexpr std::array<int, 3> kSignals{SIGTERM, SIGINT, SIGHUP};

// Made once and kept open for the whole process: a handler may run at any moment, on any thread.
int s_readEnd = -1;
int s_writeEnd = -1;
bool s_installed = false;
std::array<struct sigaction, kSignals.size()> s_previous{};

extern "C" void noteSignal(int number)
{
    // Only async-signal-safe calls here. The write end does not block: with the pipe full, plenty of
    // signals are already waiting to be read, and this one changes nothing.
    const int savedErrno = errno;
    const unsigned char byte = static_cast<unsigned char>(number);
    [[maybe_unused]] const ssize_t written = ::write(s_writeEnd, &byte, 1);
    errno = savedErrno;
}

} // namespace

bool TerminationSignals::install()
{
    if (s_installed)
        return true;
    if (s_readEnd < 0) {
        int ends[2];
        if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
            return false;
        s_readEnd = ends[0];
        s_writeEnd = ends[1];
    }
    // A pipe, not a signalfd: a signalfd needs the signals blocked, and a blocked mask is inherited by every
    // program the application starts, which would then ignore the same signals.
    struct sigaction caught = {};
    caught.sa_handler = noteSignal;
    sigemptyset(&caught.sa_mask);
    caught.sa_flags = SA_RESTART;
    for (std::size_t i = 0; i < kSignals.size(); ++i) {
        ::sigaction(kSignals[i], nullptr, &s_previous[i]);
        if (s_previous[i].sa_handler != SIG_IGN)
            ::sigaction(kSignals[i], &caught, nullptr);
    }
    s_installed = true;
    return true;
}

void TerminationSignals::restore()
{
    if (!s_installed)
        return;
    for (std::size_t i = 0; i < kSignals.size(); ++i)
        ::sigaction(kSignals[i], &s_previous[i], nullptr);
    s_installed = false;
}

TerminationSignals::TerminationSignals(QObject* parent) : QObject(parent)
{
    if (s_readEnd < 0)
        return;
    m_notifier = new QSocketNotifier(s_readEnd, QSocketNotifier::Read, this);
    connect(m_notifier, &QSocketNotifier::activated, this, &TerminationSignals::readPending);
}

TerminationSignals::~TerminationSignals() = default;

void TerminationSignals::readPending()
{
    std::array<unsigned char, 64> bytes{};
    QList<int> caught;
    for (;;) {
        const ssize_t n = ::read(s_readEnd, bytes.data(), bytes.size());
        if (n > 0) {
            for (ssize_t i = 0; i < n; ++i)
                caught.append(bytes[std::size_t(i)]);
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        break; // EAGAIN: all read
    }
    // Read whole first: a receiver may end the event loop, and the pipe is then empty for whoever comes next.
    const QPointer<TerminationSignals> self(this);
    for (const int number : std::as_const(caught)) {
        if (!self)
            return;
        emit received(number);
    }
}

} // namespace quillar
