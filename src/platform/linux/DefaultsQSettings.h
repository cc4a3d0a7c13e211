#pragma once

#include <mutex>

#include <QSettings>

#include "platform/Defaults.h"

namespace quillar {

// User defaults in an INI file under the XDG config folder (~/.config/corvastell/Quillar.conf).
// QSettings stores every scalar as text, so readers convert; one mutex serialises access.
class DefaultsQSettings final : public Defaults {
public:
    explicit DefaultsQSettings(const QString& filePath);

    QVariant value(const QString& key) const override;
    void setValue(const QString& key, const QVariant& value) override;
    void remove(const QString& key) override;
    void registerDefaults(const QVariantMap& values) override;

    static QString defaultFilePath();

private:
    mutable std::mutex m_mutex;
    QSettings m_settings;
    QVariantMap m_registered;
};

} // namespace quillar
