#include "selftest/KeptNeverTouchList.h"

#include <cerrno>
#include <chrono>
#include <optional>

#include <unistd.h>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonValue>
#include <QRegularExpression>
#include <QStringList>
#include <QVariant>

#include "platform/Defaults.h"
#include "platform/FileAside.h"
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

// The list as the store keeps it: a text is a list of one, and nothing stored is no list.
QStringList listOf(const QVariant& value)
{
    if (!value.isValid())
        return {};
    if (value.typeId() == QMetaType::QString)
        return {value.toString()};
    return value.toStringList();
}

// The list the engine test stored in place of the user's for the length of one deletion: one folder, "kept",
// in the test's workspace ("<temporary folder>/quillar-selftest-XXXXXX/quillar-selftest/kept").
bool isTestList(const QStringList& list)
{
    static const QRegularExpression testFolder(u"/quillar-selftest-[^/]+/quillar-selftest/kept$"_s);
    return list.size() == 1 && testFolder.match(list.first()).hasMatch();
}

} // namespace

QString path(const Defaults& defaults)
{
    const QString location = defaults.location();
    return location.isEmpty() ? QString() : location + u".never-touch-kept"_s;
}

std::optional<QString> restore(Defaults& defaults)
{
    const QString kept = path(defaults);
    // Nearly every start: nothing there. Looked at first, so that the lock below never makes a file.
    if (kept.isEmpty() || !UserFile::identityOf(kept))
        return std::nullopt;
    // The test that kept it held this lock for as long as its list was in place.
    const UserFile::Lock lock(kept, std::chrono::milliseconds(0));
    if (!lock.isHeld())
        return std::nullopt;
    const UserFile::Reading reading = UserFile::read(kept, kMaxBytes);
    if (!reading.isRead())
        return std::nullopt;
    // An empty file holds no list (a kept list was written whole before it got this name): only the lock
    // above can have made it, when the file went meanwhile.
    if (reading.bytes.isEmpty()) {
        UserFile::remove(kept);
        return std::nullopt;
    }
    const std::optional<QVariant> value = keptValue(reading.bytes);
    if (!value)
        return std::nullopt;

    // Decided on the list as the store holds it when the change is made, so that nothing saved meanwhile is
    // written over.
    enum class Stored { Unknown, TakenFrom, SavedSince };
    Stored stored = Stored::Unknown;
    const Defaults::WriteOutcome outcome = defaults.edit(kKey, [&](const Defaults::Reading& now) {
        stored = Stored::Unknown;
        if (now.failure || (now.damage && (now.damage->untrusted != Defaults::Untrusted::No ||
                                           now.damage->missing.contains(kKey))))
            return std::optional<QVariant>();
        const QStringList list = listOf(now.stored.value(kKey));
        if (list == listOf(*value)) {
            stored = Stored::TakenFrom;
            return std::optional<QVariant>(); // already back
        }
        if (!isTestList(list)) {
            stored = Stored::SavedSince;
            return std::optional<QVariant>();
        }
        stored = Stored::TakenFrom;
        // A kept null is written as a list that holds no value, which reads as none stored.
        return std::optional<QVariant>(*value);
    });
    if (!outcome || stored == Stored::Unknown)
        return std::nullopt;
    if (stored == Stored::TakenFrom) {
        UserFile::remove(kept);
        return std::nullopt;
    }
    const QString intro =
        u"A never-touch list that an interrupted engine test kept aside in %1 was not put back, as the list in "
        u"Quillar's settings file %2 was saved since and stays as it is."_s.arg(kept, defaults.location());
    if (const std::optional<QString> aside = FileAside::setAside(kept, u"not-restored"))
        return u"%1 The kept list is set aside as %2."_s.arg(intro, *aside);
    return u"%1 The kept list could not be set aside: %2."_s.arg(intro, UserFile::errorText(errno));
}

} // namespace quillar::KeptNeverTouchList
