#include "ui/settings/SettingsView.h"

#include <algorithm>
#include <tuple>

#include <QApplication>
#include <QComboBox>
#include <QFileDialog>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QScrollArea>
#include <QShowEvent>
#include <QTreeView>
#include <QVBoxLayout>

#include "core/concurrency/Detached.h"
#include "core/format/RelativeDateFormatter.h"
#include "core/format/SizeFormatter.h"
#include "core/history/OperationLogger.h"
#include "core/privilege/PrivilegeBroker.h"
#include "core/settings/AppSettings.h"
#include "platform/Bundle.h"
#include "platform/PathUtil.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/ConfirmationBox.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/Spinner.h"
#include "ui/components/Switch.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/settings/NeverTouchList.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/SymbolIcon.h"
#include "ui/theme/Theme.h"
#include "ui/update/UpdateCoordinator.h"
#include "updater/UpdateManifest.h"

namespace quillar {

namespace {

using HelperStatus = PrivilegeBroker::HelperStatus;

// A section: its name in small upper-case letters over its card.
QWidget* section(const QString& name, Card* card, QWidget* parent)
{
    auto* box = new QWidget(parent);
    auto* column = new QVBoxLayout(box);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QFont font = Theme::font(11, QFont::DemiBold);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    QLabel* label = plainLabel(name, font, Theme::tertiaryText(), box);
    label->setObjectName(QStringLiteral("sectionLabel"));
    column->addWidget(label);
    card->setParent(box);
    column->addWidget(card);
    return box;
}

// A card whose content is a column with the given spacing.
std::pair<Card*, QVBoxLayout*> card(int spacing)
{
    auto* panel = new Card(16);
    auto* column = new QVBoxLayout(panel);
    column->setContentsMargins(0, 0, 0, 0); // the card's own margins hold its padding
    column->setSpacing(spacing);
    return {panel, column};
}

// A setting: title and detail on the leading side, the control on the trailing side.
QWidget* settingRow(const QString& title, const QString& detail, QWidget* control, QWidget* parent)
{
    const QString name = control->objectName();
    auto* row = new QWidget(parent);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // Any height the row has beyond the texts' own goes above and below them, never between.
    texts->addStretch(1);
    texts->addWidget(plainLabel(title, Theme::font(13, QFont::DemiBold), Theme::primaryText(), row));
    QLabel* detailLabel = wrappingLabel(detail, Theme::font(11), Theme::secondaryText(), row);
    detailLabel->setObjectName(name + QStringLiteral("Detail"));
    texts->addWidget(detailLabel);
    texts->addStretch(1);
    line->addLayout(texts, 1);
    control->setParent(row);
    line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

QComboBox* picker(const QList<SettingsView::Choice>& choices, QWidget* parent)
{
    auto* box = new QComboBox(parent);
    box->setFixedWidth(110);
    box->setFont(Theme::font(12));
    for (const SettingsView::Choice& choice : choices)
        box->addItem(choice.title, choice.value);
    return box;
}

// Shows the stored value's choice; a value that is none of them shows no choice at all.
void showChoice(QComboBox* box, int value)
{
    box->setCurrentIndex(box->findData(value));
}

QString bundleVersionText(const Bundle& bundle)
{
    const QVariant version = bundle.infoDictionary().value(QStringLiteral("CFBundleShortVersionString"));
    return u'v' + (version.typeId() == QMetaType::QString ? version.toString() : QStringLiteral("dev"));
}

} // namespace

SettingsView::Services SettingsView::Services::shared()
{
    Services services;
    services.broker = PrivilegeBroker::shared();
    services.fullDiskAccess = [] { return AppViewModel::probeFullDiskAccess(); };
    services.bundle = Bundle::shared();
    services.systemFacts = [] { return SystemFacts::current(); };
    services.now = [] { return QDateTime::currentDateTime(); };
    services.home = PathUtil::home();
    return services;
}

const QList<SettingsView::Choice>& SettingsView::cacheAgeChoices()
{
    static const QList<Choice> choices = {
        {tr("1 day"), 1}, {tr("3 days"), 3}, {tr("7 days"), 7}, {tr("14 days"), 14}, {tr("30 days"), 30},
    };
    return choices;
}

const QList<SettingsView::Choice>& SettingsView::largeFileChoices()
{
    // Decimal sizes: "1 GB" is 1000 megabytes.
    static const QList<Choice> choices = {
        {tr("100 MB"), 100}, {tr("250 MB"), 250}, {tr("500 MB"), 500}, {tr("1 GB"), 1000}, {tr("5 GB"), 5000},
    };
    return choices;
}

const QList<SettingsView::Choice>& SettingsView::oldDownloadsChoices()
{
    static const QList<Choice> choices = {
        {tr("7 days"), 7},
        {tr("30 days"), 30},
        {tr("90 days"), 90},
        {tr("180 days"), 180},
    };
    return choices;
}

const QList<SettingsView::Choice>& SettingsView::refreshChoices()
{
    static const QList<Choice> choices = {
        {tr("5 min"), 5},
        {tr("10 min"), 10},
        {tr("30 min"), 30},
        {tr("60 min"), 60},
    };
    return choices;
}

SettingsView::SettingsView(AppViewModel* viewModel, UpdateCoordinator* updates, Services services, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_updates(updates), m_services(std::move(services))
{
    Q_ASSERT(viewModel && updates);
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(this);
    scroll->setObjectName(QStringLiteral("settingsScroll"));
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll);

    auto* content = new QWidget;
    content->setObjectName(QStringLiteral("settingsContent"));
    content->setAutoFillBackground(true);
    QPalette palette = content->palette();
    palette.setColor(QPalette::Window, Theme::windowBackground());
    content->setPalette(palette);
    scroll->viewport()->setPalette(palette);
    scroll->viewport()->setAutoFillBackground(true);

    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(24);
    column->addWidget(buildHeader());
    column->addWidget(buildUpdates());
    column->addWidget(buildPermissions());
    column->addWidget(buildBehaviour());
    column->addWidget(buildExclusions());
    column->addWidget(buildHistory());
    column->addWidget(buildInfo());
    column->addStretch(1);
    scroll->setWidget(content);

    connect(m_updates, &UpdateCoordinator::changed, this, &SettingsView::showUpdates);
    connect(m_viewModel, &AppViewModel::helperStatusChanged, this, &SettingsView::showHelperStatus);
    connect(m_viewModel, &AppViewModel::isInstallingHelperChanged, this, [this] {
        // A reading that started before the installation finished would show the status before it.
        ++m_statusGeneration;
        showHelperStatus();
    });
    connect(m_viewModel, &AppViewModel::hasFullDiskAccessChanged, this, &SettingsView::showFullDiskAccess);
    connect(m_viewModel, &AppViewModel::totalTasksRunChanged, this, &SettingsView::showHistory);
    connect(m_viewModel, &AppViewModel::totalRecoveredChanged, this, &SettingsView::showHistory);
    connect(m_viewModel, &AppViewModel::storageInfoChanged, this, &SettingsView::showInfo);

    AppSettings* settings = m_viewModel->settings();
    for (auto signal : {&AppSettings::trashInsteadOfDeleteChanged, &AppSettings::confirmSafeTasksChanged})
        connect(settings, signal, this, &SettingsView::showBehaviour);
    for (auto signal : {&AppSettings::cacheAgeDaysChanged, &AppSettings::largeFileMinMBChanged,
                        &AppSettings::oldDownloadsDaysChanged, &AppSettings::refreshMinutesChanged})
        connect(settings, signal, this, &SettingsView::showBehaviour);
    connect(settings, &AppSettings::excludedPathsChanged, this, &SettingsView::showExclusions);

    // The states the user can change elsewhere (System Settings, another window) are read again
    // whenever the application comes back to the front while the page is on screen.
    connect(qApp, &QGuiApplication::applicationStateChanged, this, [this](Qt::ApplicationState state) {
        if (state == Qt::ApplicationActive && isVisible())
            startRefresh();
    });

    showUpdates();
    showHelperStatus();
    showFullDiskAccess();
    showBehaviour();
    showExclusions();
    showHistory();
    showInfo();
}

SettingsView::~SettingsView() = default;

QMessageBox* SettingsView::clearConfirmation() const
{
    return m_clearConfirmation;
}

QFileDialog* SettingsView::folderPanel() const
{
    return m_folderPanel;
}

void SettingsView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Theme::windowBackground());
}

