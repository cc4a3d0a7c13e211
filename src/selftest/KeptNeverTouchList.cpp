#include "selftest/KeptNeverTouchList.h"

#include <chrono>
#include <optional>

#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QStringList>
#include <QVariant>

#include "platform/Defaults.h"
#include "platform/UserFile.h"

using namespace Qt::StringLiterals;

namespace quillar::KeptNeverTouchList {

namespace {

const QString kKey = u"excludedPaths"_s;

// A kept list is the list of a settings file, which is read within 1 MiB.
constexpr qint64 kMaxBytes = qint64(1) << 20;

// The kept value: a text (as the INI store keeps a list of one), a list of texts, or null for nothing
// stored (an invalid QVariant). Nothing when the file holds anything else, the key left out included.
std::optional<QVariant> keptValue(const QByteArray& text)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(text, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        return std::nullopt;
    const QJsonValue value = document.object().value(kKey);
    if (value.isString())
        return QVariant(value.toString());
    if (value.isArray()) {
        QStringList texts;
        for (const QJsonValue& item : value.toArray()) {
            if (!item.isString())
                return std::nullopt;
            texts.append(item.toString());
        }
        return QVariant(texts);
    }
    if (value.isNull())
        return QVariant();
    return std::nullopt;
}

} // namespace

QString path(const Defaults& defaults)
{
    const QString location = defaults.location();
    return location.isEmpty() ? QString() : location + u".never-touch-kept"_s;
}

void restore(Defaults& defaults)
{
    const QString kept = path(defaults);
    // Nearly every start: nothing there. Looked at first, so that the lock below never makes a file.
    if (kept.isEmpty() || !UserFile::identityOf(kept))
        return;
    // The test that kept it held this lock for as long as its list was in place.
    const UserFile::Lock lock(kept, std::chrono::milliseconds(0));
    if (!lock.isHeld())
        return;
    const UserFile::Reading reading = UserFile::read(kept, kMaxBytes);
    if (!reading.isRead())
        return;
    // An empty file holds no list (a kept list was written whole before it got this name): only the lock
    // above can have made it, when the file went meanwhile.
    const std::optional<QVariant> value = keptValue(reading.bytes);
    const auto putBack = [&defaults](const QVariant& list) {
        return list.isValid() ? defaults.setValue(kKey, list) : defaults.remove(kKey);
    };
    if (reading.bytes.isEmpty() || (value && putBack(*value)))
        UserFile::remove(kept);
}

} // namespace quillar::KeptNeverTouchList
