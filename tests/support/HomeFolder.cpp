/*
 * Deletes every entry of the home folder, hidden ones included, except .config and .local, and
 * then removes the Trash folder under .local/share as well.
 */
#include "support/HomeFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

using namespace Qt::StringLiterals;

namespace quillar::test {

void clearHomeFolder(const QString& home)
{
    const QFileInfoList entries =
        QDir(home).entryInfoList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
    for (const QFileInfo& entry : entries) {
        if (entry.fileName() == u".config" || entry.fileName() == u".local")
            continue;
        // A link to a folder is removed as a link, so whatever it points at stays untouched.
        if (entry.isDir() && !entry.isSymLink())
            QDir(entry.filePath()).removeRecursively();
        else
            QFile::remove(entry.filePath());
    }
    QDir(home + u"/.local/share/Trash"_s).removeRecursively();
}

} // namespace quillar::test