void SettingsView::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous()) {
        startRefresh();
        showUpdates(); // the relative date of the last check moves on while the page is hidden
        showInfo();
    }
}

// Header and Updates

QWidget* SettingsView::buildHeader()
{
    auto* header = new QWidget;
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(5);
    QLabel* title = plainLabel(tr("Settings"), Theme::font(24, QFont::Bold), Theme::primaryText(), header);
    title->setObjectName(QStringLiteral("title"));
    column->addWidget(title);
    column->addWidget(
        plainLabel(tr("Permissions, safety rules and behaviour"), Theme::font(13), Theme::secondaryText(), header));
    return header;
}

QWidget* SettingsView::buildUpdates()
{
    auto [panel, column] = card(14);

    m_automaticChecks = new Switch;
    m_automaticChecks->setObjectName(QStringLiteral("automaticChecks"));
    connect(m_automaticChecks, &QAbstractButton::clicked, this, [this](bool on) {
        // Only decides whether the automatic checks do anything; no check starts here.
        if (m_updates)
            m_updates->setAutomaticChecks(on);
    });
    const QString detail = tr("Every six hours Quillar fetches a signed manifest from ") + m_updates->updateHost() +
                           tr(". No account, no identifiers, nothing else is sent.");
    column->addWidget(settingRow(tr("Check for updates automatically"), detail, m_automaticChecks, panel));
    column->addWidget(separatorLine(panel));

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
    connect(m_checkNow, &QAbstractButton::clicked, this, [this] {
        if (m_updates)
            m_updates->checkManually();
    });
    line->addWidget(m_checkNow, 0, Qt::AlignVCenter);
    column->addLayout(line);

    return section(tr("Updates"), panel, this);
}

