/*
 * Builds the Permissions card as two rows split by a separator line: the privileged helper, with a
 * status dot, a status label, an explanation and three buttons, and Full Disk Access, with a dot,
 * a text and one button. What the rows show always comes from the view model: its change signals
 * call showHelperStatus() and showFullDiskAccess(), which read its current state. refresh() and
 * removeHelper() run the broker and the probe on a detached task and publish their results into
 * the view model, which signals the display in turn. m_statusGeneration rises with each refresh,
 * each end of an installation and each start or end of a removal, and a reading that finishes
 * under a different value is dropped.
 */
#include "ui/settings/PermissionsCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/concurrency/Detached.h"
#include "core/privilege/PrivilegeBroker.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

using HelperStatus = PrivilegeBroker::HelperStatus;

} // namespace

// m_viewModel is a QPointer, so the handlers below check it before each use; the assertion only
// covers construction.
PermissionsCard::PermissionsCard(AppViewModel* viewModel, std::shared_ptr<PrivilegeBroker> broker,
                                 std::function<bool()> fullDiskAccess, QWidget* parent)
    : SettingsSection(tr("Permissions"), 14, parent),
      m_viewModel(viewModel),
      m_broker(std::move(broker)),
      m_fullDiskAccess(std::move(fullDiskAccess))
{
    Q_ASSERT(viewModel);
    Card* panel = card();

    // One row: the dot, a column of texts and the row's buttons (at most one shown).
    const auto row = [panel](StatusDot*& dot, const QString& title, QVBoxLayout*& texts) {
        // The dot is top-aligned so it stays level with the title when the texts below it wrap
        // onto several lines.
        auto* line = new QHBoxLayout;
        line->setSpacing(12);
        dot = new StatusDot(panel);
        line->addWidget(dot, 0, Qt::AlignTop);
        texts = new QVBoxLayout;
        texts->setSpacing(3);
        texts->addWidget(plainLabel(title, Theme::font(13, QFont::DemiBold), Theme::primaryText(), panel));
        line->addLayout(texts, 1);
        return line;
    };
    const auto button = [panel](const QString& name, const QString& text, bool prominent) {
        // A prominent button is tinted with the accent colour; a bordered one gets a default
        // QColor.
        auto* b = new TintedButton(text, prominent ? TintedButton::Kind::Prominent : TintedButton::Kind::Bordered,
                                   TintedButton::ControlSize::Small, prominent ? Theme::accent() : QColor(), panel);
        b->setObjectName(name);
        return b;
    };

    // An out-parameter of row(): it points at the column the latest row() call made, so the labels
    // added next land under that row's title, and the second row reuses it.
    QVBoxLayout* texts = nullptr;
    QHBoxLayout* helper = row(m_helperDot, tr("Privileged helper"), texts);
    m_helperDot->setObjectName(QStringLiteral("helperDot"));
    // "Unavailable: " carries the service manager's reason, however long: it wraps.
    m_helperLabel =
        new ElidedLabel(QString(), Theme::font(11), Theme::secondaryText(), ElidedLabel::kNoLimit, 0, panel);
    m_helperLabel->setObjectName(QStringLiteral("helperLabel"));
    texts->addWidget(m_helperLabel);
    texts->addWidget(wrappingLabel(tr("Administrator tasks run through a small helper that macOS launches on "
                                      "demand. Once approved, no password is asked again. Without it, each "
                                      "administrator task asks once."),
                                   Theme::font(11), Theme::tertiaryText(), panel));
    texts->addStretch(1);
    // All three buttons exist at once; showHelperStatus() decides which are visible from the
    // status alone.
    m_installHelper = button(QStringLiteral("installHelper"), tr("Install"), true);
    m_openLoginItems = button(QStringLiteral("openLoginItems"), tr("Open Login Items"), true);
    m_removeHelper = button(QStringLiteral("removeHelper"), tr("Remove"), false);
    // The row says what the buttons act on; a screen reader reaching one by Tab hears its name alone.
    m_installHelper->setAccessibleName(tr("Install the helper"));
    m_removeHelper->setAccessibleName(tr("Remove the helper"));
    for (TintedButton* b : {m_installHelper, m_openLoginItems, m_removeHelper})
        helper->addWidget(b, 0, Qt::AlignTop);
    // Both "Install" and "Open Login Items" run the registration: here the waiting units are
    // enabled by the same administrator step that installs them, and the status is read again.
    const auto install = [this] {
        // The empty continuation given to QCoro::connect only lets the task run to its end; its
        // result is not used.
        if (m_viewModel)
            QCoro::connect(m_viewModel->installHelper(), this, [] {});
    };
    connect(m_installHelper, &QAbstractButton::clicked, this, install);
    connect(m_openLoginItems, &QAbstractButton::clicked, this, install);
    // removeHelper() checks for itself whether a removal or an installation already runs, so a
    // second click returns at once.
    connect(m_removeHelper, &QAbstractButton::clicked, this, [this] { QCoro::connect(removeHelper(), this, [] {}); });
    column()->addLayout(helper);

    column()->addWidget(separatorLine(panel));

    QHBoxLayout* access = row(m_accessDot, tr("Full Disk Access"), texts);
    m_accessDot->setObjectName(QStringLiteral("accessDot"));
    m_accessText = wrappingLabel(QString(), Theme::font(11), Theme::secondaryText(), panel);
    m_accessText->setObjectName(QStringLiteral("accessText"));
    texts->addWidget(m_accessText);
    texts->addStretch(1);
    m_openPrivacy = button(QStringLiteral("openPrivacySettings"), tr("Open Privacy Settings"), true);
    connect(m_openPrivacy, &QAbstractButton::clicked, this, [this] {
        if (m_viewModel)
            m_viewModel->openFullDiskAccessSettings();
    });
    access->addWidget(m_openPrivacy, 0, Qt::AlignTop);
    column()->addLayout(access);

    connect(m_viewModel, &AppViewModel::helperStatusChanged, this, &PermissionsCard::showHelperStatus);
    connect(m_viewModel, &AppViewModel::isInstallingHelperChanged, this, [this] {
        // A reading that started before the installation finished would show the status before it.
        ++m_statusGeneration;
        showHelperStatus();
    });
    connect(m_viewModel, &AppViewModel::hasFullDiskAccessChanged, this, &PermissionsCard::showFullDiskAccess);
    // The first display uses whatever the view model holds now, before any refresh has read
    // anything.
    showHelperStatus();
    showFullDiskAccess();
}

