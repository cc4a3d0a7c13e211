/*
 * Builds and runs the update window's content for one offered release. The constructor lays out
 * the header, the verification badge, the scrollable notes, a progress section, an error line and
 * the button row, and keeps pointers to the widgets that change. refresh then derives their
 * visibility, enablement and text from m_downloading, m_done, m_error and m_progress. The download
 * button starts a coroutine that calls the supplied download action. Its progress values and its
 * outcome are tagged with an attempt number and a guarded pointer, so answers for an older attempt
 * or a destroyed view are dropped. Destroying the view asks a running transfer to stop.
 */
#include "ui/update/UpdateView.h"

#include <cmath>

#include <QCoreApplication>
#include <QHBoxLayout>
#include <QImageReader>
#include <QLabel>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QProgressBar>
#include <QRadialGradient>
#include <QScrollArea>
#include <QVBoxLayout>

#include "core/format/SizeFormatter.h"
#include "platform/Bundle.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/theme/FocusRing.h"
#include "ui/theme/Theme.h"
#include "updater/UpdateError.h"

using namespace Qt::StringLiterals;

namespace quillar {

namespace {

// Components run from 0 to 1 and are narrowed to float for QColor::fromRgbF.
QColor rgb(double red, double green, double blue, double alpha = 1.0)
{
    return QColor::fromRgbF(float(red), float(green), float(blue), float(alpha));
}

// A rounded rectangle filled with one colour behind its children.
class RoundedPanel final : public QWidget {
public:
    RoundedPanel(QColor fill, qreal radius, QWidget* parent = nullptr)
        : QWidget(parent), m_fill(std::move(fill)), m_radius(radius)
    {}

protected:
    // No pen, so the panel has no outline, only the filled rounded shape.
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(m_fill);
        painter.drawRoundedRect(QRectF(rect()), m_radius, m_radius);
    }

private:
    QColor m_fill;
    qreal m_radius;
};

// The release notes' scroll area: Tab reaches it so that the arrow keys can scroll the notes, and while
// it has the focus the ring runs along its edge, in a margin kept around the notes for it.
class NotesScrollArea final : public QScrollArea {
public:
    explicit NotesScrollArea(QWidget* parent) : QScrollArea(parent)
    {
        setViewportMargins(FocusRing::kMargin, FocusRing::kMargin, FocusRing::kMargin, FocusRing::kMargin);
    }

protected:
    // The base class paints first, so the ring lands on top of the area's own drawing; focus
    // changes only schedule a repaint, which then draws the ring or leaves it out.
    bool event(QEvent* event) override
    {
        const bool handled = QScrollArea::event(event);
        if (event->type() == QEvent::Paint && FocusRing::isShown(this)) {
            // The area's own paint event, after its frame: the margin outside the notes.
            QPainter painter(this);
            painter.setRenderHint(QPainter::Antialiasing);
            FocusRing::paint(painter, QRectF(rect()), 8);
        } else if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) {
            update();
        }
        return handled;
    }
};

// The application's icon, scaled smoothly, with a soft orange glow under it.
class AppIconView final : public QWidget {
public:
    // The image is read once here; a missing resource or an unreadable file leaves m_image null,
    // so the widget paints nothing and UpdateView skips the glow.
    explicit AppIconView(QWidget* parent = nullptr) : QWidget(parent)
    {
        setFixedSize(84, 84);
        if (const auto path = Bundle::shared()->resourcePath(u"quillar.png"_s)) {
            QImageReader reader(*path);
            m_image = reader.read();
        }
    }

    bool hasImage() const { return !m_image.isNull(); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setRenderHint(QPainter::SmoothPixmapTransform);
        if (m_image.isNull())
            return;
        painter.drawImage(QRectF(rect()), m_image);
    }

private:
    QImage m_image;
};

// Prominent buttons get the orange tint; bordered ones pass an invalid QColor.
TintedButton* button(const QString& text, bool prominent, QWidget* parent)
{
    auto* result = new TintedButton(
        TintedButton::escaped(text), prominent ? TintedButton::Kind::Prominent : TintedButton::Kind::Bordered,
        TintedButton::ControlSize::Regular, prominent ? Theme::quillarOrange() : QColor(), parent);
    result->setFont(Theme::font(13, QFont::Medium));
    return result;
}

} // namespace

