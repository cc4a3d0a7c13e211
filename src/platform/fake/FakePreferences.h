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
    std::optional<QVariant> value(const QString& domain, const QString& key) const override
    {
        std::lock_guard lock(m_mutex);
        const auto found = m_values.constFind({domain, key});
        if (found == m_values.cend())
            return std::nullopt;
        return *found;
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
};

} // namespace quillar
