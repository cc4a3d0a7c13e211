#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QString>

namespace quillar {

// A plain button that is a symbol image alone: no bezel, the symbol in its colour, dimmed while
// disabled, a pointing hand over it.
class SymbolButton : public QAbstractButton {
    Q_OBJECT

public:
    SymbolButton(QString symbol, int pixelSize, QColor color, QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    void setSymbol(const QString& symbol, const QColor& color);

    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_size;
    QColor m_color;
};

} // namespace quillar
