#pragma once

// The one way the product reads and writes a file (the settings, the history, their locks, the property
// lists of applications, agents, preferences and backups, the files a reset backs up): the path and every
// link on the way are found in the mount table before they are looked at, so a disk that may not answer is
// never touched; only a regular file is read, without blocking and within a bound; a file is "absent" only
// when it is seen absent; a write replaces the file whole through a synced temporary file, or changes
// nothing.

#include <chrono>
#include <functional>
#include <optional>

#include <sys/types.h>

#include <QByteArray>
#include <QString>

#include "platform/UniqueFd.h"

namespace quillar::UserFile {

// What tells one state of a file from the next: the same identity means the same bytes.
struct Identity {
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    qint64 modifiedNs = 0;
    qint64 changedNs = 0;
    mode_t mode = 0; // type and permission bits

    bool operator==(const Identity&) const = default;
};

struct Reading {
    enum class State {
        Absent,     // nothing at the path, and every folder on the way was searched
        Read,       // bytes holds the whole file
        Unreadable, // something is there, or may be, that cannot be read: reason says why
    };
    State state = State::Absent;
    QByteArray bytes;
    QString reason;    // a clause that follows "it cannot be read: ", e.g. "it is a named pipe, not a file"
    Identity identity; // of a regular file found there, its mode included
    // Unreadable because the path is, or leads onto, a disk that may not answer (the mount table said so):
    // not damage and not the user's refusal, only a place that is never looked at.
    bool far = false;
    // Unreadable because a link, at the path or on the way to it, leads to nothing: where it leads may be a
    // disk that is not plugged in, so it is not damage either.
    bool leadsNowhere = false;

    bool isRead() const { return state == State::Read; }
    bool isAbsent() const { return state == State::Absent; }
};

// Reads the file at path, following a link at its end (settings kept elsewhere and linked here are still
// the user's). Never blocks on a named pipe or a device and never reads more than `limit` bytes: anything
// but a regular file of at most `limit` bytes is Unreadable, with the reason. A path that is, or leads
// onto, a network, FUSE or automounted disk is Unreadable without a look ("it lies on a network or FUSE
// disk (fuse.sshfs), which may not answer"), and named to the analysis's LeftOutDisks. A path whose file
// is not there is Absent only when that was seen: a dangling link, a folder on the way that cannot be
// searched or any other error make it Unreadable.
Reading read(const QString& path, qint64 limit);

// The identity of the regular file at path now (a final link followed), nothing when there is none or it
// lies on a disk that may not answer: what a store asks before it trusts the bytes it read earlier.
std::optional<Identity> identityOf(const QString& path);

// Replaces the file at path with `bytes`, whole: a temporary file in the same folder is written, synced
// and renamed over the old one, and the folder synced. A link at path is written through to its target,
// when the target's folder is there. An existing file keeps its mode and owner; a new one is made for the
// user alone (0600, or `newFileMode`), and missing folders on the way are made 0700; root gives what it makes to the
// owner of the folder it is made in. On any failure the old file is as it was and the reason is returned. A path onto a
// disk that may not answer is not written, with that reason.
std::optional<QString> write(const QString& path, const QByteArray& bytes, mode_t newFileMode = 0600);

// The file as a change to it was worked out from: absent, or these bytes.
struct Basis {
    bool absent = true;
    QByteArray bytes;

    // The basis a Read or Absent reading gives; an Unreadable one is no basis for a change.
    static Basis of(const Reading& reading) { return {reading.isAbsent(), reading.bytes}; }
};

struct Replacement {
    enum class Outcome {
        Written,
        Changed, // the file no longer held the basis: nothing was written
        Failed,  // error says why; the old file is as it was
    };
    Outcome outcome = Outcome::Written;
    QString error;