void SettingsView::showUpdates()
{
    if (!m_updates)
        return;
    m_automaticChecks->setChecked(m_updates->automaticChecks());

    const InstalledVersion installed = InstalledVersion::fromInfoDictionary(m_services.bundle->infoDictionary());
    m_installedVersion->setText(tr("Installed: Quillar %1 (build %2)").arg(installed.version).arg(installed.build));

    QString status = tr("Not checked yet");
    if (const std::optional<QString> result = m_updates->lastResult())
        status = *result;
    else if (const std::optional<QDateTime> date = m_updates->lastCheckDate())
        status = tr("Last check ") + RelativeDateFormatter::string(*date, m_services.now());
    m_updateStatus->setText(status);

    const bool checking = m_updates->isChecking();
    m_checkNow->setBusy(checking);
    m_checkNow->setEnabled(!checking);
}

// Permissions

QWidget* SettingsView::buildPermissions()
{
    auto [panel, column] = card(14);

    // One row: the dot, a column of texts and the row's buttons (at most one shown).
    const auto row = [panel](StatusDot*& dot, const QString& title, QVBoxLayout*& texts) {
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
        auto* b = new TintedButton(text, prominent ? TintedButton::Kind::Prominent : TintedButton::Kind::Bordered,
                                   TintedButton::ControlSize::Small, prominent ? Theme::accent() : QColor(), panel);
        b->setObjectName(name);
        return b;
    };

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
    m_installHelper = button(QStringLiteral("installHelper"), tr("Install"), true);
    m_openLoginItems = button(QStringLiteral("openLoginItems"), tr("Open Login Items"), true);
    m_removeHelper = button(QStringLiteral("removeHelper"), tr("Remove"), false);
    for (TintedButton* b : {m_installHelper, m_openLoginItems, m_removeHelper})
        helper->addWidget(b, 0, Qt::AlignTop);
    // Both "Install" and "Open Login Items" run the registration: here the waiting units are
    // enabled by the same administrator step that installs them, and the status is read again.
    const auto install = [this] {
        if (m_viewModel)
            QCoro::connect(m_viewModel->installHelper(), this, [] {});
    };
    connect(m_installHelper, &QAbstractButton::clicked, this, install);
    connect(m_openLoginItems, &QAbstractButton::clicked, this, install);
    connect(m_removeHelper, &QAbstractButton::clicked, this, [this] { QCoro::connect(removeHelper(), this, [] {}); });
    column->addLayout(helper);

    column->addWidget(separatorLine(panel));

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
    column->addLayout(access);

    return section(tr("Permissions"), panel, this);
}

