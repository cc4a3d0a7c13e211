#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

namespace quillar::test {

// Points $XDG_DATA_HOME, and with it the desktop's Trash (<data folder>/Trash), at another folder while
// the object lives; the folder is created, as a link to `linkTarget` when one is given. The previous
// value comes back when it goes.
class ScopedDataHome {
public:
    explicit ScopedDataHome(const QString& folder, const QString& linkTarget = {});
    ~ScopedDataHome();
    ScopedDataHome(const ScopedDataHome&) = delete;
    ScopedDataHome& operator=(const ScopedDataHome&) = delete;

private:
    QByteArray m_previous;
    bool m_wasSet = false;
};

// Where a home folder's data folder, and so the desktop's Trash, may lie for a walk of the home: where
// it is by default, in a visible folder the walk enters, and behind a link, which the walk never
// follows but meets where it leads.
struct DataHomeCase {
    const char* name;
    QString folder;
    QString linkTarget; // empty: not a link
};
QList<DataHomeCase> dataHomeCases(const QString& home);

} // namespace quillar::test
