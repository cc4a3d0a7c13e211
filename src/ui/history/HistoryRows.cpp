/*
 * Builds the two row widgets for a HistoryEntry. HistoryDetailRow serves the history screen and
 * HistoryRow the compact dashboard list. Both use shared helpers that pick the status symbol and
 * colour from success and placesLeftOut, and add the left-out line. The detail row shows the
 * category as a painted badge, the first line of the details and the medium date. The compact row
 * shows the category as plain text and a time relative to the passed now. Only HistoryRow fills
 * its own background; the detail row leaves that to the list card.
 */
#include "ui/history/HistoryRows.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>

#include "core/format/MediumDateFormatter.h"
#include "core/format/RelativeDateFormatter.h"
#include "core/format/SizeFormatter.h"
#include "platform/VisibleText.h"
#include "ui/components/ElidedLabel.h"
#include "ui/components/ElidedLabelRow.h"
#include "ui/components/Widgets.h"
#include "ui/runall/LeftOutText.h"
#include "ui/theme/Theme.h"

namespace quillar {

namespace {

// The category's title on a capsule of its accent colour.
class CategoryBadge : public QWidget {
public:
    CategoryBadge(const QString& text, const QColor& color, QWidget* parent)
        : QWidget(parent), m_text(text), m_color(color), m_font(Theme::font(10, QFont::Medium))
    {
        setObjectName(QStringLiteral("categoryBadge"));
        const QFontMetrics metrics(m_font);
        // The size is the text's width plus 7 px each side and its height plus 2 px top and
        // bottom; a 40 px wide text with a 13 px font height gives 54 by 17.
        setFixedSize(metrics.horizontalAdvance(m_text) + 2 * 7, metrics.height() + 2 * 2);
    }
    QString text() const { return m_text; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing, true);
        painter.setPen(Qt::NoPen);
        // The capsule is an 8% tint of the colour; the text is drawn at full strength on top.
        painter.setBrush(Theme::withOpacity(m_color, 0.08));
        const QRectF capsule(rect());
        // A radius of half the height makes both ends full semicircles.
        painter.drawRoundedRect(capsule, capsule.height() / 2, capsule.height() / 2);
        painter.setFont(m_font);
        painter.setPen(m_color);
        painter.drawText(rect(), Qt::AlignCenter, m_text);
    }

private:
    QString m_text;
    QColor m_color;
    QFont m_font;
};

// How many places the run is known to have left out; none when not known.
qint64 placesLeftOut(const HistoryEntry& entry)
{
    // An unknown count counts as zero here, so a success that recorded nothing about places shows
    // the plain checkmark.
    return entry.placesLeftOut.value_or(0);
}

// A run that left places out is no plain success: the warning in the caution colour, as on its task's card.
QString statusSymbol(const HistoryEntry& entry)
{
    // Failure takes precedence whatever the left-out count.
    if (!entry.success)
        return QStringLiteral("xmark.circle.fill");
    return placesLeftOut(entry) > 0 ? QStringLiteral("exclamationmark.triangle.fill")
                                    : QStringLiteral("checkmark.circle.fill");
}

QColor statusColor(const HistoryEntry& entry)
{
    if (!entry.success)
        return Theme::elevated();
    return placesLeftOut(entry) > 0 ? Theme::caution() : Theme::safe();
}

// "2 places not searched", in the caution colour, for a run that left places out; nothing otherwise.
QLabel* leftOutLabel(const HistoryEntry& entry, int pixelSize, QWidget* parent)
{
    // The null return lets callers skip adding a line by testing the pointer.
    if (placesLeftOut(entry) < 1)
        return nullptr;
    auto* label = plainLabel(LeftOutText::withPlaces(QString(), placesLeftOut(entry)),
                             Theme::font(pixelSize, QFont::Medium), Theme::caution(), parent);
    label->setObjectName(QStringLiteral("leftOut"));
    return label;
}

} // namespace

