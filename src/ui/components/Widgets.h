#pragma once

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

#include "ui/components/PressableButton.h"

namespace quillar {

// A label that shows its text exactly as given (never as rich text), in a font and colour of the
// theme.
QLabel* plainLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);
// Sets the colour a label draws its text in.
void setTextColor(QWidget* widget, const QColor& color);

// A rounded tile filled with a colour at low opacity, with a symbol centred on it in the full colour.
class IconTile : public QWidget {
    Q_OBJECT

public:
    IconTile(QString symbol, QColor color, int side, qreal cornerRadius, int symbolSize, qreal fillOpacity,
             QWidget* parent = nullptr);

    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return QSize(m_side, m_side); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    QColor m_color;
    int m_side;
    qreal m_cornerRadius;
    int m_symbolSize;
    qreal m_fillOpacity;
};

// A symbol image of a fixed size in one colour.
class SymbolView : public QWidget {
    Q_OBJECT

public:
    SymbolView(QString symbol, int pixelSize, QColor color, QWidget* parent = nullptr);
    QString symbol() const { return m_symbol; }
    QSize sizeHint() const override { return QSize(m_size, m_size); }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QString m_symbol;
    int m_size;
    QColor m_color;
};

// A text button without a bezel: the text alone in its colour, a pointing hand over it. Reached with
// Tab, it keeps room around its text for the focus ring.
class TextButton : public PressableButton {
    Q_OBJECT

public:
    TextButton(const QString& text, const QFont& font, QColor color, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
};

} // namespace quillar
