#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <optional>

#include <QObject>
#include <QString>
#include <QStringList>

#include "platform/Defaults.h"

namespace quillar {

namespace detail {

class NeverTouchIndex;

// Where a snapshot keeps the index it made of its never-touch list, shared by its copies and safe to use
// from several threads at once.
class NeverTouchIndexSlot {
public:
    NeverTouchIndexSlot() = default;
    NeverTouchIndexSlot(const NeverTouchIndexSlot& other) : m_index(other.load()) {}
    NeverTouchIndexSlot& operator=(const NeverTouchIndexSlot& other);

    // The index made of `entries`, made now when the one kept was made of another list.
    std::shared_ptr<const NeverTouchIndex> indexOf(const QStringList& entries) const;

private:
    std::shared_ptr<const NeverTouchIndex> load() const;

    mutable std::mutex m_mutex;
    mutable std::shared_ptr<const NeverTouchIndex> m_index;
};

} // namespace detail

// The user's preferences, kept in the application's defaults domain. Two faces: the shared QObject
// that the settings page, the view model and the run sheet watch on the main thread (every change is
// written through at once), and the static snapshot() that background work reads from any thread.
class AppSettings final : public QObject {
    Q_OBJECT
    Q_PROPERTY(int cacheAgeDays READ cacheAgeDays WRITE setCacheAgeDays NOTIFY cacheAgeDaysChanged)
    Q_PROPERTY(bool confirmSafeTasks READ confirmSafeTasks WRITE setConfirmSafeTasks NOTIFY confirmSafeTasksChanged)
    Q_PROPERTY(bool trashInsteadOfDelete READ trashInsteadOfDelete WRITE setTrashInsteadOfDelete NOTIFY
                   trashInsteadOfDeleteChanged)
    Q_PROPERTY(QStringList excludedPaths READ excludedPaths WRITE setExcludedPaths NOTIFY excludedPathsChanged)
    Q_PROPERTY(int refreshMinutes READ refreshMinutes WRITE setRefreshMinutes NOTIFY refreshMinutesChanged)
    Q_PROPERTY(int largeFileMinMB READ largeFileMinMB WRITE setLargeFileMinMB NOTIFY largeFileMinMBChanged)
    Q_PROPERTY(int oldDownloadsDays READ oldDownloadsDays WRITE setOldDownloadsDays NOTIFY oldDownloadsDaysChanged)

public:
    // The registered defaults; a snapshot falls back to the same values when nothing is stored.
    static constexpr int kDefaultCacheAgeDays = 7;
    static constexpr bool kDefaultConfirmSafeTasks = false;
    static constexpr bool kDefaultTrashInsteadOfDelete = true;
    static constexpr int kDefaultRefreshMinutes = 10;
    static constexpr int kDefaultLargeFileMinMB = 250;
    static constexpr int kDefaultOldDownloadsDays = 30;

    // Lower bounds applied where a stored value is read (never when one is written).
    static constexpr int kMinRefreshMinutes = 1;
    static constexpr int kMinLargeFileMB = 10;
    static constexpr int kMinOldDownloadsDays = 1;

    static constexpr qint64 kBytesPerMB = 1'000'000;

    // A copy of the settings taken at one moment, for work off the main thread.
    struct Snapshot {
        int cacheAgeDays = kDefaultCacheAgeDays;
        bool trashInsteadOfDelete = kDefaultTrashInsteadOfDelete;
        QStringList excludedPaths; // expanded and canonical, in stored order
        qint64 largeFileMinBytes = qint64(kDefaultLargeFileMinMB) * kBytesPerMB;
        int oldDownloadsDays = kDefaultOldDownloadsDays;
        // Set while the never-touch list is unknown (the settings file cannot be read, or the list in it
        // cannot): nothing may be removed or moved. The text says why, as a run's blocker.
        std::optional<QString> removalBlocker;
        // excludedPaths arranged so that testing a path costs steps of its depth, not of the list's length
        // (a list may hold tens of thousands of folders); made again whenever the list is not the one it was
        // made of.
        detail::NeverTouchIndexSlot entryIndex;

        // The never-touch test: true when the path, made canonical, is an entry of excludedPaths or
        // lies below one. Callers pass absolute, logical paths ("~" is not expanded here).
        bool isExcluded(const QString& path) const;
        // The never-touch guard of every listing and every removal: the path is excluded, or holds an
        // entry of the list somewhere inside (removing it whole would take the protected folder with it).
        bool isProtected(const QString& path) const;

        // The form both sides of the never-touch test are compared in: absolute, "." and ".." and
        // repeated "/" removed, symbolic links resolved in the parent folder only (a link at the end is
        // kept as written), no trailing "/". Links are read through the physical path of a logical one
        // and the result is logical again. Where part of the parent does not exist, the existing part
        // is resolved and the rest is kept as written.
        static QString canonical(const QString& path);
    };

    // The application's instance over Defaults::shared(), made on first use and kept for the process.
    // It lives on the main thread; read and change it there only.
    static AppSettings& shared();

    // An instance over the given defaults: registers the defaults, then reads every key once.
    explicit AppSettings(std::shared_ptr<Defaults> defaults, QObject* parent = nullptr);
    ~AppSettings() override;

