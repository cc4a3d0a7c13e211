#pragma once

#include <QColor>
#include <QWidget>

namespace quillar {

// A 1 px separator line in the theme's separator colour, indented on the leading side.
class Divider : public QWidget {
    Q_OBJECT

public:
    explicit Divider(int indent = 0, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int m_indent;
};

// A small circle: filled, or outlined at 1.5 px.
class Dot : public QWidget {
    Q_OBJECT

public:
    enum class Style {
        Filled,
        Outlined,
    };

    Dot(int diameter, QColor color, Style style = Style::Filled, QWidget* parent = nullptr);
    QColor color() const { return m_color; }

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor m_color;
    Style m_style;
};

} // namespace quillar
