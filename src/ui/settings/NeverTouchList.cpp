/*
 * Pure list operations behind the never-touch card: each takes the current list and returns the
 * new one without changing its input, so the caller decides whether to store the result. Typed
 * text is trimmed and checked for a home or absolute form, chosen folders are rewritten relative
 * to the home folder, and removal drops every equal entry.
 */
#include "ui/settings/NeverTouchList.h"

#include <QObject>

namespace quillar::NeverTouchList {

namespace {

bool isBlank(QChar c)
{
    return c == u' ' || c == u'\t';
}

// Trims spaces and tabs only: a line break is part of what was typed.
QString trimmed(const QString& text)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && isBlank(text.at(first)))
        ++first;
    while (last > first && isBlank(text.at(last - 1)))
        --last;
    return text.mid(first, last - first);
}

} // namespace

Addition add(const QStringList& paths, const QString& typed)
{
    const QString entry = trimmed(typed);
    if (entry.isEmpty() || paths.contains(entry))
        return {Addition::Outcome::Ignored, paths, {}};
    // "~" and "~/x" pass; "~bob/x" passes neither test and has no leading slash, so it is refused.
    const bool homeForm = entry == u"~" || entry.startsWith(u"~/");
    if (!homeForm && !entry.startsWith(u'/')) {
        return {Addition::Outcome::Refused, paths, QObject::tr("Enter a full path that starts with / or ~/.")};
    }
    QStringList added = paths;
    added.append(entry);
    return {Addition::Outcome::Added, added, {}};
}

QStringList addChosen(QStringList paths, const QStringList& folders, const QString& home)
{
    for (const QString& folder : folders) {
        QString entry = folder;
        if (folder == home)
            entry = QStringLiteral("~");
        else if (folder.startsWith(home + u'/'))
            entry = u'~' + folder.mid(home.size());
        if (!paths.contains(entry))
            paths.append(entry);
    }
    return paths;
}

QStringList remove(QStringList paths, const QString& entry)
{
    paths.removeAll(entry);
    return paths;
}

} // namespace quillar::NeverTouchList
