#pragma once

#include <limits>

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QList>
#include <QString>

namespace quillar {

// One line of a text broken as the application's wrapping labels break it: at word boundaries, inside a
// word only when the word is longer than a line.
struct WrappedLine {
    int start;
    int length;
    qreal naturalWidth;
};

// Every line of `text` (one paragraph) in `font` broken at `width`; none for an empty text or width.
QList<WrappedLine> wrapLines(const QString& text, const QFont& font, int width);

// `text` as one paragraph, as a wrapping label shows it: line breaks in it count as blanks.
QString asOneParagraph(const QString& text);

// How far past a line's advance its last glyph may reach: the text layout counts that part as well, so a
// text within this much of a width is broken by the layout to know whether it fits.
inline constexpr int kWrapOverhang = 4;

// The narrowest a wrapping label in `font` becomes: a few letters.
int fewLettersWidth(const QFont& font);

// Plain text wrapped at word boundaries (inside a word only when the word is longer than a line) over
// at most `maxLines` lines; what does not fit ends in an ellipsis on the last line. Its height follows
// its width, and it can be made as narrow as a few letters: a long text never widens what holds it.
// It asks for the width its one line really needs, so a text that fits is never wrapped.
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
    // The narrowest width that shows the same lines as `width` does: the widest of them, in whole
    // pixels. A text that ends in an ellipsis there takes all of `width`.
    int snugWidth(int width) const;

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    // One line as the text layout breaks it, before any ellipsis.
    using Line = WrappedLine;

    QString flowingText() const { return asOneParagraph(text()); }
    // Every line of the text broken at `width`, however many.
    QList<Line> wrap(int width) const;
    // The first whole-pixel width from `from` on at which the text breaks into `lineCount` lines; the
    // layout needs a little more than a line's advance when its last glyph reaches past it.
    int firstWidthBreakingInto(qsizetype lineCount, int from, int limit) const;
    // The width the whole text needs on one line.
    int oneLineWidth() const;
    int heightForLines(int lines) const;
    // The number of lines the text breaks into at `width`, kept for the last few widths asked about.
    qsizetype lineCount(int width) const;
    // Forgets what was measured once the text or the font is no longer the one measured.
    void keepMeasuresCurrent() const;

    int m_maxLines;
    qreal m_extraLineSpacing;
    // What was measured for m_measuredText in m_measuredFont: oneLineWidth() (-1 until measured) and
    // the line counts of the last widths asked about. A layout pass asks each label for its height at
    // a width several times; a page of many labels would break every text anew each time.
    mutable QString m_measuredText;
    mutable QFont m_measuredFont;
    mutable int m_measuredWidth = -1;
    // The width from which the text was seen to fit on one line; -1 when not seen.
    mutable int m_oneLineFrom = -1;
    struct LineCount {
        int width;
        qsizetype lines;
    };
    mutable QList<LineCount> m_lineCounts;
};

} // namespace quillar