    bool written() const { return outcome == Outcome::Written; }
    bool changed() const { return outcome == Outcome::Changed; }
};

// As write(), but only over the file the change was worked out from: just before the rename the file is read
// again, and when it no longer holds `basis` (another program saved it meanwhile, in place or by rename, or
// took it away) nothing is written and the outcome is Changed, for the caller to work its change out again
// from the file as it is then. The caller holds the file's lock, so that its own writers wait their turn.
Replacement replace(const QString& path, const Basis& basis, const QByteArray& bytes, mode_t newFileMode = 0600);

// The reason a change is refused when the file kept changing under it.
QString keptChangingText();

// Waiting for a file that another program may be saving in place (truncated, then written in pieces that
// may be a second apart). What tells is the content: a reading counts once its bytes (and the file's
// identity) stayed the same through re-reads spread over kHoldStill. Size alone is fooled by a rewrite of
// the same length, and the modification time by its granularity (two writes within one tick share it),
// while bytes read again a step apart show every change that lasts a step; the identity (size, times,
// inode) is compared as well, so that a rewrite of the same bytes between two looks still counts as a
// change. kHoldStill is a second and half as much again, so that a writer's pause of a full second, woken
// a little late, is still seen as a pause and not as the end of the save.
inline constexpr std::chrono::milliseconds kHoldStill{1500};
inline constexpr std::chrono::milliseconds kStillStep{50};
// A file that has not held still after this long is still being written: its bytes decide nothing.
inline constexpr std::chrono::milliseconds kStillCap{3000};

struct Settled {
    enum class Outcome {
        Whole,     // a reading the caller knows to be whole came before the bytes had held still
        HeldStill, // the bytes stayed the same through kHoldStill of re-reads
        Changing,  // they still changed when kStillCap ran out (reading: the last one)
        Gone,      // the file stopped being a regular file that reads (reading says how)
    };
    Reading reading;
    Outcome outcome = Outcome::HeldStill;

    bool changing() const { return outcome == Outcome::Changing; }
};

// Reads the file again (`reread`) every kStillStep from `first` on, pausing through `pause`, until its
// bytes held still for kHoldStill, or `whole` (when given) accepts a reading, or kStillCap passed. The
// time is counted as the pauses made, which the real time is never shorter than, so the bound holds and
// doubles in tests decide it. `heldAlready`: how long `first`'s bytes and identity are known to have held
// still before it was read (seen the same that long ago), counted towards kHoldStill. Every reading is
// bounded (read() never waits on a far disk), so this ends.
Settled settle(Reading first, const std::function<Reading()>& reread,
               const std::function<bool(const Reading&)>& whole,
               const std::function<void(std::chrono::milliseconds)>& pause,
               std::chrono::milliseconds heldAlready = std::chrono::milliseconds(0));

// An exclusive lock on a file of its own (never on the data file, which a write replaces). The lock file
// must be a regular file or absent (then it is made, 0600, with missing folders on the way made 0700); it is
// never followed when it is a link. Held until the object goes.
class Lock {
public:
    // Waits at most `wait` for another process to let go. error() says why no lock is held.
    Lock(const QString& path, std::chrono::milliseconds wait);

    bool isHeld() const { return m_fd.isOpen(); }
    const QString& error() const { return m_error; }

private:
    UniqueFd m_fd;
    QString m_error;
};

// Makes the missing folders of `folder` (0700), as a write does: root gives each folder it makes to the
// owner of the folder it is made in. Each folder is found in the mount table before it is looked at, and
// none is made on a disk that may not answer (EREMOTE; the place is named to the analysis's
// LeftOutDisks). False with errno set when one cannot be made.
bool makeFolders(const QString& folder);

// A folder for the user alone (0700, the user's own, no link) at `path`, whose folder above must be there
// on a local disk; when another holds that name, a fresh one of an unpredictable name beside it. Its
// physical path, or nothing.
std::optional<QString> makePrivateFolder(const QString& path);

// Removes the file at path (a link there itself, never what it leads to), once its folder was found in the
// mount table on a local disk. False with errno set when it was not removed.
bool remove(const QString& path);

// "Quillar.conf" → the reason clause for an errno value, as read() and write() give it.
QString errorText(int error);

} // namespace quillar::UserFile
