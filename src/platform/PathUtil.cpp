/*
 * Converts paths between a form with a leading "~" and the full home path, built on one home
 * folder read once from $HOME, or Qt's home path when that is empty, and trimmed of trailing
 * slashes.
 */
#include "platform/PathUtil.h"

#include <QDir>

#include "platform/VisibleText.h"

using namespace Qt::StringLiterals;

namespace quillar::PathUtil {

QString home()
{
    static const QString value = [] {
        QString h = qEnvironmentVariable("HOME");
        if (h.isEmpty())
            h = QDir::homePath();
        // Trailing slashes go so that abbreviate()'s prefix test matches "/home/me/x" for a home
        // of "/home/me/"; a home of "/" keeps its one slash.
        while (h.size() > 1 && h.endsWith(u'/'))
            h.chop(1);
        return h;
    }();
    return value;
}

QString expand(const QString& path)
{
    if (path == u"~")
        return home();
    if (path.startsWith(u"~/"))
        return home() + path.mid(1);
    return path;
}

QString abbreviate(const QString& path)
{
    const QString h = home();
    if (h.isEmpty() || h == u"/")
        return VisibleText::of(path);
    if (path == h)
        return u"~"_s;
    if (path.startsWith(h) && path.size() > h.size() && path[h.size()] == u'/')
        return u'~' + VisibleText::of(QStringView(path).mid(h.size()));
    return VisibleText::of(path);
}

} // namespace quillar::PathUtil
