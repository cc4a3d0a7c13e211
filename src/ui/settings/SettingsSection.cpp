#include "ui/settings/SettingsSection.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPointer>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

#include "core/settings/AppSettings.h"

#include "ui/components/Widgets.h"
#include "ui/settings/SettingsWidgets.h"
#include "ui/theme/CardStyle.h"
#include "ui/theme/Theme.h"

namespace quillar {

SettingsSection::SettingsSection(const QString& name, int spacing, QWidget* parent) : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    QFont font = Theme::font(11, QFont::DemiBold);
    font.setCapitalization(QFont::AllUppercase);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 0.5);
    QLabel* label = plainLabel(name, font, Theme::tertiaryText(), this);
    label->setObjectName(QStringLiteral("sectionLabel"));
    column->addWidget(label);

    m_card = new Card(16, this);
    m_column = new QVBoxLayout(m_card);
    m_column->setContentsMargins(0, 0, 0, 0); // the card's own margins hold its padding
    m_column->setSpacing(spacing);
    column->addWidget(m_card);
}

QWidget* SettingsSection::settingRow(const QString& title, const QString& detail, QWidget* control) const
{
    const QString name = control->objectName();
    auto* row = new QWidget(m_card);
    auto* line = new QHBoxLayout(row);
    line->setContentsMargins(0, 0, 0, 0);
    line->setSpacing(12);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(3);
    // Any height the row has beyond the texts' own goes above and below them, never between.
    texts->addStretch(1);
    QLabel* titleLabel = plainLabel(title, Theme::font(13, QFont::DemiBold), Theme::primaryText(), row);
    texts->addWidget(titleLabel);
    QLabel* detailLabel = wrappingLabel(detail, Theme::font(11), Theme::secondaryText(), row);
    detailLabel->setObjectName(name + QStringLiteral("Detail"));
    texts->addWidget(detailLabel);
    texts->addStretch(1);
    line->addLayout(texts, 1);
    control->setParent(row);
    // The control is what the row's title says: a switch or a picker is named by it (a picker's name
    // on this platform is its choice, so the title also labels it).
    if (control->accessibleName().isEmpty())
        control->setAccessibleName(title);
    titleLabel->setBuddy(control);
    line->addWidget(control, 0, Qt::AlignVCenter);
    return row;
}

void SettingsSection::addSaveFailureNotice(AppSettings* settings, const QString& key, QWidget* after)
{
    QLabel* notice = wrappingLabel(QString(), Theme::font(11, QFont::Medium), Theme::caution(), m_card);
    notice->setObjectName(key + QStringLiteral("SaveFailure"));
    notice->setTextInteractionFlags(Qt::TextSelectableByMouse);
    notice->hide();
    const int index = after ? m_column->indexOf(after) : -1;
    m_column->insertWidget(index < 0 ? -1 : index + 1, notice);
    const auto show = [settings, key, notice = QPointer<QLabel>(notice)] {
        if (!notice)
            return;
        const auto& failure = settings->saveFailure();
        const bool holds = failure && failure->key == key;
        const bool appears = holds && notice->isHidden();
        notice->setText(holds ? failure->message : QString());
        notice->setVisible(holds);
        if (!appears)
            return;
        // Once the layout has made room for it: the page scrolls only as far as it takes to show it.
        QTimer::singleShot(0, notice, [notice] {
            for (QWidget* up = notice->parentWidget(); up; up = up->parentWidget()) {
                if (auto* scroll = qobject_cast<QScrollArea*>(up)) {
                    scroll->ensureWidgetVisible(notice, 0, 16);
                    return;
                }
            }
        });
    };
    connect(settings, &AppSettings::saveFailureChanged, notice, show);
    show();
}

} // namespace quillar
