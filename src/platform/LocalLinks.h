#pragma once

// Following a link without waiting on a disk that may not answer: every probe that looks at what a link
// leads to (the security checks, the cleaner's age probe, the dashboard's measurements, the package test)
// does so only when the mount table says it lies on a local disk, and otherwise judges the link itself.

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

namespace quillar::LocalLinks {

// Where a path in a folder the check looks at leads, its links followed.
struct Reach {
    QByteArray path;       // physical: no link in it; empty when not reached
    struct stat status {}; // of what it leads to, when reached
    int error = 0;         // why it was not reached, when it was not and notChecked is empty
    QString notChecked;    // why it was not followed: the disk it leads onto may not answer

    bool reached() const { return !path.isEmpty(); }
};

// Follows the path `relative` below the physical folder `base` (a folder the check looks at), as the
// kernel would, but one name at a time: the names up to the first link lie in that folder and are looked
// at. From the first link on, every path is first found in the mount table, and is looked at only when it
// lies on a local disk, or on the disk of the folder holding that link (which the check looks at anyway);
// a link onto a network, FUSE or automounted disk is not followed further, and notChecked says why. A
// path reached is physical, so ".." in a link takes its folder off by name.
Reach follow(const QByteArray& base, const QString& relative);

// The home folder as a physical path; empty when it cannot be found.
QByteArray physicalHome();

// Where a path below the home folder, "~/" and all, leads.
Reach followInHome(const QByteArray& home, const QString& tildePath);

// Where an absolute path leads, followed from "/" as follow() does; a relative path is not reached.
Reach followPath(const QString& path);

// followPath(), and a path that is not followed onto a disk that may not answer is named, as `shown`, to
// the analysis's LeftOutDisks.
Reach followPathNamingLeftOut(const QString& path, const QString& shown);

} // namespace quillar::LocalLinks
