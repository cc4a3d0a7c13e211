#pragma once

#include <csignal>
#include <functional>

#include <QStringList>
#include <QVariant>

namespace quillar {

class Defaults;

// Replaces the user's never-touch list ("excludedPaths") for one scope and always puts the stored
// value back: when the scope is left, by an exception too, and - since SIGINT, SIGTERM and SIGHUP are
// held back meanwhile - before such a signal is let through to end the process as it would have.
// One override at a time per process.
class NeverTouchOverride {
public:
    // onHeldSignal runs after the list is restored, just before a held signal is raised again.
    NeverTouchOverride(Defaults& defaults, const QStringList& replacement, std::function<void()> onHeldSignal = {});
    ~NeverTouchOverride();
    NeverTouchOverride(const NeverTouchOverride&) = delete;
    NeverTouchOverride& operator=(const NeverTouchOverride&) = delete;

    // Puts the previous value back now (nothing happens on a second call): the stored list as it was,
    // or an empty list when none was stored.
    void restore();

    static const QString& key();

private:
    Defaults& m_defaults;
    QVariant m_previous;
    std::function<void()> m_onHeldSignal;
    struct sigaction m_oldActions[3];
    bool m_restored = false;
};

} // namespace quillar
