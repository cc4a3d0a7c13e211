#pragma once

#include <QColor>
#include <QWidget>

class QVariantAnimation;

namespace quillar {

// The small indeterminate activity indicator: a rotating arc. It turns only while shown.
class Spinner : public QWidget {
    Q_OBJECT

public:
    explicit Spinner(int side = 12, QColor color = QColor(), QWidget* parent = nullptr);

    QSize sizeHint() const override { return QSize(m_side, m_side); }
    bool isSpinning() const;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int m_side;
    QColor m_color;
    qreal m_angle = 0;
    QVariantAnimation* m_rotation;
};

} // namespace quillar
