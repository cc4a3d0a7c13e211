/*
 * Builds the settings card of two switches and four pickers, each bound to one AppSettings value.
 * A user's click or pick calls the matching setter at once. In turn, every change signal of the
 * store calls showSettings, which copies all six stored values back into the controls, so the
 * controls follow the store whichever side changed it. Each picker keeps its choices' stored
 * values as item data, so a stored value is found by lookup rather than by position. Controls get
 * their object names in the constructor before the rows are built, because each row's save-failure
 * notice is keyed by that name.
 */
#include "ui/settings/BehaviourCard.h"

#include <tuple>

#include <QComboBox>
#include <QVBoxLayout>

#include "core/settings/AppSettings.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/Switch.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// Lists the choices in the given order, with each item's data being the choice's value. For
// example, {"1 GB", 1000} shows "1 GB" and carries 1000, which showChoice and the activated
// handler read back.
QComboBox* picker(const QList<BehaviourCard::Choice>& choices)
{
    auto* box = new QComboBox;
    box->setFixedWidth(110);
    box->setFont(Theme::font(12));
    for (const BehaviourCard::Choice& choice : choices)
        box->addItem(choice.title, choice.value);
    return box;
}

// Shows the stored value's choice; a value that is none of them shows no choice at all.
void showChoice(QComboBox* box, int value)
{
    // findData gives -1 for a value not among the items, and index -1 clears the box. For example,
    // a stored cache age of 2 days shows an empty picker rather than the nearest choice.
    box->setCurrentIndex(box->findData(value));
}

} // namespace

const QList<BehaviourCard::Choice>& BehaviourCard::cacheAgeChoices()
{
    // A function-local static is built once, on the first call. tr therefore runs only then, and
    // the titles keep the language in force at that moment.
    static const QList<Choice> choices = {
        {tr("1 day"), 1}, {tr("3 days"), 3}, {tr("7 days"), 7}, {tr("14 days"), 14}, {tr("30 days"), 30},
    };
    return choices;
}

const QList<BehaviourCard::Choice>& BehaviourCard::largeFileChoices()
{
    // Decimal sizes: "1 GB" is 1000 megabytes.
    static const QList<Choice> choices = {
        {tr("100 MB"), 100}, {tr("250 MB"), 250}, {tr("500 MB"), 500}, {tr("1 GB"), 1000}, {tr("5 GB"), 5000},
    };
    return choices;
}

const QList<BehaviourCard::Choice>& BehaviourCard::oldDownloadsChoices()
{
    static const QList<Choice> choices = {
        {tr("7 days"), 7},
        {tr("30 days"), 30},
        {tr("90 days"), 90},
        {tr("180 days"), 180},
    };
    return choices;
}

const QList<BehaviourCard::Choice>& BehaviourCard::refreshChoices()
{
    static const QList<Choice> choices = {
        {tr("5 min"), 5},
        {tr("10 min"), 10},
        {tr("30 min"), 30},
        {tr("60 min"), 60},
    };
    return choices;
}

BehaviourCard::BehaviourCard(AppViewModel* viewModel, QWidget* parent)
    : SettingsSection(tr("Safety & behaviour"), 14, parent), m_viewModel(viewModel)
{
    Q_ASSERT(viewModel);
    AppSettings* settings = m_viewModel->settings();

    m_trash = new Switch;
    m_trash->setObjectName(QStringLiteral("trashInsteadOfDelete"));
    // clicked, unlike toggled, is not emitted by setChecked, so showSettings updating the switch
    // never writes back to the store.
    connect(m_trash, &QAbstractButton::clicked, settings, &AppSettings::setTrashInsteadOfDelete);
    m_confirmSafe = new Switch;
    m_confirmSafe->setObjectName(QStringLiteral("confirmSafeTasks"));
    connect(m_confirmSafe, &QAbstractButton::clicked, settings, &AppSettings::setConfirmSafeTasks);

    // One wiring serves all four pickers through a pointer to the matching int setter. The handler
    // stores the picked item's data, not its index, so reordering a choice list changes no stored
    // value.
    const auto bind = [settings](QComboBox* box, const QString& name, void (AppSettings::*setter)(int)) {
        box->setObjectName(name);
        // Only a choice the user makes is stored; showing the stored value stores nothing.
        connect(box, &QComboBox::activated, settings,
                [box, settings, setter](int index) { (settings->*setter)(box->itemData(index).toInt()); });
    };
    m_cacheAge = picker(cacheAgeChoices());
    bind(m_cacheAge, QStringLiteral("cacheAgeDays"), &AppSettings::setCacheAgeDays);
    m_largeFile = picker(largeFileChoices());
    bind(m_largeFile, QStringLiteral("largeFileMinMB"), &AppSettings::setLargeFileMinMB);
    m_oldDownloads = picker(oldDownloadsChoices());
    bind(m_oldDownloads, QStringLiteral("oldDownloadsDays"), &AppSettings::setOldDownloadsDays);
    m_refresh = picker(refreshChoices());
    bind(m_refresh, QStringLiteral("refreshMinutes"), &AppSettings::setRefreshMinutes);

    // Title, explanation and control of each row, in the order they are shown.
    const QList<std::tuple<QString, QString, QWidget*>> rows = {
        {tr("Move to Trash when possible"),
         tr("Backups, downloads, leftovers and mail attachments go to the Trash instead of being deleted. Caches "
            "and logs are always deleted directly."),
         m_trash},
        {tr("Confirm even Safe tasks"),
         tr("Show the confirmation dialog for every task, not only for those marked Caution or Elevated."),
         m_confirmSafe},
        {tr("Keep caches younger than"),
         tr("User cache entries modified more recently than this are considered in use and never proposed."),
         m_cacheAge},
        {tr("Large file threshold"), tr("Minimum size for the Large Files finder."), m_largeFile},
        {tr("Old downloads after"), tr("Downloads older than this are proposed for the Trash."), m_oldDownloads},
        {tr("Dashboard refresh"), tr("How often the disk scan behind the recommendations runs. It never overlaps."),
         m_refresh},
    };
    // Separators go only between rows: none before the first and none after the last.
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            column()->addWidget(separatorLine(card()));
        const auto& [title, detail, control] = rows.at(i);
        QWidget* row = settingRow(title, detail, control);
        column()->addWidget(row);
        // Each control is named after the setting it stores.
        addSaveFailureNotice(settings, control->objectName(), row);
    }

    // A change to any of the six values redraws all six controls from the store.
    for (auto signal : {&AppSettings::trashInsteadOfDeleteChanged, &AppSettings::confirmSafeTasksChanged})
        connect(settings, signal, this, &BehaviourCard::showSettings);
    for (auto signal : {&AppSettings::cacheAgeDaysChanged, &AppSettings::largeFileMinMBChanged,
                        &AppSettings::oldDownloadsDaysChanged, &AppSettings::refreshMinutesChanged})
        connect(settings, signal, this, &BehaviourCard::showSettings);
    // Fills the controls once here, since the change signals only report later changes.
    showSettings();
}

// Reads every value afresh rather than only the one that changed, which is what lets one slot
// serve all six signals.
void BehaviourCard::showSettings()
{
    const AppSettings* settings = m_viewModel->settings();
    m_trash->setChecked(settings->trashInsteadOfDelete());
    m_confirmSafe->setChecked(settings->confirmSafeTasks());
    showChoice(m_cacheAge, settings->cacheAgeDays());
    showChoice(m_largeFile, settings->largeFileMinMB());
    showChoice(m_oldDownloads, settings->oldDownloadsDays());
    showChoice(m_refresh, settings->refreshMinutes());
}

} // namespace quillar