void SettingsView::showHelperStatus()
{
    const HelperStatus& status = m_viewModel->helperStatus();
    m_helperDot->setCondition(status.is<HelperStatus::Enabled>());
    m_helperLabel->setText(status.label());
    m_installHelper->setVisible(status.is<HelperStatus::NotRegistered>());
    m_openLoginItems->setVisible(status.is<HelperStatus::RequiresApproval>());
    m_removeHelper->setVisible(status.is<HelperStatus::Enabled>());
    // One registration or removal at a time, and none while either runs.
    const bool busy = m_viewModel->isInstallingHelper() || m_removingHelper;
    for (TintedButton* b : {m_installHelper, m_openLoginItems, m_removeHelper})
        b->setEnabled(!busy);
}

void SettingsView::showFullDiskAccess()
{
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

void SettingsView::startRefresh()
{
    QCoro::connect(refreshPermissions(), this, [] {});
}

QCoro::Task<> SettingsView::refreshPermissions()
{
    QPointer<SettingsView> self(this);
    const quint64 generation = ++m_statusGeneration;
    struct Reading {
        HelperStatus helper;
        bool fullDiskAccess;
    };
    auto broker = m_services.broker;
    auto probe = m_services.fullDiskAccess;
    // Started in its own statement: g++ 12 destroys temporaries of a co_await expression twice.
    auto reading = detached(TaskPriority::UserInitiated, [broker, probe] {
        return Reading{broker->status(), probe()};
    });
    const Reading read = co_await reading.value();
    if (!self || !m_viewModel || generation != m_statusGeneration)
        co_return;
    m_viewModel->setHelperStatus(read.helper);
    m_viewModel->setHasFullDiskAccess(read.fullDiskAccess);
}

QCoro::Task<> SettingsView::removeHelper()
{
    if (m_removingHelper || !m_viewModel || m_viewModel->isInstallingHelper())
        co_return;
    QPointer<SettingsView> self(this);
    setRemovingHelper(true);
    auto broker = m_services.broker;
    auto removal = detached(TaskPriority::UserInitiated, [broker] {
        broker->unregisterHelper();
        return broker->status();
    });
    const HelperStatus status = co_await removal.value();
    if (!self)
        co_return;
    if (m_viewModel)
        m_viewModel->setHelperStatus(status);
    setRemovingHelper(false);
}

void SettingsView::setRemovingHelper(bool removing)
{
    m_removingHelper = removing;
    // A reading that started before the removal ended would show the helper still there.
    ++m_statusGeneration;
    showHelperStatus();
}

// Safety & behaviour

QWidget* SettingsView::buildBehaviour()
{
    auto [panel, column] = card(14);
    AppSettings* settings = m_viewModel->settings();

    m_trash = new Switch;
    m_trash->setObjectName(QStringLiteral("trashInsteadOfDelete"));
    connect(m_trash, &QAbstractButton::clicked, settings, &AppSettings::setTrashInsteadOfDelete);
    m_confirmSafe = new Switch;
    m_confirmSafe->setObjectName(QStringLiteral("confirmSafeTasks"));
    connect(m_confirmSafe, &QAbstractButton::clicked, settings, &AppSettings::setConfirmSafeTasks);

    const auto bind = [settings](QComboBox* box, const QString& name, void (AppSettings::*setter)(int)) {
        box->setObjectName(name);
        // Only a choice the user makes is stored; showing the stored value stores nothing.
        connect(box, &QComboBox::activated, settings,
                [box, settings, setter](int index) { (settings->*setter)(box->itemData(index).toInt()); });
    };
    m_cacheAge = picker(cacheAgeChoices(), nullptr);
    bind(m_cacheAge, QStringLiteral("cacheAgeDays"), &AppSettings::setCacheAgeDays);
    m_largeFile = picker(largeFileChoices(), nullptr);
    bind(m_largeFile, QStringLiteral("largeFileMinMB"), &AppSettings::setLargeFileMinMB);
    m_oldDownloads = picker(oldDownloadsChoices(), nullptr);
    bind(m_oldDownloads, QStringLiteral("oldDownloadsDays"), &AppSettings::setOldDownloadsDays);
    m_refresh = picker(refreshChoices(), nullptr);
    bind(m_refresh, QStringLiteral("refreshMinutes"), &AppSettings::setRefreshMinutes);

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
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            column->addWidget(separatorLine(panel));
        const auto& [title, detail, control] = rows.at(i);
        column->addWidget(settingRow(title, detail, control, panel));
    }
    return section(tr("Safety & behaviour"), panel, this);
}

