#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QWidget>

namespace quillar {

// Plain text wrapped at word boundaries over at most `maxLines` lines; what does not fit ends in an
// ellipsis on the last line. Its height follows its width.
class ElidedLabel : public QWidget {
    Q_OBJECT

public:
    ElidedLabel(const QString& text, const QFont& font, QColor color, int maxLines, qreal extraLineSpacing = 0,
                QWidget* parent = nullptr);

    QString text() const { return m_text; }
    void setText(const QString& text);
    void setColor(const QColor& color);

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

    QString m_text;
    QColor m_color;
    int m_maxLines;
    qreal m_extraLineSpacing;
};

} // namespace quillar
