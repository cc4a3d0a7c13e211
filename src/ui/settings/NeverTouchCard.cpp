#include "ui/settings/NeverTouchCard.h"

#include <algorithm>

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QShowEvent>
#include <QTimer>
#include <QVBoxLayout>

#include "core/settings/AppSettings.h"
#include "ui/app/AppViewModel.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/FocusChain.h"
#include "ui/components/SymbolButton.h"
#include "ui/components/TintedButton.h"
#include "ui/components/Widgets.h"
#include "ui/settings/FolderChooser.h"
#include "ui/settings/NeverTouchList.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// A block of rows that keeps its height for each width it was asked about until its rows change. The
// page asks for more than one width on every pass (with the scroll bar and without), and a box layout
// keeps only the last one: each pass would wrap the path of every row of every block again.
class RowsLayout final : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;

    int heightForWidth(int width) const override { return heights(width).height; }
    int minimumHeightForWidth(int width) const override { return heights(width).minimum; }
    void invalidate() override
    {
        m_heights.clear();
        QVBoxLayout::invalidate();
    }

private:
    struct Heights {
        int width;
        int height;
        int minimum;
    };

    Heights heights(int width) const
    {
        for (const Heights& known : std::as_const(m_heights)) {
            if (known.width == width)
                return known;
        }
        if (m_heights.size() == kWidthsKept)
            m_heights.removeFirst();
        // The minimum asks for the height first, which is known by then.
        m_heights.append(Heights{width, QVBoxLayout::heightForWidth(width), -1});
        m_heights.last().minimum = QVBoxLayout::minimumHeightForWidth(width);
        return m_heights.constLast();
    }

    static constexpr qsizetype kWidthsKept = 4;
    mutable QList<Heights> m_heights;
};

// The column of blocks: each block stands at its own height for the width, one under the other, whatever
// height the column is given. A block shown in the visible card lays the card out at once, before the
// page has grown; a box layout would squeeze every block into the old height, and lay out every row of
// the list twice, the second time as the page grows.
class BlocksLayout final : public QVBoxLayout {
public:
    using QVBoxLayout::QVBoxLayout;

    void setGeometry(const QRect& rect) override
    {
        QLayout::setGeometry(rect);
        const QRect area = rect.marginsRemoved(contentsMargins());
        int y = area.top();
        for (int i = 0; i < count(); ++i) {
            QLayoutItem* item = itemAt(i);
            if (item->isEmpty())
                continue;
            const int height =
                item->hasHeightForWidth() ? item->heightForWidth(area.width()) : item->sizeHint().height();
            item->setGeometry(QRect(area.left(), y, area.width(), height));
            y += height + spacing();
        }
    }
};

} // namespace

