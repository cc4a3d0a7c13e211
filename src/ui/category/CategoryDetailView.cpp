#include "ui/category/CategoryDetailView.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QScrollArea>
#include <QVBoxLayout>

#include "ui/app/AppViewModel.h"
#include "ui/components/FocusChain.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/PageScrollArea.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/runall/RunAllSheet.h"
#include "ui/taskcard/TaskCardView.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/CategoryStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

CategoryDetailView::CategoryDetailView(AppViewModel* viewModel, TaskCategory category, QWidget* parent)
    : QWidget(parent), m_viewModel(viewModel), m_category(category), m_scroll(pageScrollArea(this))
{
    // Opened from a card before its first control shows (a switch still being read), the screen holds
    // the focus itself meanwhile, and is announced by its name.
    setAccessibleName(rawValue(category));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->addWidget(m_scroll);
    m_scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    m_scroll->viewport()->setAutoFillBackground(false);

    auto* content = new QWidget(m_scroll);
    content->setAutoFillBackground(false);
    auto* column = new QVBoxLayout(content);
    column->setContentsMargins(28, 28, 28, 28);
    column->setSpacing(20);

    // Header: the category's badge, title and description, and the run-all button.
    auto* header = new QHBoxLayout;
    header->setSpacing(16);
    const QColor accent = CategoryStyle::color(category);
    header->addWidget(new IconTile(CategoryStyle::symbol(category), accent, 56, 14, 22, 0.08, content), 0,
                      Qt::AlignVCenter);
    auto* titles = new QVBoxLayout;
    titles->setSpacing(4);
    auto* title = plainLabel(rawValue(category), Theme::font(22, QFont::Bold), Theme::primaryText(), content);
    title->setObjectName(QStringLiteral("title"));
    titles->addWidget(title);
    // The description wraps rather than widen the screen.
    auto* description = new ElidedLabel(CategoryStyle::description(category), Theme::font(13), Theme::secondaryText(),
                                        ElidedLabel::kNoLimit, 0, content);
    description->setObjectName(QStringLiteral("description"));
    titles->addWidget(description);
    header->addLayout(titles);
    header->addStretch(1);
    m_cleanButton =
        new TintedButton(TintedButton::Kind::Prominent, TintedButton::ControlSize::Regular, Theme::accent(), content);
    m_cleanButton->setObjectName(QStringLiteral("cleanSafeItems"));
    m_cleanButton->setFont(Theme::font(12, QFont::Medium));
    m_cleanButton->setSymbol(QStringLiteral("sparkles"), 12);
    m_cleanButton->setText(tr("Clean Safe Items…"));
    m_cleanButton->setToolTip(
        tr("Analyze the safe cleanup tasks of this category and review everything before removing"));
    connect(m_cleanButton, &QAbstractButton::clicked, this, [this] { m_viewModel->setRunAllCategory(m_category); });
    header->addWidget(m_cleanButton, 0, Qt::AlignVCenter);
    column->addLayout(header);

    // The Tweaks screen explains its switches.
    if (category == TaskCategory::Tweaks) {
        auto* hint = new Card(12, content);
        hint->setObjectName(QStringLiteral("tweaksHint"));
        auto* row = new QHBoxLayout(hint);
        row->setContentsMargins(0, 0, 0, 0);
        row->setSpacing(10);
        row->addWidget(new SymbolView(QStringLiteral("info.circle"), 13, Theme::accent(), hint), 0, Qt::AlignTop);
        // A fixed caption in Markdown: the back-quoted word shows in code style.
        auto* text = new QLabel(hint);
        text->setTextFormat(Qt::MarkdownText);
        text->setText(tr("Each switch reads the real state of the macOS setting and writes it with `defaults`. "
                         "Finder or the Dock restart when needed; everything is reversible with the same switch."));
        text->setFont(Theme::font(12));
        text->setWordWrap(true);
        text->setTextInteractionFlags(Qt::NoTextInteraction);
        setTextColor(text, Theme::secondaryText());
        row->addWidget(text, 1, Qt::AlignTop);
        m_hint = hint;
        column->addWidget(hint);
    }

    // The task cards, or the message of an empty list.
    m_list = new QVBoxLayout;
    m_list->setSpacing(10);
    column->addLayout(m_list);
    m_emptyRow = new QWidget(content);
    auto* emptyRow = new QHBoxLayout(m_emptyRow);
    emptyRow->setContentsMargins(0, 40, 0, 40);
    // The message quotes the search text, however long: it wraps, each line centred.
    m_empty = new ElidedLabel(QString(), Theme::font(13), Theme::secondaryText(), ElidedLabel::kNoLimit, 0, m_emptyRow);
    m_empty->setObjectName(QStringLiteral("emptyMessage"));
    m_empty->setAlignment(Qt::AlignCenter);
    emptyRow->addStretch(1);
    emptyRow->addWidget(m_empty, 100);
    emptyRow->addStretch(1);
    column->addWidget(m_emptyRow);
    column->addStretch(1);

    m_scroll->setWidget(content);
    showTasks();
    connect(m_viewModel, &AppViewModel::searchTextChanged, this, &CategoryDetailView::showTasks);
}

QList<MaintenanceTask> CategoryDetailView::batchable(const QList<MaintenanceTask>& tasks)
{
    // The run-all sheet's own rule, so the button never offers a sheet with fewer tasks than it promised.
    QList<MaintenanceTask> result;
    for (const MaintenanceTask& task : tasks) {
        if (RunAllSheet::isEligible(task))
            result.append(task);
    }
    return result;
}

QString CategoryDetailView::emptyMessage(TaskCategory category, const QString& searchText)
{
    if (searchText.isEmpty())
        return tr("No tasks in this category.");
    return tr("No tasks in %1 match \"%2\".").arg(rawValue(category), searchText);
}

QString CategoryDetailView::title() const
{
    return rawValue(m_category);
}

QList<TaskCardView*> CategoryDetailView::cards() const
{
    QList<TaskCardView*> result;
    for (const QString& id : m_shownIds)
        result.append(m_cards.value(id));
    return result;
}

void CategoryDetailView::showTasks()
{
    const QList<MaintenanceTask> listed = m_viewModel->tasks(m_category);
    m_cleanButton->setVisible(batchable(listed).size() >= kMinimumBatch);

    QStringList ids;
    for (const MaintenanceTask& task : listed)
        ids.append(task.id);
    if (ids != m_shownIds) {
        // Cards are keyed by task id: a task that stays listed keeps its card (and what its switch
        // read); a task that leaves the list loses it.
        QHash<QString, TaskCardView*> kept;
        for (const MaintenanceTask& task : listed) {
            TaskCardView* card = m_cards.take(task.id);
            if (!card)
                card = new TaskCardView(m_viewModel, task, m_scroll->widget());
            kept.insert(task.id, card);
        }
        for (TaskCardView* gone : std::as_const(m_cards))
            delete gone;
        m_cards = kept;
        while (QLayoutItem* item = m_list->takeAt(0))
            delete item;
        QList<QWidget*> shown;
        for (const QString& id : ids) {
            m_list->addWidget(m_cards.value(id));
            shown.append(m_cards.value(id));
        }
        FocusChain::restore(shown);
        m_shownIds = ids;
    }

    m_emptyRow->setVisible(listed.isEmpty());
    if (listed.isEmpty())
        m_empty->setText(emptyMessage(m_category, m_viewModel->searchText()));
}

void CategoryDetailView::paintEvent(QPaintEvent*)
{
    QPainter(this).fillRect(rect(), Theme::windowBackground());
}

} // namespace quillar