// Widgets whose state changes later are kept in members; every other widget is owned through Qt
// parenting. The closing refresh() sets the initial state: progress, error and Done hidden, and
// Download enabled.
UpdateView::UpdateView(UpdateRelease release, std::function<void()> later, UpdatePresenter::DownloadAction download,
                       std::function<void()> finished, QWidget* parent)
    : QWidget(parent), m_release(std::move(release)), m_later(std::move(later)), m_download(std::move(download)),
      m_finished(std::move(finished))
{
    setObjectName(u"UpdateView"_s);
    setFixedSize(kSize);
    const QColor white(Qt::white);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(30, 30, 30, 30);
    column->setSpacing(0);

    // Header: icon, title and version.
    auto* header = new QHBoxLayout();
    header->setSpacing(16);
    header->setContentsMargins(0, 0, 0, 20);
    m_icon = new AppIconView(this);
    header->addWidget(m_icon);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(5);
    titles->addStretch();
    titles->addWidget(
        plainLabel(tr("Update available"), Theme::font(25, QFont::Bold, Theme::FontDesign::Rounded), white, this));
    // For example, version "2.3" and build 412 give "Quillar 2.3 · build 412".
    titles->addWidget(plainLabel(u"Quillar "_s + m_release.version + u" · build "_s + QString::number(m_release.build),
                                 Theme::font(14, QFont::DemiBold, Theme::FontDesign::Monospaced), Theme::electricBlue(),
                                 this));
    header->addLayout(titles);
    header->addStretch();
    column->addLayout(header);

    // Verification badge.
    const QColor badgeColor = rgb(0.48, 0.86, 0.67);
    auto* badge = new RoundedPanel(rgb(0.06, 0.18, 0.13, 0.85), 11, this);
    auto* badgeRow = new QHBoxLayout(badge);
    badgeRow->setContentsMargins(12, 12, 12, 12);
    badgeRow->setSpacing(8);
    badgeRow->addWidget(new SymbolView(u"checkmark.shield.fill"_s, 14, badgeColor, badge));
    const QFont badgeFont = Theme::font(12, QFont::DemiBold);
    badgeRow->addWidget(plainLabel(tr("Signed manifest verified · notarized by Apple"), badgeFont, badgeColor, badge));
    badgeRow->addStretch();
    badgeRow->addWidget(plainLabel(SizeFormatter::file(m_release.size), badgeFont, badgeColor, badge));
    column->addWidget(badge);

    // Release notes.
    auto* whatsNew = plainLabel(tr("What's new"), Theme::font(13, QFont::Bold), white, this);
    whatsNew->setContentsMargins(0, 20, 0, 8);
    column->addWidget(whatsNew);
    auto* notesPanel = new RoundedPanel(rgb(0, 0, 0, 0.28), 12, this);
    auto* notesLayout = new QVBoxLayout(notesPanel);
    // With the scroll area's margin for its focus ring, the notes sit 14 px inside the panel.
    notesLayout->setContentsMargins(14 - FocusRing::kMargin, 14 - FocusRing::kMargin, 14 - FocusRing::kMargin,
                                    14 - FocusRing::kMargin);
    auto* scroll = new NotesScrollArea(notesPanel);
    scroll->setObjectName(u"UpdateNotesScroll"_s);
    scroll->setAccessibleName(whatsNew->text());
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    auto* notes = plainLabel(m_release.localizedNotes(), Theme::font(14), Theme::withOpacity(white, 0.85));
    notes->setObjectName(u"UpdateNotes"_s);
    notes->setWordWrap(true);
    notes->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    notes->setTextInteractionFlags(Qt::TextSelectableByMouse);
    scroll->setWidget(notes);
    // The notes sit on the panel's translucent fill: the scroll area turns on the background of its
    // viewport and of the widget it is given, so both are turned off after it took the notes.
    scroll->setAutoFillBackground(false);
    scroll->viewport()->setAutoFillBackground(false);
    notes->setAutoFillBackground(false);
    notesLayout->addWidget(scroll);
    column->addWidget(notesPanel, 1);

    // Progress, while downloading or done.
    m_progressSection = new QWidget(this);
    auto* progressLayout = new QVBoxLayout(m_progressSection);
    progressLayout->setContentsMargins(0, 14, 0, 0);
    progressLayout->setSpacing(6);
    m_progressBar = new QProgressBar(m_progressSection);
    // A thousand steps give the bar a finer resolution than the whole percent shown in the status
    // text.
    m_progressBar->setRange(0, 1000);
    m_progressBar->setTextVisible(false);
    m_progressBar->setFixedHeight(6);
    m_progressBar->setStyleSheet(
        u"QProgressBar { background: rgba(255,255,255,0.15); border: none; border-radius: 3px; }"
        "QProgressBar::chunk { background: %1; border-radius: 3px; }"_s.arg(Theme::quillarOrange().name()));
    progressLayout->addWidget(m_progressBar);
    m_statusLabel = plainLabel(QString(), Theme::font(11), Theme::withOpacity(white, 0.70), m_progressSection);
    m_statusLabel->setObjectName(u"UpdateStatus"_s);
    progressLayout->addWidget(m_statusLabel);
    column->addWidget(m_progressSection);

    // The error of the last attempt.
    m_errorLabel = plainLabel(QString(), Theme::font(11, QFont::Medium), Theme::elevated(), this);
    m_errorLabel->setObjectName(u"UpdateError"_s);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setContentsMargins(0, 10, 0, 0);
    column->addWidget(m_errorLabel);

    // Bottom row: checksum and buttons.
    auto* bottom = new QHBoxLayout();
    bottom->setContentsMargins(0, 16, 0, 0);
    bottom->setSpacing(8);
    auto* hash = plainLabel(hashText(m_release), Theme::font(10, QFont::Normal, Theme::FontDesign::Monospaced),
                            Theme::withOpacity(white, 0.40), this);
    hash->setObjectName(u"UpdateHash"_s);
    bottom->addWidget(hash);
    bottom->addStretch();
    m_doneButton = button(tr("Done"), true, this);
    // m_finished may be empty, so it is checked before the call.
    connect(m_doneButton, &QAbstractButton::clicked, this, [this] {
        if (m_finished)
            m_finished();
    });
    bottom->addWidget(m_doneButton);
    // Without a later action the release is mandatory: a "Required update" label takes the Later
    // button's place.
    if (m_later) {
        m_laterButton = button(tr("Later"), false, this);
        connect(m_laterButton, &QAbstractButton::clicked, this, [this] {
            // The action may close the window; it is copied so that it outlives a view deleted meanwhile.
            const auto later = m_later;
            later();
        });
        bottom->addWidget(m_laterButton);
    } else {
        m_requiredLabel = plainLabel(tr("Required update"), Theme::font(11, QFont::Bold), Theme::caution(), this);
        bottom->addWidget(m_requiredLabel);
    }
    m_downloadButton = button(tr("Download & Install"), true, this);
    connect(m_downloadButton, &QAbstractButton::clicked, this, &UpdateView::startDownload);
    bottom->addWidget(m_downloadButton);
    column->addLayout(bottom);

    refresh();
}