NeverTouchCard::NeverTouchCard(AppViewModel* viewModel, QString home, QWidget* parent)
    : SettingsSection(tr("Never touch"), 10, parent), m_viewModel(viewModel), m_home(std::move(home))
{
    Q_ASSERT(viewModel);
    Card* panel = card();
    column()->addWidget(
        wrappingLabel(tr("Folders listed here are skipped by every cleanup task, including their contents."),
                      Theme::font(11), Theme::secondaryText(), panel));
    m_exclusionRows = new BlocksLayout;
    m_exclusionRows->setSpacing(6);
    column()->addLayout(m_exclusionRows);

    auto* input = new QHBoxLayout;
    m_newExclusion = new QLineEdit(panel);
    m_newExclusion->setObjectName(QStringLiteral("newExclusion"));
    m_newExclusion->setPlaceholderText(QStringLiteral("~/Documents/Important"));
    m_newExclusion->setAccessibleName(tr("Folder to never touch"));
    m_newExclusion->setFont(Theme::font(12));
    // Return adds nothing; only "Add" does.
    auto* add =
        new TintedButton(tr("Add"), TintedButton::Kind::Bordered, TintedButton::ControlSize::Small, QColor(), panel);
    add->setObjectName(QStringLiteral("addExclusion"));
    add->setAccessibleName(tr("Add the folder to never touch"));
    connect(add, &QAbstractButton::clicked, this, &NeverTouchCard::addExclusion);
    m_choose = new TintedButton(tr("Choose…"), TintedButton::Kind::Bordered, TintedButton::ControlSize::Small, QColor(),
                                panel);
    m_choose->setObjectName(QStringLiteral("chooseExclusion"));
    m_choose->setAccessibleName(tr("Choose folders to never touch"));
    connect(m_choose, &QAbstractButton::clicked, this, &NeverTouchCard::chooseExclusions);
    input->addWidget(m_newExclusion, 1);
    input->addWidget(add);
    input->addWidget(m_choose);
    column()->addLayout(input);

    m_exclusionReason = plainLabel(QString(), Theme::font(11), Theme::caution(), panel);
    m_exclusionReason->setObjectName(QStringLiteral("exclusionReason"));
    m_exclusionReason->hide();
    column()->addWidget(m_exclusionReason);
    // The reason belongs to the text it was given for.
    connect(m_newExclusion, &QLineEdit::textEdited, m_exclusionReason, &QWidget::hide);
    addSaveFailureNotice(m_viewModel->settings(), QStringLiteral("excludedPaths"));

    // The rows of a long list come a turn of the event loop at a time: the window answers meanwhile.
    m_rowMaker = new QTimer(this);
    m_rowMaker->setSingleShot(true);
    m_rowMaker->setInterval(0);
    connect(m_rowMaker, &QTimer::timeout, this, [this] {
        makePendingRows(kRowsPerTurn);
        if (isMakingRows())
            m_rowMaker->start();
    });
    connect(m_viewModel->settings(), &AppSettings::excludedPathsChanged, this, &NeverTouchCard::showExclusions);
    showExclusions();
}

FolderChooser* NeverTouchCard::folderPanel() const
{
    return m_folderPanel;
}

void NeverTouchCard::showEvent(QShowEvent* event)
{
    SettingsSection::showEvent(event);
    // The list may have been changed in the file meanwhile (by hand, or by another Quillar process).
    if (!event->spontaneous() && m_viewModel)
        m_viewModel->settings()->reload();
}

void NeverTouchCard::showExclusions()
{
    const QStringList paths = m_viewModel->settings()->excludedPaths();
    // The list as the card holds it: the rows made, then the entries whose rows are still to be made.
    QStringList shown;
    shown.reserve(m_rows.size() + m_pending.size() - m_pendingAt);
    for (const Row& row : std::as_const(m_rows))
        shown.append(row.entry);
    for (qsizetype i = m_pendingAt; i < m_pending.size(); ++i)
        shown.append(m_pending.at(i));

    // What stays: the rows the list still begins with and, once every row is made, those it still ends
    // with. Only a few new rows are put between others (made at once): with more, the rows after them
    // are made anew too, in turns at the end of the list.
    const qsizetype shared = std::min(shown.size(), paths.size());
    qsizetype kept = 0;
    while (kept < shared && shown.at(kept) == paths.at(kept))
        ++kept;
    qsizetype keptAtEnd = 0;
    if (!isMakingRows()) {
        while (kept + keptAtEnd < shared &&
               shown.at(shown.size() - 1 - keptAtEnd) == paths.at(paths.size() - 1 - keptAtEnd))
            ++keptAtEnd;
    }
    if (paths.size() - kept - keptAtEnd > kRowsBetween)
        keptAtEnd = 0;
    const qsizetype rowsKept = std::min(kept, m_rows.size());
    const qsizetype goneEnd = m_rows.size() - keptAtEnd;

    // The row whose remove button has the keyboard focus, if it goes: the focus goes on to the button of
    // the row in its place, or to "Choose…" below the list when no row follows. The window's focus
    // widget counts, active or not.
    const QWidget* focused = window()->focusWidget();
    qsizetype focusedRow = -1;
    QList<QWidget*> gone;
    gone.reserve(goneEnd - rowsKept);
    for (qsizetype i = rowsKept; i < goneEnd; ++i) {
        QWidget* widget = m_rows.at(i).widget;
        if (focusedRow < 0 && focused && widget->isAncestorOf(focused))
            focusedRow = i;
        gone.append(widget);
    }
    // Out of their blocks; a block left empty goes too (it would leave a gap).
    QList<QWidget*> goneBlocks;
    for (QWidget* row : std::as_const(gone)) {
        QWidget* block = row->parentWidget();
        block->layout()->removeWidget(row);
        if (block->layout()->count() == 0 && !goneBlocks.contains(block))
            goneBlocks.append(block);
    }
    for (QWidget* block : std::as_const(goneBlocks))
        m_exclusionRows->removeWidget(block);
    m_rows.remove(rowsKept, goneEnd - rowsKept);

    if (keptAtEnd > 0) {
        m_pending.clear();
        m_pendingAt = 0;
        makeRows(rowsKept, paths.mid(kept, paths.size() - kept - keptAtEnd));
    } else {
        m_pending = paths;
        m_pendingAt = rowsKept;
        makePendingRows(kRowsPerTurn);
    }
    if (focusedRow >= 0) {
        if (focusedRow >= m_rows.size())
            makePendingRows(focusedRow + 1 - m_rows.size());
        QWidget* next = focusedRow < m_rows.size() ? m_rows.at(focusedRow).remove : m_choose;
        next->setFocus(Qt::TabFocusReason);
    }
    if (isMakingRows())
        m_rowMaker->start();
    // A row's own button may be what changed the list: the old rows go once its click has returned.
    for (QWidget* widget : std::as_const(gone) + goneBlocks) {
        widget->hide();
        widget->deleteLater();
    }
}

