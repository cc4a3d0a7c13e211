/*
 * Walks a shown widget tree looking for content that a user would find cut off. clippedParts
 * settles layouts, then collect recurses from the root. It checks scroll areas for content wider
 * than their viewport, and asks squeeze whether a widget is smaller than its text or size hint
 * needs. It also asks escape whether a leaf or control reaches past an ancestor that clips it.
 * describe names each widget in the report, and visibleControls counts controls in the root's
 * window.
 */
#include "support/FitCheck.h"

#include <optional>

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QComboBox>
#include <QCoreApplication>
#include <QLabel>
#include <QLineEdit>
#include <QScrollArea>
#include <QWidget>

namespace quillar::test {

namespace {

// Buttons, combo boxes and line edits count as controls; collect does not look inside them.
bool isControl(const QWidget* widget)
{
    return qobject_cast<const QAbstractButton*>(widget) || qobject_cast<const QComboBox*>(widget) ||
           qobject_cast<const QLineEdit*>(widget);
}

QString rectText(const QRect& r)
{
    // right() and bottom() are inclusive, so QRect(0,0,10,5) reads "x 0..9, y 0..4".
    return QStringLiteral("x %1..%2, y %3..%4").arg(r.left()).arg(r.right()).arg(r.top()).arg(r.bottom());
}

QString describe(const QWidget* widget)
{
    QString text;
    if (const auto* button = qobject_cast<const QAbstractButton*>(widget))
        text = button->text();
    else if (const auto* label = qobject_cast<const QLabel*>(widget))
        text = label->text();
    QString name = QString::fromLatin1(widget->metaObject()->className());
    if (!widget->objectName().isEmpty())
        name += QLatin1Char('#') + widget->objectName();
    // Text is cut to 70 characters, e.g. QPushButton#save "Save" in #toolbar.
    if (!text.isEmpty())
        name += QStringLiteral(" \"") + text.left(70) + QLatin1Char('"');
    // The nearest named ancestor tells where on the screen it is.
    for (const QWidget* up = widget->parentWidget(); up; up = up->parentWidget()) {
        // Names starting with qt_ are skipped in favour of the next named ancestor.
        if (!up->objectName().isEmpty() && !up->objectName().startsWith(QLatin1String("qt_"))) {
            name += QStringLiteral(" in #") + up->objectName();
            break;
        }
    }
    return name;
}

bool isViewport(const QWidget* widget)
{
    const auto* area = qobject_cast<const QAbstractScrollArea*>(widget->parentWidget());
    return area && area->viewport() == widget;
}

// Where `widget` reaches past an ancestor that clips it, walking up to `root`.
std::optional<QString> escape(const QWidget* widget, const QWidget* root)
{
    // Starts in the widget's own coordinates; each step adds the child's position to move the
    // rectangle into the parent's coordinates.
    QRect area = widget->rect();
    // The walk stops at root, or at a widget that has no parent.
    for (const QWidget* child = widget; child != root && child->parentWidget(); child = child->parentWidget()) {
        const QWidget* parent = child->parentWidget();
        area.translate(child->pos());
        const QRect bounds = parent->rect();
        if (isViewport(parent)) {
            // Inside a viewport, only the horizontal edges are checked.
            if (area.left() < bounds.left() || area.right() > bounds.right())
                return QStringLiteral("reaches past the sides of its scroll area (%1 in %2)")
                    .arg(rectText(area), rectText(bounds));
            // What lies above or below is reached by scrolling; only the part in view goes on up.
            area = area.intersected(bounds);
            // A part scrolled fully out of view has nothing left that could be clipped further up.
            if (area.isEmpty())
                return std::nullopt;
        } else if (!bounds.contains(area)) {
            return QStringLiteral("reaches past %1 (%2 in %3)").arg(describe(parent), rectText(area), rectText(bounds));
        }
    }
    return std::nullopt;
}

// What of `widget` itself does not fit its size.
std::optional<QString> squeeze(const QWidget* widget)
{
    if (const auto* label = qobject_cast<const QLabel*>(widget)) {
        if (label->text().isEmpty())
            return std::nullopt;
        // A wrapping label is judged by the height its text needs at its current width; other
        // labels are judged by the width of their minimumSizeHint.
        if (label->wordWrap() || label->hasHeightForWidth()) {
            const int needed = label->heightForWidth(label->width());
            if (label->height() < needed)
                return QStringLiteral("wrapped text needs %1 px of height, has %2").arg(needed).arg(label->height());
            return std::nullopt;
        }
        const int needed = label->minimumSizeHint().width();
        if (label->width() < needed)
            return QStringLiteral("text needs %1 px, has %2").arg(needed).arg(label->width());
        return std::nullopt;
    }
    if (widget->hasHeightForWidth()) {
        const int needed = widget->heightForWidth(widget->width());
        if (widget->height() < needed)
            return QStringLiteral("needs %1 px of height at its width, has %2").arg(needed).arg(widget->height());
    }
    const QSize smallest = widget->minimumSizeHint();
    // Only controls are held to their smallest width; an invalid hint is ignored.
    if (isControl(widget) && smallest.isValid() && widget->width() < smallest.width())
        return QStringLiteral("squeezed to %1 px, below its smallest %2").arg(widget->width()).arg(smallest.width());
    return std::nullopt;
}

bool hasVisibleChildren(const QWidget* widget)
{
    const QList<QWidget*> children = widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly);
    // Separate windows are not counted, since this parent does not clip them.
    return std::any_of(children.cbegin(), children.cend(),
                       [](const QWidget* child) { return child->isVisible() && !child->isWindow(); });
}

void collect(const QWidget* widget, const QWidget* root, QStringList& problems)
{
    // Hidden or zero-sized widgets are skipped together with everything inside them.
    if (!widget->isVisible() || widget->width() <= 0 || widget->height() <= 0)
        return;
    if (const auto* scroll = qobject_cast<const QScrollArea*>(widget); scroll && scroll->widget()) {
        const int content = scroll->widget()->width();
        const int shown = scroll->viewport()->width();
        if (content > shown)
            problems.append(
                QStringLiteral("%1: content %2 px wide, shows %3").arg(describe(widget)).arg(content).arg(shown));
    }
    if (const auto problem = squeeze(widget))
        problems.append(describe(widget) + QStringLiteral(": ") + *problem);
    const bool control = isControl(widget);
    // A control's insides are its own; a widget with children reaches out only through them.
    if (control || !hasVisibleChildren(widget)) {
        if (const auto problem = escape(widget, root))
            problems.append(describe(widget) + QStringLiteral(": ") + *problem);
        if (control)
            return;
    }
    for (const QWidget* child : widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // Child windows are skipped, because they are not clipped by this tree.
        if (!child->isWindow())
            collect(child, root, problems);
    }
}

} // namespace

void settleLayouts()
{
    // Several rounds let events posted by one round be handled in the next.
    for (int i = 0; i < 4; ++i) {
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
    }
}

QStringList clippedParts(const QWidget* root)
{
    settleLayouts();
    QStringList problems;
    // The root is both the start of the walk and the last boundary that escape checks against.
    collect(root, root, problems);
    return problems;
}

int visibleControls(const QWidget* root)
{
    const QList<QWidget*> all = root->findChildren<QWidget*>();
    return int(std::count_if(all.cbegin(), all.cend(), [root](const QWidget* widget) {
        // The window check leaves out controls that live in separate child windows.
        return isControl(widget) && widget->isVisible() && widget->window() == root->window();
    }));
}

} // namespace quillar::test
