/*
 * Shows a trend symbol beside the estimated cleanable size, and hides the whole widget when the
 * amount is at or below kThreshold. The static text(bytes) decides both the wording and the
 * visibility. setEstimatedGrowth applies that result, and the instance text() reports only what is
 * visible.
 */
#include "ui/dashboard/StorageTrendLabel.h"

#include <QHBoxLayout>
#include <QLabel>

#include "core/format/SizeFormatter.h"
#include "ui/components/Widgets.h"
#include "ui/theme/Theme.h"

namespace quillar {

StorageTrendLabel::StorageTrendLabel(qint64 estimatedGrowth, QWidget* parent) : QWidget(parent)
{
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(5);
    row->addWidget(new SymbolView(QStringLiteral("chart.line.uptrend.xyaxis"), 10, Theme::caution(), this), 0,
                   Qt::AlignVCenter);
    m_label = plainLabel(QString(), Theme::font(11), Theme::secondaryText(), this);
    m_label->setObjectName(QStringLiteral("text"));
    row->addWidget(m_label, 0, Qt::AlignVCenter);
    // The constructor goes through the same path as later updates, so the initial visibility
    // follows the threshold too.
    setEstimatedGrowth(estimatedGrowth);
}

QString StorageTrendLabel::text(qint64 bytes)
{
    // Exactly 100,000,000 bytes, zero or a negative amount all give an empty string, which hides
    // the widget.
    if (bytes <= kThreshold)
        return QString();
    return tr("~%1 cleanable").arg(SizeFormatter::file(bytes));
}

QString StorageTrendLabel::text() const
{
    // A hidden widget reports nothing, including when its owner hid it.
    return isHidden() ? QString() : m_label->text();
}

void StorageTrendLabel::setEstimatedGrowth(qint64 bytes)
{
    const QString shown = text(bytes);
    m_label->setText(shown);
    // Visibility follows the text, so dropping to the threshold hides the symbol as well as the
    // label.
    setHidden(shown.isEmpty());
}

} // namespace quillar
