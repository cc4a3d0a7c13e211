#include "selftest/NeverTouchOverride.h"

#include <array>

#include "platform/Defaults.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

constexpr std::array<int, 3> kHeldSignals = {SIGINT, SIGTERM, SIGHUP};

volatile std::sig_atomic_t g_heldSignal = 0;

void holdSignal(int signal)
{
    if (g_heldSignal == 0)
        g_heldSignal = signal;
}

} // namespace

const QString& NeverTouchOverride::key()
{
    static const QString name = u"excludedPaths"_s;
    return name;
}

NeverTouchOverride::NeverTouchOverride(Defaults& defaults, const QStringList& replacement,
                                       std::function<void()> onHeldSignal)
    : m_defaults(defaults), m_onHeldSignal(std::move(onHeldSignal))
{
    g_heldSignal = 0;
    struct sigaction hold {};
    hold.sa_handler = holdSignal;
    sigemptyset(&hold.sa_mask);
    hold.sa_flags = SA_RESTART;
    // The handlers go in before the list is replaced, so no moment exists where a signal could end
    // the process with the replacement still stored.
    for (size_t i = 0; i < kHeldSignals.size(); ++i)
        ::sigaction(kHeldSignals[i], &hold, &m_oldActions[i]);
    m_previous = m_defaults.value(key());
    m_defaults.setValue(key(), replacement);
}

NeverTouchOverride::~NeverTouchOverride()
{
    restore();
}

void NeverTouchOverride::restore()
{
    if (m_restored)
        return;
    m_restored = true;
    m_defaults.setValue(key(), m_previous.isValid() ? m_previous : QVariant(QStringList()));
    for (size_t i = 0; i < kHeldSignals.size(); ++i)
        ::sigaction(kHeldSignals[i], &m_oldActions[i], nullptr);
    const int held = g_heldSignal;
    g_heldSignal = 0;
    if (held != 0) {
        if (m_onHeldSignal)
            m_onHeldSignal();
        ::raise(held);
    }
}

} // namespace quillar