void PermissionsCard::showHelperStatus()
{
    const HelperStatus& status = m_viewModel->helperStatus();
    // The dot shows the safe colour only for Enabled; any other status shows caution.
    m_helperDot->setCondition(status.is<HelperStatus::Enabled>());
    m_helperLabel->setText(status.label());
    // A status that is none of these three shows no button, and the label alone says why.
    m_installHelper->setVisible(status.is<HelperStatus::NotRegistered>());
    m_openLoginItems->setVisible(status.is<HelperStatus::RequiresApproval>());
    m_removeHelper->setVisible(status.is<HelperStatus::Enabled>());
    // One registration or removal at a time, and none while either runs.
    const bool busy = m_viewModel->isInstallingHelper() || m_removingHelper;
    for (TintedButton* b : {m_installHelper, m_openLoginItems, m_removeHelper})
        b->setEnabled(!busy);
}

void PermissionsCard::showFullDiskAccess()
{
    // The view model's value is what refresh() last published, not a fresh probe.
    const bool granted = m_viewModel->hasFullDiskAccess();
    m_accessDot->setCondition(granted);
    if (granted) {
        m_accessText->setText(tr("Granted"));
        setTextColor(m_accessText, Theme::secondaryText());
    } else {
        m_accessText->setText(tr("Not granted: Mail, Safari, iOS backups and some caches are invisible to Quillar."));
        setTextColor(m_accessText, Theme::caution());
    }
    m_openPrivacy->setVisible(!granted);
}

void PermissionsCard::startRefresh()
{
    // Starts refresh() without waiting for it; called whenever the page is shown or the
    // application comes back to the front.
    QCoro::connect(refresh(), this, [] {});
}

QCoro::Task<> PermissionsCard::refresh()
{
    // Guards against the card being destroyed while the reading runs; no member may be read after
    // resuming without it.
    QPointer<PermissionsCard> self(this);
    // Example: refresh A takes 5 and refresh B takes 6. When A finishes, 5 differs from 6 and A is
    // dropped; only B publishes.
    const quint64 generation = ++m_statusGeneration;
    struct Reading {
        HelperStatus helper;
        bool fullDiskAccess;
    };
    // Copies keep the broker and the probe alive for the worker, whatever happens to the card
    // meanwhile.
    auto broker = m_broker;
    auto probe = m_fullDiskAccess;
    // Started in its own statement: g++ 12 destroys temporaries of a co_await expression twice.
    auto reading = detached(TaskPriority::UserInitiated, [broker, probe] {
        return Reading{broker->status(), probe()};
    });
    const Reading read = co_await reading.value();
    // self is tested first because m_viewModel and m_statusGeneration belong to the card.
    if (!self || !m_viewModel || generation != m_statusGeneration)
        co_return;
    // Publishing fires the view model's change signals, which redraw both rows.
    m_viewModel->setHelperStatus(read.helper);
    m_viewModel->setHasFullDiskAccess(read.fullDiskAccess);
}

QCoro::Task<> PermissionsCard::removeHelper()
{
    // These conditions match the disabled buttons, so a call that gets past them never overlaps
    // another registration or removal.
    if (m_removingHelper || !m_viewModel || m_viewModel->isInstallingHelper())
        co_return;
    QPointer<PermissionsCard> self(this);
    // Disables the buttons and moves the generation on, so a refresh already running is dropped.
    setRemovingHelper(true);
    auto broker = m_broker;
    auto removal = detached(TaskPriority::UserInitiated, [broker] {
        broker->unregisterHelper();
        // The status is read in the same task, after the unregistration, so it reflects the
        // removal.
        return broker->status();
    });
    const HelperStatus status = co_await removal.value();
    if (!self)
        co_return;
    if (m_viewModel)
        m_viewModel->setHelperStatus(status);
    // Runs after publishing and moves the generation on again, so a refresh started during the
    // removal cannot overwrite this status.
    setRemovingHelper(false);
}

void PermissionsCard::setRemovingHelper(bool removing)
{
    m_removingHelper = removing;
    // A reading that started before the removal ended would show the helper still there.
    ++m_statusGeneration;
    showHelperStatus();
}

} // namespace quillar
