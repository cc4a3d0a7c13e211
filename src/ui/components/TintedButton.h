#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

namespace quillar {

// A push button painted in the theme, with an optional symbol before its text. The prominent kind
// is filled with its tint and labelled in white; the bordered kind sits on a neutral fill with an
// outline. Two control sizes: small (card actions) and regular (screen headers).
class TintedButton : public QAbstractButton {
    Q_OBJECT

public:
    enum class Kind {
        Prominent,
        Bordered,
    };
    enum class ControlSize {
        Small,
        Regular,
    };

    TintedButton(Kind kind, ControlSize size, QColor tint, QWidget* parent = nullptr);

    // The symbol drawn before the text (none when empty) at `pixelSize`, and the gap to the text.
    void setSymbol(const QString& symbol, int pixelSize);
    QString symbol() const { return m_symbol; }
    void setSpacing(int spacing);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    int controlHeight() const;
    int horizontalPadding() const;

    Kind m_kind;
    ControlSize m_size;
    QColor m_tint;
    QString m_symbol;
    int m_symbolSize = 0;
    int m_spacing = 5;
    bool m_hovered = false;
};

} // namespace quillar
