#pragma once

#include "ui/components/PressableButton.h"
#include <QColor>
#include <QString>

namespace quillar {

// A button without a bezel: a symbol image in its colour, optionally followed by a text in the same
// colour. Dimmed while disabled or pressed, a pointing hand over it. Reached with Tab, it keeps room
// around its drawing for the focus ring.
class SymbolButton : public PressableButton {
    Q_OBJECT

public:
    SymbolButton(QString symbol, int symbolSize, QColor color, const QString& text = QString(),
                 QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol, const QColor& color);

    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_symbolSize;
    QColor m_color;
};

} // namespace quillar
