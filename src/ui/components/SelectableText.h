#pragma once

#include <QColor>
#include <QFont>
#include <QString>
#include <QTextEdit>

namespace quillar {

// Plain text the user can select and copy, wrapped at word boundaries (inside a word only when the
// word is longer than a line), as tall as its text at its width: a long path or tool message never
// widens what holds it. It scrolls nothing itself; the wheel goes to the page around it.
class SelectableText : public QTextEdit {
    Q_OBJECT

public:
    SelectableText(const QString& text, const QFont& font, const QColor& color, QWidget* parent = nullptr);

    QString text() const { return toPlainText(); }
    // Places every line: leading, centred or trailing.
    void setTextAlignment(Qt::Alignment alignment);

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
};

} // namespace quillar
