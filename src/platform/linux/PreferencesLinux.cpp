#include "platform/linux/PreferencesLinux.h"

#include "platform/PathUtil.h"
#include "platform/PlistReader.h"
#include "platform/SystemRoot.h"

using namespace Qt::StringLiterals;

namespace quillar {

PreferencesLinux::PreferencesLinux(QString userFolder, QString anyUserFolder)
    : m_userFolder(std::move(userFolder)), m_anyUserFolder(std::move(anyUserFolder))
{}

PreferencesLinux::PreferencesLinux()
    : PreferencesLinux(PathUtil::home() + u"/Library/Preferences"_s, SystemRoot::physical(u"/Library/Preferences"_s))
{}

QString PreferencesLinux::fileName(const QString& domain)
{
    if (domain == kGlobalDomain)
        return u".GlobalPreferences.plist"_s;
    // A domain names one file in the folder, never a path out of it.
    if (domain.isEmpty() || domain.startsWith(u'.') || domain.contains(u'/') || domain.contains(QChar(0)))
        return {};
    return domain + u".plist"_s;
}

std::optional<QVariant> PreferencesLinux::valueIn(const QString& folder, const QString& domain,
                                                  const QString& key) const
{
    const QString name = fileName(domain);
    if (name.isEmpty())
        return std::nullopt;
    const std::optional<QVariantMap> values = PlistReader::dictionaryAtPhysicalPath(folder + u'/' + name);
    if (!values)
        return std::nullopt;
    const auto found = values->constFind(key);
    if (found == values->cend())
        return std::nullopt;
    return *found;
}

std::optional<QVariant> PreferencesLinux::value(const QString& domain, const QString& key) const
{
    const bool global = domain == kGlobalDomain;
    for (const QString& folder : {m_userFolder, m_anyUserFolder}) {
        if (auto own = valueIn(folder, domain, key))
            return own;
        if (global)
            continue;
        if (auto shared = valueIn(folder, kGlobalDomain.toString(), key))
            return shared;
    }
    return std::nullopt;
}

} // namespace quillar