void SettingsView::showBehaviour()
{
    const AppSettings* settings = m_viewModel->settings();
    m_trash->setChecked(settings->trashInsteadOfDelete());
    m_confirmSafe->setChecked(settings->confirmSafeTasks());
    showChoice(m_cacheAge, settings->cacheAgeDays());
    showChoice(m_largeFile, settings->largeFileMinMB());
    showChoice(m_oldDownloads, settings->oldDownloadsDays());
    showChoice(m_refresh, settings->refreshMinutes());
}

// Never touch

QWidget* SettingsView::buildExclusions()
{
    auto [panel, column] = card(10);
    column->addWidget(
        wrappingLabel(tr("Folders listed here are skipped by every cleanup task, including their contents."),
                      Theme::font(11), Theme::secondaryText(), panel));
    m_exclusionRows = new QVBoxLayout;
    m_exclusionRows->setSpacing(6);
    column->addLayout(m_exclusionRows);

    auto* input = new QHBoxLayout;
    m_newExclusion = new QLineEdit(panel);
    m_newExclusion->setObjectName(QStringLiteral("newExclusion"));
    m_newExclusion->setPlaceholderText(QStringLiteral("~/Documents/Important"));
    m_newExclusion->setFont(Theme::font(12));
    // Return adds nothing; only "Add" does.
    auto* add =
        new TintedButton(tr("Add"), TintedButton::Kind::Bordered, TintedButton::ControlSize::Small, QColor(), panel);
    add->setObjectName(QStringLiteral("addExclusion"));
    connect(add, &QAbstractButton::clicked, this, &SettingsView::addExclusion);
    auto* choose = new TintedButton(tr("Choose…"), TintedButton::Kind::Bordered, TintedButton::ControlSize::Small,
                                    QColor(), panel);
    choose->setObjectName(QStringLiteral("chooseExclusion"));
    connect(choose, &QAbstractButton::clicked, this, &SettingsView::chooseExclusions);
    input->addWidget(m_newExclusion, 1);
    input->addWidget(add);
    input->addWidget(choose);
    column->addLayout(input);

    m_exclusionReason = plainLabel(QString(), Theme::font(11), Theme::caution(), panel);
    m_exclusionReason->setObjectName(QStringLiteral("exclusionReason"));
    m_exclusionReason->hide();
    column->addWidget(m_exclusionReason);
    // The reason belongs to the text it was given for.
    connect(m_newExclusion, &QLineEdit::textEdited, m_exclusionReason, &QWidget::hide);

    return section(tr("Never touch"), panel, this);
}

