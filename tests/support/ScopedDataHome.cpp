/*
 * Saves XDG_DATA_HOME and whether it was set at all, creates the folder (or the target and a link
 * to it) and points the variable at it. The destructor either restores the saved bytes or unsets
 * the variable.
 */
#include "support/ScopedDataHome.h"

#include <cstdlib>

#include <QDir>
#include <QFile>

#include "support/FileTree.h"

using namespace Qt::StringLiterals;

namespace quillar::test {

ScopedDataHome::ScopedDataHome(const QString& folder, const QString& linkTarget)
    : m_previous(qgetenv("XDG_DATA_HOME")), m_wasSet(qEnvironmentVariableIsSet("XDG_DATA_HOME"))
{
    if (linkTarget.isEmpty()) {
        makeFolder(folder);
    } else {
        makeFolder(linkTarget);
        makeSymlink(linkTarget, folder);
    }
    ::setenv("XDG_DATA_HOME", QFile::encodeName(folder).constData(), 1);
}

ScopedDataHome::~ScopedDataHome()
{
    // m_wasSet tells an unset variable apart from one set to an empty value, which qgetenv alone
    // cannot.
    if (m_wasSet)
        ::setenv("XDG_DATA_HOME", m_previous.constData(), 1);
    else
        ::unsetenv("XDG_DATA_HOME");
}

// Only the link case gives a target: home/linked becomes a link to home/code/share.
QList<DataHomeCase> dataHomeCases(const QString& home)
{
    return {
        {"default", home + u"/.local/share"_s, {}},
        {"visible", home + u"/Projects/Data"_s, {}},
        {"through a link", home + u"/linked"_s, home + u"/code/share"_s},
    };
}

} // namespace quillar::test
