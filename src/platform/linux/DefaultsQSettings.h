#pragma once

#include <mutex>

#include <QSettings>

#include "platform/Defaults.h"

namespace quillar {

// User defaults in an INI file under the XDG config folder (~/.config/corvastell/Quillar.conf).
// QSettings stores every scalar as text, so readers convert; one mutex serialises access. Every read
// first picks up what another process of the user wrote to the file since (a second instance, a
// self-test run), as the platform's defaults are one store for all of the user's processes.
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
    mutable QSettings m_settings;
    QVariantMap m_registered;
};

} // namespace quillar
