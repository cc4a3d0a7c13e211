#pragma once

#include <QHBoxLayout>
#include <QPointer>

#include "ui/components/ElidedLabel.h"

namespace quillar {

// A row of a wrapping label and the marks that follow it (badges, symbols): when the label wraps, it
// takes only the width of its widest line, so the marks sit right after its text instead of after
// the room the row gave it.
class ElidedLabelRow final : public QHBoxLayout {
    Q_OBJECT

public:
    ElidedLabelRow() = default;

    // Adds the label whose width is drawn in to its text; items added after it follow it.
    void addLabel(ElidedLabel* label, Qt::Alignment alignment = {});

    void setGeometry(const QRect& rect) override;

private:
    QPointer<ElidedLabel> m_label;
};

} // namespace quillar
