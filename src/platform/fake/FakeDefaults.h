#pragma once

#include <mutex>

#include "platform/Defaults.h"

namespace quillar {

// In-memory defaults; `stored()` shows exactly what was written, without the registration domain.
// setReadFailure() stands for a file that cannot be read: stored values read as absent and nothing is
// written until it is cleared. setWriteFailure() stands for a file that can be read but not written
// (a full disk, a read-only folder): every write is refused with that reason and changes nothing.
// setDamage() stands for a file that read in part; its `missing` is worked out from the required keys
// that are not stored, as the file store does.
class FakeDefaults final : public Defaults {
public:
    QVariant value(const QString& key) const override
    {
        std::lock_guard lock(m_mutex);
        return m_stored.contains(key) && !m_readFailure ? m_stored.value(key) : m_registered.value(key);
    }
    WriteOutcome setValue(const QString& key, const QVariant& value) override
    {
        std::lock_guard lock(m_mutex);
        if (const auto refused = refusal())
            return {refused};
        m_stored.insert(key, value);
        return {};
    }
    WriteOutcome remove(const QString& key) override
    {
        std::lock_guard lock(m_mutex);
        if (const auto refused = refusal())
            return {refused};
        m_stored.remove(key);
        return {};
    }
    WriteOutcome edit(const QString& key, const Edit& change) override
    {
        std::lock_guard lock(m_mutex);
        if (const auto refused = refusal())
            return {refused};
        if (const std::optional<QVariant> value = change(readingNow()))
            m_stored.insert(key, *value);
        return {};
    }
    Reading reading(const QStringList& = {}) const override
    {
        std::lock_guard lock(m_mutex);
        return readingNow();
    }
    void registerDefaults(const QVariantMap& values) override
    {
        std::lock_guard lock(m_mutex);
        for (auto it = values.cbegin(); it != values.cend(); ++it)
            m_registered.insert(it.key(), it.value());
    }
    void requireKey(const QString& key) override
    {
        std::lock_guard lock(m_mutex);
        if (!m_required.contains(key))
            m_required.append(key);
    }
    std::optional<ReadFailure> readFailure() const override
    {
        std::lock_guard lock(m_mutex);
        return m_readFailure;
    }
    std::optional<Damage> damage() const override
    {
        std::lock_guard lock(m_mutex);
        return damageNow();
    }
    // The write failure set here stands for one a look at the file shows (a read-only file).
    std::optional<QString> writeRefusal() const override
    {
        std::lock_guard lock(m_mutex);
        return refusal();
    }
    QString location() const override
    {
        std::lock_guard lock(m_mutex);
        return m_location;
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
    void setWriteFailure(std::optional<QString> reason)
    {
        std::lock_guard lock(m_mutex);
        m_writeFailure = std::move(reason);
    }
    // A damaged file at `path`, copied to `keptAs`, holding what is stored now.
    void setDamage(const QString& path, const QString& keptAs)
    {
        std::lock_guard lock(m_mutex);
        m_damage = Damage{path, keptAs, {}};
        m_location = path;
    }
    void setLocation(const QString& path)
    {
        std::lock_guard lock(m_mutex);
        m_location = path;
    }

private:
    std::optional<Damage> damageNow() const
    {
        if (!m_damage || m_readFailure)
            return std::nullopt;
        Damage damage = *m_damage;
        for (const QString& key : m_required) {
            if (!m_stored.contains(key))
                damage.missing.append(key);
        }
        return damage;
    }
    Reading readingNow() const
    {
        return {m_readFailure ? QVariantMap() : m_stored, m_registered, m_readFailure, damageNow(), m_location};
    }
    std::optional<QString> refusal() const
    {
        if (m_readFailure)
            return m_readFailure->reason;
        return m_writeFailure;
    }

    mutable std::mutex m_mutex;
    QVariantMap m_stored;
    QVariantMap m_registered;
    QStringList m_required;
    std::optional<ReadFailure> m_readFailure;
    std::optional<QString> m_writeFailure;
    std::optional<Damage> m_damage;
    QString m_location;
};

} // namespace quillar