void SettingsView::showExclusions()
{
    // A row's own button may be what changed the list: the old rows go once its click has returned.
    while (QLayoutItem* item = m_exclusionRows->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->hide();
            widget->deleteLater();
        }
        delete item;
    }
    AppSettings* settings = m_viewModel->settings();
    QWidget* parent = m_exclusionRows->parentWidget();
    for (const QString& entry : settings->excludedPaths()) {
        auto* row = new QWidget(parent);
        row->setObjectName(QStringLiteral("exclusionRow"));
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        line->addWidget(new SymbolView(QStringLiteral("folder"), 13, Theme::tertiaryText(), row));
        // The entry exactly as stored, wrapped (inside a folder name too) when it is longer than the row.
        QLabel* path = new ElidedLabel(entry, Theme::font(12, QFont::Normal, Theme::FontDesign::Monospaced),
                                       Theme::primaryText(), ElidedLabel::kNoLimit, 0, row);
        path->setObjectName(QStringLiteral("exclusionPath"));
        line->addWidget(path, 1);
        auto* remove = new QPushButton(row);
        remove->setObjectName(QStringLiteral("removeExclusion"));
        remove->setFlat(true);
        remove->setAutoDefault(false);
        remove->setCursor(Qt::PointingHandCursor);
        remove->setIcon(SymbolIcon::icon(QStringLiteral("minus.circle"), Theme::secondaryText(), 14));
        remove->setToolTip(tr("Remove"));
        connect(remove, &QAbstractButton::clicked, settings, [settings, entry] {
            settings->setExcludedPaths(NeverTouchList::remove(settings->excludedPaths(), entry));
        });
        line->addWidget(remove);
        m_exclusionRows->addWidget(row);
    }
}

void SettingsView::addExclusion()
{
    AppSettings* settings = m_viewModel->settings();
    const NeverTouchList::Addition addition = NeverTouchList::add(settings->excludedPaths(), m_newExclusion->text());
    if (addition.outcome == NeverTouchList::Addition::Outcome::Refused) {
        m_exclusionReason->setText(addition.reason);
        m_exclusionReason->show();
        return;
    }
    m_exclusionReason->hide();
    m_newExclusion->clear();
    if (addition.outcome == NeverTouchList::Addition::Outcome::Added)
        settings->setExcludedPaths(addition.paths);
}

void SettingsView::chooseExclusions()
{
    if (m_folderPanel)
        return;
    auto* panel = new QFileDialog(window(), tr("Choose folders to never touch"), m_services.home);
    panel->setObjectName(QStringLiteral("folderPanel"));
    panel->setFileMode(QFileDialog::Directory);
    panel->setOption(QFileDialog::ShowDirsOnly, true);
    // The platform's folder chooser takes one folder; the built-in one takes several once its views
    // allow a multiple selection.
    panel->setOption(QFileDialog::DontUseNativeDialog, true);
    for (QAbstractItemView* view : panel->findChildren<QAbstractItemView*>()) {
        if (qobject_cast<QListView*>(view) || qobject_cast<QTreeView*>(view))
            view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    }
    panel->setAttribute(Qt::WA_DeleteOnClose);
    panel->setWindowModality(Qt::WindowModal);
    m_folderPanel = panel;
    connect(panel, &QFileDialog::accepted, this, [this, panel] {
        if (!m_viewModel)
            return;
        AppSettings* settings = m_viewModel->settings();
        // Each new folder is stored as it is added.
        for (const QString& folder : panel->selectedFiles()) {
            const QStringList paths = NeverTouchList::addChosen(settings->excludedPaths(), {folder}, m_services.home);
            if (paths != settings->excludedPaths())
                settings->setExcludedPaths(paths);
        }
    });
    panel->open();
}

// History

QWidget* SettingsView::buildHistory()
{
    auto [panel, column] = card(14);
    auto* line = new QHBoxLayout;
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    texts->addWidget(
        plainLabel(tr("Maintenance History"), Theme::font(13, QFont::DemiBold), Theme::primaryText(), panel));
    m_historySummary = plainLabel(QString(), Theme::font(11), Theme::secondaryText(), panel);
    m_historySummary->setObjectName(QStringLiteral("historySummary"));
    texts->addWidget(m_historySummary);
    line->addLayout(texts, 1);
    // Its action destroys something: the label is in the elevated colour.
    m_clearHistory = new TintedButton(tr("Clear History"), TintedButton::Kind::Bordered,
                                      TintedButton::ControlSize::Small, Theme::elevated(), panel);
    m_clearHistory->setObjectName(QStringLiteral("clearHistory"));
    connect(m_clearHistory, &QAbstractButton::clicked, this, &SettingsView::askToClearHistory);
    line->addWidget(m_clearHistory, 0, Qt::AlignVCenter);
    column->addLayout(line);
    return section(tr("History"), panel, this);
}

