#pragma once

#include <QColor>
#include <QPointer>
#include <QPushButton>
#include <QString>

namespace quillar {

class Spinner;

// The one push button of every screen and sheet, painted in the theme, with an optional symbol before
// its text. The prominent kind is filled with its tint and labelled in white; the bordered kind sits on
// a neutral bezel with an outline, its label in the tint when it has one (a destructive action's red),
// else in the primary text colour. Disabled, either kind greys out: no tint, a faded label. Two control
// sizes: small (cards, settings rows) and regular (sheet footers, screen headers).
//
// Its text follows the push button's rule: "&&" shows one "&"; a text taken from data is escaped with
// escaped() first.
//
// Reached with Tab; while it has the focus it shows the focus ring, and Space, Return or Enter press
// it. It never makes itself a dialog's default on taking the focus: a dialog that wants Return to
// choose a button while no other has been given the focus names that one its default (a
// confirmation's "Cancel" or its action, an alert's "OK"); Return pressed on another, focused button
// presses that one. It carries no shortcut of its own.
class TintedButton : public QPushButton {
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
    TintedButton(const QString& text, Kind kind, ControlSize size, QColor tint, QWidget* parent = nullptr);

    // `text` with every "&" doubled, so that it shows as written.
    static QString escaped(QString text) { return text.replace(u'&', QStringLiteral("&&")); }

    Kind kind() const { return m_kind; }
    ControlSize controlSize() const { return m_size; }
    QColor tint() const { return m_tint; }

    // The symbol drawn before the text (none when empty) at `pixelSize`, and the gap to the text.
    void setSymbol(const QString& symbol, int pixelSize);
    QString symbol() const { return m_symbol; }
    void setSpacing(int spacing);

    // While busy, a small spinning indicator stands before the label, 6 px from it.
    void setBusy(bool busy);
    bool isBusy() const { return m_busy; }

    // What the button paints now: the bezel's fill and the label's colour.
    QColor fillColor() const;
    QColor labelColor() const;
    // The empty space left and right of the label.
    int horizontalPadding() const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override { return sizeHint(); }

protected:
    void paintEvent(QPaintEvent* event) override;
    bool focusNextPrevChild(bool next) override;
    void resizeEvent(QResizeEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    bool hitButton(const QPoint& pos) const override;

private:
    int controlHeight() const;
    int spinnerSide() const;
    // The width of the label: spinner, symbol and text with their gaps.
    int contentWidth() const;
    void placeSpinner();

    Kind m_kind;
    ControlSize m_size;
    QColor m_tint;
    QString m_symbol;
    int m_symbolSize = 0;
    int m_spacing = 5;
    bool m_hovered = false;
    bool m_busy = false;
    QPointer<Spinner> m_spinner;
};

} // namespace quillar