    // Reads the settings from Defaults::shared() (or the given defaults). Safe from any thread; never
    // touches the shared instance. Within a run (a RunReadings open on the thread) the never-touch list and
    // the blocker also hold what every earlier reading of the run held; so does removalBlocker().
    static Snapshot snapshot();
    static Snapshot snapshot(const Defaults& defaults);

    // Registers the seven defaults in the defaults' registration domain (what the constructor does
    // first), for processes and tests that read settings without the QObject.
    static void registerDefaults(Defaults& defaults);

    // What the user is told about the settings file, if anything: it cannot be read (the defaults are in
    // effect, nothing is saved, nothing removed), it read only in part (a copy is kept; what read well is in
    // effect), or the never-touch list in it cannot be read as one.
    std::optional<QString> fileNotice() const;
    static std::optional<QString> fileNotice(const Defaults& defaults);
    // What the settings page says now: the notice of the file as this instance last read it (as fileNotice()
    // words it) and a change that could not be saved since the last one that was. Nothing when all is well.
    // It follows every reading this instance takes and every save; noticeChanged tells of each change.
    std::optional<QString> notice() const;
    // A change that could not be saved: the key it was for and what the user is told. It holds until a change
    // is saved, or, when a look at the file shows what refused it (a read-only file, a file that cannot be
    // read), until a reading finds the file writable again. saveFailureChanged tells of each change.
    struct SaveFailure {
        QString key;
        QString message;
        bool seenByLooking = false; // a reading can tell when it no longer holds
        bool operator==(const SaveFailure&) const = default;
    };
    const std::optional<SaveFailure>& saveFailure() const { return m_saveFailure; }
    // The notice of the file itself as this instance last read it, without a change that could not be saved.
    const std::optional<QString>& readingNotice() const { return m_fileNotice; }
    // Why no run may remove or move anything now: the settings file cannot be read, or the never-touch list
    // did not come through from a damaged file or is stored as something else, until it is saved again.
    // Nothing when removals may go ahead. From Defaults::shared(), or the given ones.
    static std::optional<QString> removalBlocker();
    static std::optional<QString> removalBlocker(const Defaults& defaults);

    int cacheAgeDays() const { return m_cacheAgeDays; }
    bool confirmSafeTasks() const { return m_confirmSafeTasks; }
    bool trashInsteadOfDelete() const { return m_trashInsteadOfDelete; }
    QStringList excludedPaths() const { return m_excludedPaths; }
    int refreshMinutes() const { return m_refreshMinutes; }
    int largeFileMinMB() const { return m_largeFileMinMB; }
    int oldDownloadsDays() const { return m_oldDownloadsDays; }

    // Each setter stores the value as given (no clamping), writes it under its key, then signals.
    // Setting the current value again does nothing, except for a never-touch list that could not be read,
    // which is saved again. A value that cannot be written is not taken: the setting shows what the file
    // holds, saveFailed says why, and the change signal repeats that value so that every view shows it.
    void setCacheAgeDays(int days);
    void setConfirmSafeTasks(bool confirm);
    void setTrashInsteadOfDelete(bool trash);
    void setExcludedPaths(const QStringList& paths);
    void setRefreshMinutes(int minutes);
    void setLargeFileMinMB(int megabytes);
    void setOldDownloadsDays(int days);

    // Changes the never-touch list as the file holds it at that moment: `edit` is given the stored list,
    // read under the store's lock, and returns the list to save, so that an entry stored meanwhile by
    // another process or by hand stays. Signals the list saved; a change that cannot be saved is told
    // through saveFailed and the list shown goes back to the file's.
    void editExcludedPaths(const std::function<QStringList(const QStringList&)>& edit);
    // Takes every setting from the file as it is now, signalling the ones that changed.
    void reload();

signals:
    void cacheAgeDaysChanged(int days);
    void confirmSafeTasksChanged(bool confirm);
    void trashInsteadOfDeleteChanged(bool trash);
    void excludedPathsChanged(const QStringList& paths);
    void refreshMinutesChanged(int minutes);
    void largeFileMinMBChanged(int megabytes);
    void oldDownloadsDaysChanged(int days);
    void saveFailed(const QString& message);
    void saveFailureChanged();
    void noticeChanged(const QString& notice); // empty when there is nothing to say

private:
    template <typename T, typename Signal> void store(T& member, const T& value, int setting, Signal changed);
    void reportSaveFailure(const Defaults::WriteOutcome& outcome, const QString& key);
    void setSaveFailure(std::optional<SaveFailure> failure);
    void takeFileNotice(const Defaults::Reading& now);

    std::shared_ptr<Defaults> m_defaults;
    int m_cacheAgeDays = kDefaultCacheAgeDays;
    bool m_confirmSafeTasks = kDefaultConfirmSafeTasks;
    bool m_trashInsteadOfDelete = kDefaultTrashInsteadOfDelete;
    QStringList m_excludedPaths;
    int m_refreshMinutes = kDefaultRefreshMinutes;
    int m_largeFileMinMB = kDefaultLargeFileMinMB;
    int m_oldDownloadsDays = kDefaultOldDownloadsDays;
    std::optional<QString> m_fileNotice;  // of the last reading
    std::optional<SaveFailure> m_saveFailure; // the last change that could not be saved, while it holds
    QString m_shownNotice;                // as last announced
};

} // namespace quillar
