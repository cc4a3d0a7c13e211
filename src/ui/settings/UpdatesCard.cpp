/*
 * Builds the Updates card and keeps it in step with the update coordinator. The constructor lays
 * out a switch row, then the installed-version and status labels beside a Check Now button. User
 * actions go straight to the coordinator. Every coordinator change signal re-runs showState(),
 * which rereads the whole state rather than applying single changes. The injected clock function
 * supplies the "now" against which the last check's relative date is worded.
 */
#include "ui/settings/UpdatesCard.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/format/RelativeDateFormatter.h"
#include "platform/Bundle.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/Switch.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"
#include "ui/update/UpdateCoordinator.h"
#include "updater/UpdateManifest.h"

namespace quillar {

UpdatesCard::UpdatesCard(UpdateCoordinator* updates, std::shared_ptr<Bundle> bundle, std::function<QDateTime()> now,
                         QWidget* parent)
    : SettingsSection(tr("Updates"), 14, parent),
      m_updates(updates),
      m_bundle(std::move(bundle)),
      m_now(std::move(now))
{
    Q_ASSERT(updates);
    Card* panel = card();

    m_automaticChecks = new Switch;
    m_automaticChecks->setObjectName(QStringLiteral("automaticChecks"));
    // The switch uses clicked rather than toggled because clicked fires only on user clicks. That
    // way, setChecked() in showState() does not echo back into the coordinator.
    connect(m_automaticChecks, &QAbstractButton::clicked, this, [this](bool on) {
        // Only decides whether the automatic checks do anything; no check starts here.
        if (m_updates)
            m_updates->setAutomaticChecks(on);
    });
    const QString detail = tr("Every six hours Quillar fetches a signed manifest from ") + m_updates->updateHost() +
                           tr(". No account, no identifiers, nothing else is sent.");
    column()->addWidget(settingRow(tr("Check for updates automatically"), detail, m_automaticChecks));
    column()->addWidget(separatorLine(panel));

    auto* line = new QHBoxLayout;
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    m_installedVersion = plainLabel(QString(), Theme::font(13, QFont::DemiBold), Theme::primaryText(), panel);
    m_installedVersion->setObjectName(QStringLiteral("installedVersion"));
    // The result of the last check can be a long error: it wraps.
    m_updateStatus =
        new ElidedLabel(QString(), Theme::font(11), Theme::secondaryText(), ElidedLabel::kNoLimit, 0, panel);
    m_updateStatus->setObjectName(QStringLiteral("updateStatus"));
    texts->addWidget(m_installedVersion);
    texts->addWidget(m_updateStatus);
    line->addLayout(texts, 1);

    // While a check runs the button's label starts with the spinner.
    m_checkNow = new TintedButton(tr("Check Now"), TintedButton::Kind::Prominent, TintedButton::ControlSize::Small,
                                  Theme::accent(), panel);
    m_checkNow->setObjectName(QStringLiteral("checkNow"));
    m_checkNow->setAccessibleName(tr("Check for updates now"));
    connect(m_checkNow, &QAbstractButton::clicked, this, [this] {
        // m_updates is a QPointer, so once the coordinator is destroyed it reads null and the
        // click does nothing.
        if (m_updates)
            m_updates->checkManually();
    });
    line->addWidget(m_checkNow, 0, Qt::AlignVCenter);
    column()->addLayout(line);

    connect(m_updates, &UpdateCoordinator::changed, this, &UpdatesCard::showState);
    showState();
}

void UpdatesCard::showState()
{
    // With the coordinator gone, the widgets keep whatever they last showed.
    if (!m_updates)
        return;
    m_automaticChecks->setChecked(m_updates->automaticChecks());

    const InstalledVersion installed = InstalledVersion::fromInfoDictionary(m_bundle->infoDictionary());
    m_installedVersion->setText(tr("Installed: Quillar %1 (build %2)").arg(installed.version).arg(installed.build));

    // A stored result text, such as an error, wins. Without one, the card shows "Last check" with
    // a relative date. With neither, it shows this text.
    QString status = tr("Not checked yet");
    if (const std::optional<QString> result = m_updates->lastResult())
        status = *result;
    else if (const std::optional<QDateTime> date = m_updates->lastCheckDate())
        status = tr("Last check ") + RelativeDateFormatter::string(*date, m_now());
    m_updateStatus->setText(status);

    // While a check runs, the button shows busy and is disabled, so a second manual check cannot
    // be started from here.
    const bool checking = m_updates->isChecking();
    m_checkNow->setBusy(checking);
    m_checkNow->setEnabled(!checking);
}

} // namespace quillar