HistoryDetailRow::HistoryDetailRow(HistoryEntry entry, QWidget* parent) : QWidget(parent), m_entry(std::move(entry))
{
    // The list's card paints the background under the rows, so its rounded corners stay visible.
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 12, 16, 12);
    row->setSpacing(14);
    // The detail row uses a 20 px symbol, against 16 px in the compact row.
    auto* symbol = new SymbolView(statusSymbol(m_entry), 20, statusColor(m_entry), this);
    symbol->setObjectName(QStringLiteral("statusSymbol"));
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    auto* titleLine = new ElidedLabelRow;
    titleLine->setSpacing(8);
    // A long name wraps beside its badge rather than widen the screen.
    auto* name = new ElidedLabel(m_entry.taskName, Theme::font(13, QFont::Medium), Theme::primaryText(),
                                 ElidedLabel::kNoLimit, 0, this);
    name->setObjectName(QStringLiteral("taskName"));
    titleLine->addLabel(name, Qt::AlignVCenter);
    // An entry without a category gets no badge.
    if (const auto category = m_entry.category())
        titleLine->addWidget(new CategoryBadge(rawValue(*category), color(*category), this), 0, Qt::AlignVCenter);
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    // Empty details add no line; otherwise only the text before the first newline is used.
    if (!m_entry.details.isEmpty()) {
        // One line, ending in "…" when it does not fit.
        auto* details = new ElidedLabel(VisibleText::display(m_entry.details.section(QLatin1Char('\n'), 0, 0)),
                                        Theme::font(11), Theme::tertiaryText(), 1, 0, this);
        details->setObjectName(QStringLiteral("details"));
        texts->addWidget(details);
    }
    if (QLabel* leftOut = leftOutLabel(m_entry, 11, this))
        texts->addWidget(leftOut);
    row->addLayout(texts, 1);

    // The date and the size stay together, centred beside a name that wraps.
    auto* figures = new QVBoxLayout;
    figures->setSpacing(3);
    // The stretches above and below centre the date and size vertically against a taller text
    // column.
    figures->addStretch(1);
    // The timestamp is converted to local time before taking the date, so the day shown is the
    // local one.
    auto* date = plainLabel(MediumDateFormatter::string(m_entry.timestamp.toLocalTime().date()), Theme::font(11),
                            Theme::tertiaryText(), this);
    date->setObjectName(QStringLiteral("date"));
    figures->addWidget(date, 0, Qt::AlignRight);
    // Zero or negative recovered space shows no size label.
    if (m_entry.spaceRecovered >= 1) {
        auto* size = plainLabel(SizeFormatter::file(m_entry.spaceRecovered), Theme::font(11, QFont::DemiBold),
                                Theme::safe(), this);
        size->setObjectName(QStringLiteral("size"));
        figures->addWidget(size, 0, Qt::AlignRight);
    }
    figures->addStretch(1);
    row->addLayout(figures);
}

HistoryRow::HistoryRow(HistoryEntry entry, const QDateTime& now, QWidget* parent)
    : QWidget(parent), m_entry(std::move(entry))
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(16, 10, 16, 10);
    row->setSpacing(12);
    auto* symbol = new SymbolView(statusSymbol(m_entry), 16, statusColor(m_entry), this);
    symbol->setObjectName(QStringLiteral("statusSymbol"));
    row->addWidget(symbol, 0, Qt::AlignVCenter);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    // The name is limited to one line here, unlike the detail row's unlimited name.
    auto* name = new ElidedLabel(m_entry.taskName, Theme::font(13, QFont::Medium), Theme::primaryText(), 1, 0, this);
    name->setObjectName(QStringLiteral("taskName"));
    texts->addWidget(name);
    // The category appears as plain secondary text here, not as a badge.
    if (const auto category = m_entry.category()) {
        auto* title = plainLabel(rawValue(*category), Theme::font(10, QFont::Medium), Theme::secondaryText(), this);
        title->setObjectName(QStringLiteral("category"));
        texts->addWidget(title);
    }
    if (QLabel* leftOut = leftOutLabel(m_entry, 10, this))
        texts->addWidget(leftOut);
    row->addLayout(texts, 1);

    auto* figures = new QVBoxLayout;
    figures->setSpacing(2);
    // The time is relative to the now given at construction, so the text does not change as time
    // passes until the row is rebuilt.
    auto* when =
        plainLabel(RelativeDateFormatter::string(m_entry.timestamp, now), Theme::font(11), Theme::tertiaryText(), this);
    when->setObjectName(QStringLiteral("time"));
    figures->addWidget(when, 0, Qt::AlignRight);
    if (m_entry.spaceRecovered >= 1) {
        auto* size = plainLabel(SizeFormatter::file(m_entry.spaceRecovered), Theme::font(10, QFont::DemiBold),
                                Theme::safe(), this);
        size->setObjectName(QStringLiteral("size"));
        figures->addWidget(size, 0, Qt::AlignRight);
    }
    row->addLayout(figures);
}

void HistoryRow::paintEvent(QPaintEvent*)
{
    // Fills the card colour across the whole row, so the row is opaque.
    QPainter(this).fillRect(rect(), Theme::cardBackground());
}

} // namespace quillar
