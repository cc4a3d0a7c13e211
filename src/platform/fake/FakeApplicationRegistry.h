/*
 * Answers isInstalled from a set of lower-cased identifiers, which setInstalled replaces whole.
 * Every question is appended to a list that asked() copies out. One mutex guards both, so calls
 * from several threads are all recorded.
 */
#pragma once

#include <mutex>

#include <QSet>
#include <QStringList>

#include "platform/ApplicationRegistry.h"

namespace quillar {

// Knows exactly the identifiers it was given (compared without letter case) and records every question.
class FakeApplicationRegistry final : public ApplicationRegistry {
public:
    explicit FakeApplicationRegistry(const QStringList& installed = {}) { setInstalled(installed); }

    bool isInstalled(const QString& bundleIdentifier) const override
    {
        std::lock_guard lock(m_mutex);
        // Recorded with the letter case it was asked in, for example Com.Example, though the
        // lookup lowers it.
        m_asked.append(bundleIdentifier);
        return m_installed.contains(bundleIdentifier.toLower());
    }
    void setInstalled(const QStringList& installed)
    {
        std::lock_guard lock(m_mutex);
        m_installed.clear();
        for (const QString& id : installed)
            m_installed.insert(id.toLower());
    }
    QStringList asked() const
    {
        std::lock_guard lock(m_mutex);
        return m_asked;
    }

private:
    mutable std::mutex m_mutex;
    QSet<QString> m_installed;
    mutable QStringList m_asked;
};

} // namespace quillar
