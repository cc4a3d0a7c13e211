#pragma once

#include <limits>

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QString>

namespace quillar {

// Plain text wrapped at word boundaries (inside a word only when the word is longer than a line) over
// at most `maxLines` lines; what does not fit ends in an ellipsis on the last line. Its height follows
// its width, and it can be made as narrow as a few letters: a long text never widens what holds it.
// text() is always the whole text; the horizontal part of alignment() places each line.
class ElidedLabel : public QLabel {
    Q_OBJECT

public:
    // As many lines as the text needs: it wraps and never ends in an ellipsis.
    static constexpr int kNoLimit = std::numeric_limits<int>::max();

    ElidedLabel(const QString& text, const QFont& font, QColor color, int maxLines, qreal extraLineSpacing = 0,
                QWidget* parent = nullptr);

    // The text's colour (the palette's window text, as for any label).
    void setColor(const QColor& color);
    QColor color() const { return palette().color(QPalette::WindowText); }

    // The lines shown at `width`, the last one elided when the text does not fit.
    QStringList visibleLines(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    int heightForLines(int lines) const;

    int m_maxLines;
    qreal m_extraLineSpacing;
};

} // namespace quillar
