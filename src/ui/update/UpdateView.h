#pragma once

#include <functional>
#include <optional>
#include <stop_token>

#include <QString>
#include <QWidget>

#include <QCoroTask>

#include "ui/update/UpdatePresenter.h"
#include "updater/UpdateManifest.h"

class QLabel;
class QProgressBar;
class QPushButton;

namespace quillar {

// The update window's content for one offered release: version, verification badge, release notes,
// the download with its progress, and the buttons. A new offer gets a new view; destroying a view
// stops its download, and answers that arrive later are dropped.
class UpdateView final : public QWidget {
    Q_OBJECT

public:
    static constexpr QSize kSize{640, 520};

    // `later` is empty for a mandatory release.
    UpdateView(UpdateRelease release, std::function<void()> later, UpdatePresenter::DownloadAction download,
               std::function<void()> finished, QWidget* parent = nullptr);
    ~UpdateView() override;

    const UpdateRelease& release() const { return m_release; }
    bool isDownloading() const { return m_downloading; }
    bool isDone() const { return m_done; }
    double progress() const { return m_progress; }
    std::optional<QString> error() const { return m_error; }

    // "Downloading Quillar-2.3.dmg… 40%", or the text after a verified download.
    static QString statusText(const UpdateRelease& release, double progress, bool done);
    // "SHA-256  " and the first 16 digits of the checksum, then "…".
    static QString hashText(const UpdateRelease& release);

    QPushButton* downloadButton() const { return m_downloadButton; }
    QPushButton* laterButton() const { return m_laterButton; }
    QPushButton* doneButton() const { return m_doneButton; }

public slots:
    // The download button's action: starts the download and returns at once.
    void startDownload();

signals:
    // The latest download attempt ended: the image is verified and open, or error() tells why not.
    void downloadEnded(bool succeeded);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QCoro::Task<void> download(quint64 attempt);
    void setProgress(quint64 attempt, double fraction);
    void refresh();

    UpdateRelease m_release;
    std::function<void()> m_later;
    UpdatePresenter::DownloadAction m_download;
    std::function<void()> m_finished;

    double m_progress = 0;
    bool m_downloading = false;
    std::optional<QString> m_error;
    bool m_done = false;
    // Each attempt's answers carry its number; only the latest attempt's are taken.
    quint64 m_attempt = 0;
    std::stop_source m_stop;

    QWidget* m_icon = nullptr;
    QWidget* m_progressSection = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_errorLabel = nullptr;
    QPushButton* m_laterButton = nullptr;
    QLabel* m_requiredLabel = nullptr;
    QPushButton* m_downloadButton = nullptr;
    QPushButton* m_doneButton = nullptr;
};

} // namespace quillar
