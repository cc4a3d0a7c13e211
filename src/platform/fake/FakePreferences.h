#pragma once

#include <mutex>

#include <QMap>
#include <QPair>

#include "platform/Preferences.h"

namespace quillar {

// Preferences held in memory by (domain, key); no global-domain fallback, so a test sees exactly
// what it stored.
class FakePreferences final : public Preferences {
public:
    Lookup lookup(const QString& domain, const QString& key) const override
    {
        std::lock_guard lock(m_mutex);
        if (const auto why = m_unreadable.constFind(domain); why != m_unreadable.cend())
            return {.unreadable = *why};
        const auto found = m_values.constFind({domain, key});
        if (found == m_values.cend())
            return {};
        return {.value = *found};
    }
    // Every key of the domain is unknown, for this reason, until cleared with an empty one.
    void setUnreadable(const QString& domain, const QString& why)
    {
        std::lock_guard lock(m_mutex);
        if (why.isEmpty())
            m_unreadable.remove(domain);
        else
            m_unreadable.insert(domain, why);
    }
    void set(const QString& domain, const QString& key, const QVariant& value)
    {
        std::lock_guard lock(m_mutex);
        m_values.insert({domain, key}, value);
    }
    void remove(const QString& domain, const QString& key)
    {
        std::lock_guard lock(m_mutex);
        m_values.remove({domain, key});
    }

private:
    mutable std::mutex m_mutex;
    QMap<QPair<QString, QString>, QVariant> m_values;
    QMap<QString, QString> m_unreadable;
};

} // namespace quillar
