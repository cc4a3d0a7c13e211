#pragma once

#include <csignal>
#include <functional>
#include <optional>

#include <QStringList>
#include <QVariant>

namespace quillar {

class Defaults;

// Replaces the user's never-touch list ("excludedPaths") for one scope and always puts the stored
// value back: when the scope is left, by an exception too, and - since SIGINT, SIGTERM and SIGHUP are
// held back meanwhile - before such a signal is let through to end the process as it would have.
// Before the list is replaced it is kept in a file beside the settings (written whole, or not at all),
// locked for as long as the replacement lasts: a process killed outright leaves that file, and the
// next start of the application writes the list back from it (restoreKept). One override at a time.
class NeverTouchOverride {
public:
    // onHeldSignal runs after the list is restored, just before a held signal is raised again.
    NeverTouchOverride(Defaults& defaults, const QStringList& replacement, std::function<void()> onHeldSignal = {});
    ~NeverTouchOverride();
    NeverTouchOverride(const NeverTouchOverride&) = delete;
    NeverTouchOverride& operator=(const NeverTouchOverride&) = delete;

    // Why the list was not replaced (nothing was changed then); nothing when it was.
    const std::optional<QString>& failure() const { return m_failure; }

    // Puts the previous value back now (nothing happens on a second call): the stored list as it was,
    // or an empty list when none was stored.
    void restore();

    static const QString& key();
    // Where the user's list is kept while it is replaced: beside the defaults' file. Empty for defaults
    // kept in memory, which end with their process.
    static QString keptFilePath(const Defaults& defaults);
    // Writes back a list that an override kept aside and could not put back (its process was killed),
    // then removes the file. A file still locked by a running override is left alone, and so is one
    // whose list could not be written back, for the next start.
    static void restoreKept(Defaults& defaults);

private:
    bool keepAside(const QString& path);
    void releaseKept();

    Defaults& m_defaults;
    QVariant m_previous;
    std::function<void()> m_onHeldSignal;
    struct sigaction m_oldActions[3];
    std::optional<QString> m_failure;
    QString m_keptPath;
    int m_keptFd = -1; // holds the kept file's lock while the replacement lasts
    bool m_replaced = false;
    bool m_restored = false;
};

} // namespace quillar
