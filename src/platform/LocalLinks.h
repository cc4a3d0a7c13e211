#pragma once

// Reaching a path without waiting on a disk that may not answer: every root of a walk, every probe and
// every link followed is first found in the mount table of the scan (Mounts::Table::current), one name at
// a time, and looked at only when it lies on a local disk. A path that is, or lies below, a network, FUSE
// or automounted disk is not touched at all: a dead server blocks even the status read of its top.

#include <cerrno>
#include <optional>

#include <sys/stat.h>

#include <QByteArray>
#include <QString>

#include "platform/Mounts.h"

namespace quillar::LocalLinks {

// Where a path in a folder the check looks at leads, its links followed.
struct Reach {
    QByteArray path;                      // physical: no link in it; empty when not reached
    struct stat status {};                // of what it leads to, when reached
    int error = 0;                        // why it was not reached, when it was not and notChecked is empty
    // Physical: where the way stopped for `error`: the folder that may not be entered (EACCES), else the
    // entry that could not be looked at or followed. Empty when reached, absent or not checked.
    QByteArray stoppedAt;
    QString notChecked;                   // why it was not followed: the disk it leads onto may not answer
    std::optional<Mounts::Point> farDisk; // that disk, when the mount table names it

    bool reached() const { return !path.isEmpty(); }
    // Seen not to be there: a name on the way does not exist (ENOENT) or is no folder (ENOTDIR), on a disk
    // that was looked at. Nothing else is absence: a folder that may not be entered, a loop of links, an
    // I/O error or a disk that may not answer may all hide what is asked for.
    bool isAbsent() const { return !reached() && notChecked.isEmpty() && (error == ENOENT || error == ENOTDIR); }
};

// Follows the path `relative` below the physical folder `base`, as the kernel would, but one name at a
// time: every path on the way, `base` included, is first found in the mount table and looked at only when
// it lies on a local disk; one on a network, FUSE or automounted disk is not looked at, and notChecked
// says why ("a network or FUSE disk (fuse.sshfs), which may not answer", or "a link to … on …" once a
// link was met). A path reached is physical, so ".." in a link takes its folder off by name.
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

// Where the item at an absolute path lies, as followPath() finds it but with a link at its end taken as
// the link itself: the check every root of a walk, every Trash folder and every item's parent goes
// through before anything there is touched. status is the item's own.
Reach locate(const QString& path);

// locate(), and a path left out is named, as `shown`, to the analysis's LeftOutDisks.
Reach locateNamingLeftOut(const QString& path, const QString& shown);

// followPath(), and a path not reached for any reason but its absence is named to the analysis's
// LeftOutDisks: one onto a disk that may not answer as `shown`, one stopped on the way (a folder that may
// not be entered, a loop of links, an I/O error) as the place that stopped it, with why.
Reach followPathNamingUnreached(const QString& path, const QString& shown);

// locate(), naming what was not reached as followPathNamingUnreached() does.
Reach locateNamingUnreached(const QString& path, const QString& shown);

// Names a reach that was not reached for any reason but absence as followPathNamingUnreached() does;
// nothing for one reached or absent.
void nameUnreached(const Reach& reach, const QString& shown);

// The text of the link a located path is; nothing when it is no link or cannot be read.
std::optional<QString> linkText(const Reach& reach);

// The same link's target as the kernel holds it, byte for byte: a name that is not valid UTF-8 is told
// apart here, where linkText() has already replaced what it could not decode.
std::optional<QByteArray> linkTarget(const Reach& reach);

// Whether the user may run what a reached path leads to (its physical path, on a local disk).
bool isExecutable(const Reach& reach);

} // namespace quillar::LocalLinks
