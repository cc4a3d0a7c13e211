#pragma once

#include <QColor>
#include <QString>

#include "ui/theme/CardStyle.h"

class QLabel;

namespace quillar {

// A figure with its caption under it and an icon tile at the leading edge, on a card.
class StatCard : public Card {
    Q_OBJECT

public:
    StatCard(const QString& title, const QString& value, const QString& icon, const QColor& color,
             QWidget* parent = nullptr);

    QString title() const { return m_title; }
    QString value() const { return m_value; }

private:
    QString m_title;
    QString m_value;
};

} // namespace quillar
