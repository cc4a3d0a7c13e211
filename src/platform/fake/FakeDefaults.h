#pragma once

#include <mutex>

#include "platform/Defaults.h"

namespace quillar {

// In-memory defaults; `stored()` shows exactly what was written, without the registration domain.
class FakeDefaults final : public Defaults {
public:
    QVariant value(const QString& key) const override
    {
        std::lock_guard lock(m_mutex);
        return m_stored.contains(key) ? m_stored.value(key) : m_registered.value(key);
    }
    void setValue(const QString& key, const QVariant& value) override
    {
        std::lock_guard lock(m_mutex);
        m_stored.insert(key, value);
    }
    void remove(const QString& key) override
    {
        std::lock_guard lock(m_mutex);
        m_stored.remove(key);
    }
    void registerDefaults(const QVariantMap& values) override
    {
        std::lock_guard lock(m_mutex);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            m_registered.insert(it.key(), it.value());
    }
    QVariantMap stored() const
    {
        std::lock_guard lock(m_mutex);
        return m_stored;
    }

private:
    mutable std::mutex m_mutex;
    QVariantMap m_stored;
    QVariantMap m_registered;
};

} // namespace quillar
