/*
 * Builds one metric of the balance panel: a caption row with the uppercase title at the left and
 * the state word at the right, above a LiveLineGraph. The state word is drawn in the line's
 * colour. The setters hand new samples and colours to the graph and keep the state label's colour
 * matched to the line.
 */
#include "ui/balance/BalanceMetricGraph.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QVBoxLayout>

#include "ui/balance/LiveLineGraph.h"
#include "ui/components/Widgets.h"
#include "ui/theme/Theme.h"

namespace quillar {

BalanceMetricGraph::BalanceMetricGraph(const QString& title, const QString& state, const QList<double>& samples,
                                       const QColor& lineColor, const QColor& fillColor, QWidget* parent)
    : QWidget(parent)
{
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);

    QFont titleFont = Theme::font(10, QFont::Bold);
    titleFont.setCapitalization(QFont::AllUppercase);
    titleFont.setLetterSpacing(QFont::AbsoluteSpacing, 0.4);
    m_title = plainLabel(title, titleFont, Theme::secondaryText(), this);
    m_title->setObjectName(QStringLiteral("title"));
    m_state = plainLabel(state, Theme::font(11, QFont::Bold), lineColor, this);
    m_state->setObjectName(QStringLiteral("state"));

    auto* caption = new QHBoxLayout;
    // Baseline alignment keeps the 10 pt title and the 11 pt state word on one text line even
    // though their sizes differ.
    caption->addWidget(m_title, 0, Qt::AlignBaseline);
    caption->addStretch(1);
    caption->addWidget(m_state, 0, Qt::AlignBaseline);
    column->addLayout(caption);

    m_graph = new LiveLineGraph(samples, lineColor, fillColor, this);
    // The graph's height is fixed and its width stretches with the panel, so the curve widens
    // rather than grows taller. It never gets narrower than 60 px.
    m_graph->setFixedHeight(kGraphHeight);
    m_graph->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    m_graph->setMinimumWidth(60);
    column->addWidget(m_graph);
}

void BalanceMetricGraph::setState(const QString& state)
{
    // Equal text is skipped so that a refresh repeating the same word does not relabel the widget.
    if (m_state->text() != state)
        m_state->setText(state);
}

void BalanceMetricGraph::setSamples(const QList<double>& samples)
{
    m_graph->setSamples(samples);
}

void BalanceMetricGraph::setColors(const QColor& lineColor, const QColor& fillColor)
{
    // The state word is recoloured along with the curve so the two always match.
    setTextColor(m_state, lineColor);
    m_graph->setColors(lineColor, fillColor);
}

QString BalanceMetricGraph::title() const
{
    return m_title->text();
}

QString BalanceMetricGraph::state() const
{
    return m_state->text();
}

} // namespace quillar
