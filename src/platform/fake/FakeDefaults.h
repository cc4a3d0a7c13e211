#pragma once

#include <mutex>

#include "platform/Defaults.h"

namespace quillar {

// In-memory defaults; `stored()` shows exactly what was written, without the registration domain.
// setReadFailure() stands for a file that cannot be read: stored values read as absent and nothing is
// written until it is cleared.
class FakeDefaults final : public Defaults {
public:
    QVariant value(const QString& key) const override
    {
        std::lock_guard lock(m_mutex);
        return m_stored.contains(key) && !m_readFailure ? m_stored.value(key) : m_registered.value(key);
    }
    bool setValue(const QString& key, const QVariant& value) override
    {
        std::lock_guard lock(m_mutex);
        if (m_readFailure)
            return false;
        m_stored.insert(key, value);
        return true;
    }
    bool remove(const QString& key) override
    {
        std::lock_guard lock(m_mutex);
        if (m_readFailure)
            return false;
        m_stored.remove(key);
        return true;
    }
    void registerDefaults(const QVariantMap& values) override
    {
        std::lock_guard lock(m_mutex);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            m_registered.insert(it.key(), it.value());
    }
    std::optional<ReadFailure> readFailure() const override
    {
        std::lock_guard lock(m_mutex);
        return m_readFailure;
    }
    std::optional<SetAside> setAside() const override
    {
        std::lock_guard lock(m_mutex);
        return m_setAside;
    }
    QVariantMap stored() const
    {
        std::lock_guard lock(m_mutex);
        return m_stored;
    }
    void setReadFailure(std::optional<ReadFailure> failure)
    {
        std::lock_guard lock(m_mutex);
        m_readFailure = std::move(failure);
    }
    void setSetAside(std::optional<SetAside> aside)
    {
        std::lock_guard lock(m_mutex);
        m_setAside = std::move(aside);
    }

private:
    mutable std::mutex m_mutex;
    QVariantMap m_stored;
    QVariantMap m_registered;
    std::optional<ReadFailure> m_readFailure;
    std::optional<SetAside> m_setAside;
};

} // namespace quillar