void SettingsView::showHistory()
{
    m_historySummary->setText(QString::number(m_viewModel->totalTasksRun()) + tr(" operations, ") +
                              SizeFormatter::file(std::max<qint64>(m_viewModel->totalRecovered(), 0)) +
                              tr(" recovered in total"));
}

void SettingsView::askToClearHistory()
{
    if (m_clearConfirmation || m_clearingHistory)
        return;
    // Nothing brings the history back: the alert defaults to Cancel.
    auto* alert =
        new ConfirmationBox(tr("Clear History"), tr("This removes all history records. It does not affect your files."),
                            tr("Clear"), true, window());
    alert->setObjectName(QStringLiteral("clearConfirmation"));
    alert->confirmButton()->setObjectName(QStringLiteral("clear"));
    m_clearConfirmation = alert;
    connect(alert, &QMessageBox::finished, this, [this, alert] {
        if (alert->isConfirmed())
            QCoro::connect(clearHistory(), this, [] {});
    });
    alert->open();
}

QCoro::Task<> SettingsView::clearHistory()
{
    if (m_clearingHistory || !m_viewModel)
        co_return;
    QPointer<SettingsView> self(this);
    setClearingHistory(true);
    // Emptying the store waits for its file to be written.
    auto logger = m_viewModel->logger();
    auto clearing = detached(TaskPriority::UserInitiated, [logger] { logger->clearHistory(); });
    co_await clearing.value();
    if (!self)
        co_return;
    setClearingHistory(false);
    if (m_viewModel)
        QCoro::connect(m_viewModel->loadInitialData(), m_viewModel.data(), [] {});
}

void SettingsView::setClearingHistory(bool clearing)
{
    m_clearingHistory = clearing;
    m_clearHistory->setEnabled(!clearing);
}

// System information

QWidget* SettingsView::buildInfo()
{
    auto [panel, column] = card(10);
    m_infoRows = column;
    return section(tr("System Information"), panel, this);
}

void SettingsView::showInfo()
{
    while (QLayoutItem* item = m_infoRows->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    QWidget* panel = m_infoRows->parentWidget();
    const SystemFacts facts = m_services.systemFacts();
    QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("Quillar"), bundleVersionText(*m_services.bundle)},
        {tr("macOS Version"), facts.operatingSystem},
        {tr("Hostname"), facts.hostName.value_or(tr("Unknown"))},
        {tr("Processor"), facts.processor.value_or(tr("Unknown"))},
        {tr("Memory"), SizeFormatter::file(facts.physicalMemory)},
    };
    if (const auto& storage = m_viewModel->storageInfo()) {
        QString value = SizeFormatter::file(std::max<qint64>(storage->usedSpace, 0)) + tr(" used of ") +
                        SizeFormatter::file(std::max<qint64>(storage->totalSpace, 0));
        if (storage->purgeable >= 1)
            value += tr(" (") + SizeFormatter::file(storage->purgeable) + tr(" purgeable)");
        rows.append({tr("Storage"), value});
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        if (i > 0)
            m_infoRows->addWidget(separatorLine(panel));
        auto* row = new QWidget(panel);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        QLabel* label = plainLabel(rows.at(i).first, Theme::font(12), Theme::secondaryText(), row);
        label->setFixedWidth(120);
        QLabel* value = plainLabel(rows.at(i).second, Theme::font(12, QFont::Medium), Theme::primaryText(), row);
        value->setObjectName(rows.at(i).first);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A long processor name or host name wraps beside its label.
        value->setWordWrap(true);
        line->addWidget(label);
        line->addWidget(value, 1);
        m_infoRows->addWidget(row);
    }
}

} // namespace quillar