void NeverTouchCard::makePendingRows(qsizetype count)
{
    const qsizetype made = std::clamp<qsizetype>(count, 0, m_pending.size() - m_pendingAt);
    const QStringList entries = m_pending.mid(m_pendingAt, made);
    m_pendingAt += made;
    if (!isMakingRows()) {
        m_pending.clear();
        m_pendingAt = 0;
    }
    makeRows(m_rows.size(), entries);
}

void NeverTouchCard::makeRows(qsizetype at, const QStringList& entries)
{
    if (entries.isEmpty())
        return;
    // Rows made at the end go into a block of their own, shown once they are all in it: a widget shown
    // in a visible one lays out every visible widget above it at once, and each row shown by itself in
    // the card would lay out the whole list again. Rows put between others join the block of the row
    // they go before.
    QWidget* following = at < m_rows.size() ? m_rows.at(at).widget : nullptr;
    QWidget* block = following ? following->parentWidget() : nullptr;
    if (!block) {
        block = new QWidget(m_exclusionRows->parentWidget());
        block->setObjectName(QStringLiteral("exclusionRows"));
        auto* column = new RowsLayout(block);
        column->setContentsMargins(0, 0, 0, 0);
        column->setSpacing(m_exclusionRows->spacing());
        m_exclusionRows->addWidget(block);
    }
    auto* column = static_cast<QBoxLayout*>(block->layout());
    const int first = following ? column->indexOf(following) : column->count();
    QList<Row> made;
    made.reserve(entries.size());
    QList<QWidget*> removeButtons;
    removeButtons.reserve(entries.size());
    for (const QString& entry : entries) {
        QAbstractButton* remove = nullptr;
        QWidget* row = makeRow(entry, block, &remove);
        column->insertWidget(first + int(made.size()), row);
        // Among the card's children too, in the order a screen reader reads them.
        if (following)
            row->stackUnder(following);
        // At once rather than on the next turn of the event loop: the focus may be handed to it now.
        row->show();
        made.append(Row{entry, row, remove});
        removeButtons.append(remove);
    }
    if (!block->isVisible()) {
        // Laid out once, at the width of the list: shown at its first size, a block would lay out its
        // rows at a hundred pixels first.
        const int width = m_exclusionRows->contentsRect().width();
        if (width > 0)
            block->resize(width, block->heightForWidth(width));
    }
    block->show();
    if (following)
        m_rows = m_rows.first(at) + made + m_rows.sliced(at);
    else
        m_rows.append(made);
    // The rows stand above the field: so do their buttons in the Tab order.
    QWidget* next = m_newExclusion;
    if (following)
        next = m_rows.at(at + made.size()).remove;
    FocusChain::insertBefore(removeButtons, next);
}