// The source's stop contract ends the transfer and makes its task throw; the download coroutine
// then finds its guarded pointer null and returns without touching this view.
UpdateView::~UpdateView()
{
    // A download still running belongs to an offer nobody sees any more.
    m_stop.request_stop();
}

// The percentage is truncated, not rounded: 0.407 shows "40%", and 0.999 shows "99%", so 100%
// appears only through the done text.
QString UpdateView::statusText(const UpdateRelease& release, double progress, bool done)
{
    if (done)
        return tr("Downloaded and verified. The disk image is open: drag Quillar to Applications and relaunch.");
    const auto percent = static_cast<qint64>(std::trunc(progress * 100.0));
    return u"Downloading "_s + release.downloadURL.url().fileName() + u"… "_s + QString::number(percent) + u"%"_s;
}

// QString::left returns the whole string when the checksum is shorter than 16 characters.
QString UpdateView::hashText(const UpdateRelease& release)
{
    return u"SHA-256  "_s + release.sha256.left(16) + u"…"_s;
}

// Refuses while a download runs or after success; after a failure it serves as the retry. The
// attempt number is raised before the coroutine starts, so every answer from earlier attempts no
// longer matches. QCoro::connect lets the task run on without being awaited, with this view as its
// context; the outcome reaches the user through refresh and downloadEnded.
void UpdateView::startDownload()
{
    if (m_downloading || m_done)
        return;
    m_downloading = true;
    m_error.reset();
    refresh();
    auto attempt = download(++m_attempt);
    QCoro::connect(std::move(attempt), this, [] {});
}

