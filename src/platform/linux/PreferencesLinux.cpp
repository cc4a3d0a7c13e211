/*
 * Looks up a preference value by domain and key in property-list files kept in two folders, the
 * user's and the one for every user. lookup tries the folders in that order. In each folder it
 * asks lookupIn for the domain's own file and then, unless the domain is the global one, for the
 * global file. fileName turns a domain into one file name and refuses anything that could reach
 * outside the folder. The first lookup that finds the key, or that cannot read its file, is the
 * answer.
 */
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

Preferences::Lookup PreferencesLinux::lookupIn(const QString& folder, const QString& domain, const QString& key) const
{
    const QString name = fileName(domain);
    if (name.isEmpty())
        return {};
    const QString path = folder + u'/' + name;
    const PlistReader::Reading file = PlistReader::readAtPhysicalPath(path);
    if (file.isAbsent())
        return {};
    // A file that is there but unreadable gives no value, and its reason names the path as the
    // user sees it (logical and abbreviated), not the physical path that was read.
    if (!file.isRead())
        return {.unreadable = PathUtil::abbreviate(SystemRoot::logical(path)) + u" cannot be read: "_s + file.reason};
    const auto found = file.dictionary.constFind(key);
    if (found == file.dictionary.cend())
        return {};
    return {.value = *found};
}

Preferences::Lookup PreferencesLinux::lookup(const QString& domain, const QString& key) const
{
    const bool global = domain == kGlobalDomain;
    // The first file in the order that holds the key, or cannot be read and so may hold it, answers.
    for (const QString& folder : {m_userFolder, m_anyUserFolder}) {
        if (Lookup own = lookupIn(folder, domain, key); own.value || !own.isKnown())
            return own;
        // The global domain has no second file to fall back to, so only its own file is asked in
        // each folder.
        if (global)
            continue;
        if (Lookup shared = lookupIn(folder, kGlobalDomain.toString(), key); shared.value || !shared.isKnown())
            return shared;
    }
    return {};
}

} // namespace quillar