QWidget* NeverTouchCard::makeRow(const QString& entry, QWidget* block, QAbstractButton** remove)
{
    AppSettings* settings = m_viewModel->settings();
    auto* row = new QWidget(block);
    row->setObjectName(QStringLiteral("exclusionRow"));
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->addWidget(new SymbolView(QStringLiteral("folder"), 13, Theme::tertiaryText(), row));
    // The entry exactly as stored, wrapped (inside a folder name too) when it is longer than the row.
    QLabel* path = new ElidedLabel(entry, Theme::font(12, QFont::Normal, Theme::FontDesign::Monospaced),
                                   Theme::primaryText(), ElidedLabel::kNoLimit, 0, row);
    path->setObjectName(QStringLiteral("exclusionPath"));
    line->addWidget(path, 1);
    auto* button = new SymbolButton(QStringLiteral("minus.circle"), 14, Theme::secondaryText(), QString(), row);
    button->setObjectName(QStringLiteral("removeExclusion"));
    button->setToolTip(tr("Remove"));
    button->setAccessibleName(tr("Remove %1").arg(entry));
    connect(button, &QAbstractButton::clicked, settings, [settings, entry] {
        settings->editExcludedPaths(
            [&entry](const QStringList& stored) { return NeverTouchList::remove(stored, entry); });
    });
    line->addWidget(button);
    *remove = button;
    return row;
}

void NeverTouchCard::addExclusion()
{
    AppSettings* settings = m_viewModel->settings();
    const NeverTouchList::Addition addition = NeverTouchList::add(settings->excludedPaths(), m_newExclusion->text());
    if (addition.outcome == NeverTouchList::Addition::Outcome::Refused) {
        m_exclusionReason->setText(addition.reason);
        m_exclusionReason->show();
        return;
    }
    m_exclusionReason->hide();
    const QString typed = m_newExclusion->text();
    m_newExclusion->clear();
    if (addition.outcome == NeverTouchList::Addition::Outcome::Ignored && typed.trimmed().isEmpty())
        return;
    // Added to the list as the file holds it now: an entry stored meanwhile stays.
    settings->editExcludedPaths(
        [&typed](const QStringList& stored) { return NeverTouchList::add(stored, typed).paths; });
}

void NeverTouchCard::chooseExclusions()
{
    if (m_folderPanel)
        return;
    // Our own panel: it lists each folder off the main thread and never looks at a disk that may not answer,
    // where a panel that reads and watches every entry of the home would hold the whole window.
    auto* panel = new FolderChooser(tr("Choose folders to never touch"), m_home, m_home, window());
    panel->setAttribute(Qt::WA_DeleteOnClose);
    m_folderPanel = panel;
    connect(panel, &FolderChooser::foldersChosen, this, [this](const QStringList& folders) {
        if (!m_viewModel)
            return;
        AppSettings* settings = m_viewModel->settings();
        // Each new folder is stored as it is added, to the list as the file holds it then.
        const QString home = m_home;
        for (const QString& folder : folders) {
            settings->editExcludedPaths(
                [&](const QStringList& stored) { return NeverTouchList::addChosen(stored, {folder}, home); });
        }
    });
    // The focus goes back to the button that opened the panel.
    connect(panel, &QDialog::finished, m_choose, [choose = QPointer<QAbstractButton>(m_choose)] {
        if (choose)
            choose->setFocus(Qt::OtherFocusReason);
    });
    panel->open();
}

} // namespace quillar
