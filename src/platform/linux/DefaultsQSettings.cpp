#include "platform/linux/DefaultsQSettings.h"

#include <QStandardPaths>

using namespace Qt::StringLiterals;

namespace quillar {

DefaultsQSettings::DefaultsQSettings(const QString& filePath) : m_settings(filePath, QSettings::IniFormat) {}

QString DefaultsQSettings::defaultFilePath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + u"/corvastell/Quillar.conf"_s;
}

QVariant DefaultsQSettings::value(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    m_settings.sync(); // nothing of ours is pending (writes sync at once): this only re-reads a changed file
    const QVariant stored = m_settings.value(key);
    return stored.isValid() ? stored : m_registered.value(key);
}

void DefaultsQSettings::setValue(const QString& key, const QVariant& value)
{
    std::lock_guard lock(m_mutex);
    m_settings.setValue(key, value);
    m_settings.sync();
}

void DefaultsQSettings::remove(const QString& key)
{
    std::lock_guard lock(m_mutex);
    m_settings.remove(key);
    m_settings.sync();
}

void DefaultsQSettings::registerDefaults(const QVariantMap& values)
{
    std::lock_guard lock(m_mutex);
    for (auto it = values.cbegin(); it != values.cend(); ++it)
        m_registered.insert(it.key(), it.value());
}

} // namespace quillar
