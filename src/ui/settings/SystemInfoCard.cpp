/*
 * Builds the System Information card as rows of a fixed-width title and a selectable value. The
 * constructor stores the view model, the bundle and a function that reads the facts, then calls
 * showFacts(). showFacts() runs again each time the view model reports a storage-info change. Each
 * run rebuilds every row from scratch and calls the injected function again, so the facts are read
 * afresh each time.
 */
#include "ui/settings/SystemInfoCard.h"

#include <algorithm>

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "core/format/SizeFormatter.h"
#include "platform/Bundle.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/Widgets.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

QString bundleVersionText(const Bundle& bundle)
{
    // A string version such as "1.4" gives "v1.4". A missing or non-string entry gives "vdev".
    const QVariant version = bundle.infoDictionary().value(QStringLiteral("CFBundleShortVersionString"));
    return u'v' + (version.typeId() == QMetaType::QString ? version.toString() : QStringLiteral("dev"));
}

} // namespace

SystemInfoCard::SystemInfoCard(AppViewModel* viewModel, std::shared_ptr<Bundle> bundle,
                               std::function<SystemFacts()> systemFacts, QWidget* parent)
    : SettingsSection(tr("System Information"), 10, parent),
      m_viewModel(viewModel),
      m_bundle(std::move(bundle)),
      m_systemFacts(std::move(systemFacts))
{
    Q_ASSERT(viewModel);
    connect(m_viewModel, &AppViewModel::storageInfoChanged, this, &SystemInfoCard::showFacts);
    showFacts();
}

void SystemInfoCard::showFacts()
{
    // Removes every earlier row and separator, so repeated calls don't stack duplicate rows.
    while (QLayoutItem* item = column()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    Card* panel = card();
    const SystemFacts facts = m_systemFacts();
    QList<std::pair<QString, QString>> rows = {
        {QStringLiteral("Quillar"), bundleVersionText(*m_bundle)},
        {tr("macOS Version"), facts.operatingSystem},
        {tr("Hostname"), facts.hostName.value_or(tr("Unknown"))},
        {tr("Processor"), facts.processor.value_or(tr("Unknown"))},
        {tr("Memory"), SizeFormatter::file(facts.physicalMemory)},
    };
    if (const auto& storage = m_viewModel->storageInfo()) {
        // Negative sizes are clamped to 0 before formatting. Purgeable space is appended only when
        // it is at least one byte.
        QString value = SizeFormatter::file(std::max<qint64>(storage->usedSpace, 0)) + tr(" used of ") +
                        SizeFormatter::file(std::max<qint64>(storage->totalSpace, 0));
        if (storage->purgeable >= 1)
            value += tr(" (") + SizeFormatter::file(storage->purgeable) + tr(" purgeable)");
        rows.append({tr("Storage"), value});
    }
    for (qsizetype i = 0; i < rows.size(); ++i) {
        // Separators go only between rows, so five rows get four lines and six rows get five.
        if (i > 0)
            column()->addWidget(separatorLine(panel));
        auto* row = new QWidget(panel);
        auto* line = new QHBoxLayout(row);
        line->setContentsMargins(0, 0, 0, 0);
        QLabel* label = plainLabel(rows.at(i).first, Theme::font(12), Theme::secondaryText(), row);
        // A fixed 120 px title width lines the values up in one column across all rows.
        label->setFixedWidth(120);
        QLabel* value = plainLabel(rows.at(i).second, Theme::font(12, QFont::Medium), Theme::primaryText(), row);
        // Each value label is named by its row's title, so it can be found by that title.
        value->setObjectName(rows.at(i).first);
        value->setTextInteractionFlags(Qt::TextSelectableByMouse);
        // A long processor name or host name wraps beside its label.
        value->setWordWrap(true);
        line->addWidget(label);
        line->addWidget(value, 1);
        column()->addWidget(row);
    }
}

} // namespace quillar
