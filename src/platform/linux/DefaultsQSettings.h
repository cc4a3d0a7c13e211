#pragma once

#include <mutex>
#include <optional>

#include <QSettings>

#include "platform/Defaults.h"

namespace quillar {

// User defaults in an INI file under the XDG config folder (~/.config/corvastell/Quillar.conf).
// QSettings stores every scalar as text, so readers convert; one mutex serialises access. Every read
// first picks up what another process of the user wrote to the file since (a second instance, a
// self-test run), as the platform's defaults are one store for all of the user's processes.
// The file is looked at before every read and write: one that exists but cannot be read leaves the
// values unknown and is never written; one that does not parse is set aside before anything is written.
class DefaultsQSettings final : public Defaults {
public:
    explicit DefaultsQSettings(const QString& filePath);

    QVariant value(const QString& key) const override;
    bool setValue(const QString& key, const QVariant& value) override;
    bool remove(const QString& key) override;
    void registerDefaults(const QVariantMap& values) override;
    std::optional<ReadFailure> readFailure() const override;
    std::optional<SetAside> setAside() const override;
    QString location() const override { return m_path; }

    static QString defaultFilePath();

    // Whether the text holds bytes no settings file has: control characters other than tab, line feed
    // and carriage return, which QSettings writes escaped. Random or binary data always has some.
    static bool hasForeignBytes(const QByteArray& text);

private:
    void checkFile() const;
    bool checkFileOnce() const;
    bool syncWrite();

    const QString m_path;
    mutable std::mutex m_mutex;
    mutable std::optional<QSettings> m_settings;
    mutable std::optional<ReadFailure> m_readFailure;
    mutable std::optional<SetAside> m_setAside;
    QVariantMap m_registered;
};

} // namespace quillar