QCoro::Task<void> UpdateView::download(quint64 attempt)
{
    // The guarded pointer is the only way the coroutine learns, after the co_await, that the view
    // was destroyed meanwhile.
    const QPointer<UpdateView> self(this);
    // Progress arrives on the client's thread: each value is handed to the main thread, where only a
    // living view and its current attempt take it.
    UpdateSource::Progress progress = [self, attempt](double fraction) {
        // Posted to the application object with a queued connection, so setProgress always runs on
        // the main thread whatever thread reports the value.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, attempt, fraction] {
                if (self)
                    self->setProgress(attempt, fraction);
            },
            Qt::QueuedConnection);
    };
    // The action and the stop token are copied into the coroutine frame, so they stay valid even
    // when the view is destroyed during the transfer.
    const UpdatePresenter::DownloadAction action = m_download;
    const std::stop_token stop = m_stop.get_token();

    std::optional<QString> failure;
    // Any exception, including the one a stop request causes, is turned into a message by
    // describeUpdateFailure rather than escaping the coroutine.
    try {
        auto transfer = action(std::move(progress), stop);
        const QString path = co_await std::move(transfer);
        Q_UNUSED(path)
    } catch (...) {
        failure = describeUpdateFailure(std::current_exception());
    }
    // Nothing below may run for a destroyed view or for a superseded attempt; members are touched
    // only after this check.
    if (!self || self->m_attempt != attempt)
        co_return;
    // On failure m_done stays false, so refresh shows the error and re-enables the download button
    // for another attempt.
    if (failure) {
        m_error = failure;
    } else {
        m_done = true;
    }
    m_downloading = false;
    refresh();
    emit downloadEnded(!failure);
}

// Values queued before the attempt ended arrive afterwards; the m_downloading test keeps them from
// moving the bar after success or failure.
void UpdateView::setProgress(quint64 attempt, double fraction)
{
    if (attempt != m_attempt || !m_downloading)
        return;
    m_progress = fraction;
    refresh();
}

// The states it renders are: idle, where Download is enabled; downloading, where the progress
// shows and Download and Later are disabled; done, where only Done and the progress remain; and
// failed, where the error shows and Download is enabled again. The value is clamped before
// scaling: 0.4076 gives 408, and values outside 0 to 1 pin the bar to its ends.
void UpdateView::refresh()
{
    m_progressSection->setVisible(m_downloading || m_done);
    m_progressBar->setValue(static_cast<int>(std::lround(std::clamp(m_progress, 0.0, 1.0) * 1000)));
    m_statusLabel->setText(statusText(m_release, m_progress, m_done));
    m_errorLabel->setVisible(m_error.has_value());
    m_errorLabel->setText(m_error.value_or(QString()));
    m_doneButton->setVisible(m_done);
    if (m_laterButton) {
        m_laterButton->setVisible(!m_done);
        m_laterButton->setEnabled(!m_downloading);
    }
    if (m_requiredLabel)
        m_requiredLabel->setVisible(!m_done);
    m_downloadButton->setVisible(!m_done);
    m_downloadButton->setEnabled(!m_downloading);
    m_downloadButton->setText(TintedButton::escaped(m_downloading ? tr("Downloading…") : tr("Download & Install")));
}

void UpdateView::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    // A diagonal gradient from the top-left to the bottom-right corner, with four evenly spaced
    // stops.
    QLinearGradient gradient(QPointF(0, 0), QPointF(width(), height()));
    gradient.setColorAt(0.0, Theme::sidebarBackground());
    gradient.setColorAt(1.0 / 3.0, rgb(0.10, 0.16, 0.42));
    gradient.setColorAt(2.0 / 3.0, rgb(0.36, 0.08, 0.06));
    gradient.setColorAt(1.0, Theme::windowBackground());
    painter.fillRect(rect(), gradient);

    // The icon's shadow: an orange glow around it, 6 points lower, drawn here where it has room.
    if (auto* icon = static_cast<AppIconView*>(m_icon); icon && icon->hasImage()) {
        const QRectF frame = QRectF(icon->geometry()).translated(0, 6);
        QRadialGradient glow(frame.center(), frame.width() / 2 + 18);
        glow.setColorAt(0.5, Theme::withOpacity(Theme::quillarOrange(), 0.5));
        glow.setColorAt(1.0, Qt::transparent);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        painter.setBrush(glow);
        painter.drawEllipse(frame.center(), frame.width() / 2 + 18, frame.height() / 2 + 18);
    }
}

} // namespace quillar
