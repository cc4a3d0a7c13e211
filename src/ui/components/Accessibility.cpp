#include "ui/components/Accessibility.h"

#include <QAbstractButton>
#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QButtonGroup>
#include <QDialogButtonBox>
#include <QHash>
#include <QLatin1StringView>
#include <QPushButton>

#include "ui/components/PressableButton.h"

namespace quillar {

namespace {

bool isOwnClass(const QMetaObject* meta)
{
    return QLatin1StringView(meta->className()).startsWith(QLatin1StringView("quillar::"));
}

// The nearest class of Qt's own that `meta` derives from.
const QMetaObject* qtBase(const QMetaObject* meta)
{
    while (meta && isOwnClass(meta))
        meta = meta->superClass();
    return meta;
}

// Qt counts a widget focused while the widget it hands the focus on to (its focus proxy) has it. A
// row of dialog buttons makes its first button its proxy, so with the focus on that button (a
// confirmation's "Remove 1") the unnamed row claimed the focus too, and a screen reader looking for the
// focused object found an unnamed panel before the button. Here only the widget that holds the focus
// is focused.
QAccessible::State ownFocus(QAccessible::State state, const QWidget* widget)
{
    state.focused = QApplication::focusWidget() == widget;
    return state;
}

// A dialog's row of buttons: a group, as Qt has it, focused never in place of a button.
class ButtonRowInterface : public QAccessibleWidget {
public:
    explicit ButtonRowInterface(QWidget* row) : QAccessibleWidget(row, QAccessible::Grouping) {}

    QAccessible::State state() const override { return ownFocus(QAccessibleWidget::state(), widget()); }
};

// Any button of the application. Its role is read from the button each time it is asked, not fixed
// when the interface is made: a button is often asked about (created, shown) before it is made
// checkable or put in its group.
class ButtonInterface : public QAccessibleWidget {
public:
    explicit ButtonInterface(QAbstractButton* button) : QAccessibleWidget(button, QAccessible::Button) {}

    QAbstractButton* button() const { return static_cast<QAbstractButton*>(object()); }

    QAccessible::Role role() const override
    {
        const QAbstractButton* b = button();
        if (!b->isCheckable())
            return QAccessible::Button;
        if (b->group() && b->group()->exclusive())
            return QAccessible::RadioButton;
        return QAccessible::CheckBox;
    }

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name) {
            const QString name = widget()->accessibleName();
            return name.isEmpty() ? shownButtonText(button()->text()) : name;
        }
        return QAccessibleWidget::text(t);
    }

    QAccessible::State state() const override
    {
        QAccessible::State state = ownFocus(QAccessibleWidget::state(), widget());
        const QAbstractButton* b = button();
        state.checkable = b->isCheckable();
        state.checked = b->isChecked();
        state.pressed = b->isDown();
        if (const auto* push = qobject_cast<const QPushButton*>(b))
            state.defaultButton = push->isDefault();
        return state;
    }

    QStringList actionNames() const override
    {
        QStringList names;
        if (widget()->isEnabled())
            names.append(button()->isCheckable() ? toggleAction() : pressAction());
        return names + QAccessibleWidget::actionNames();
    }

    void doAction(const QString& action) override
    {
        if (!widget()->isEnabled())
            return;
        if (action == pressAction() || action == toggleAction())
            button()->click();
        else
            QAccessibleWidget::doAction(action);
    }

    QStringList keyBindingsForAction(const QString& action) const override
    {
        if (action == pressAction() || action == toggleAction())
            return {QStringLiteral("Space")};
        return QAccessibleWidget::keyBindingsForAction(action);
    }
};

// A widget of the application's own made straight from QWidget: a window while it is one (Qt would call
// it a filler), otherwise a plain container as Qt has it.
class PanelInterface : public QAccessibleWidget {
public:
    explicit PanelInterface(QWidget* widget) : QAccessibleWidget(widget, QAccessible::Client) {}

    QAccessible::Role role() const override { return widget()->isWindow() ? QAccessible::Window : QAccessible::Client; }
    QAccessible::State state() const override { return ownFocus(QAccessibleWidget::state(), widget()); }
};

class AnnouncementInterface : public QAccessibleWidget {
public:
    explicit AnnouncementInterface(AnnouncementLabel* label) : QAccessibleWidget(label, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Name)
            return static_cast<const AnnouncementLabel*>(widget())->announcement();
        return QAccessibleWidget::text(t);
    }
};

// The makers installed with installFor(), by class name.
QHash<QByteArray, Accessibility::InterfaceMaker>& makers()
{
    static QHash<QByteArray, Accessibility::InterfaceMaker> installed;
    return installed;
}

QAccessibleInterface* ownInterface(const QString& className, QObject* object)
{
    // Asked with the most derived class first (and before Qt's own factory): only that call decides.
    // A widget being destroyed is asked as a QWidget by then, and is left to Qt.
    if (!object || !object->isWidgetType() || className != QLatin1StringView(object->metaObject()->className()))
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (const Accessibility::InterfaceMaker make = makers().value(object->metaObject()->className()))
        return make(widget);
    // Every alert and confirmation holds its buttons in one.
    if (auto* row = qobject_cast<QDialogButtonBox*>(widget))
        return new ButtonRowInterface(row);
    if (!isOwnClass(object->metaObject()))
        return nullptr;
    if (auto* button = qobject_cast<QAbstractButton*>(widget))
        return new ButtonInterface(button);
    if (auto* label = qobject_cast<AnnouncementLabel*>(widget))
        return new AnnouncementInterface(label);
    if (qtBase(widget->metaObject()) == &QWidget::staticMetaObject)
        return new PanelInterface(widget);
    return nullptr;
}

} // namespace

void Accessibility::install()
{
    // The factory installed last is asked first: these answers come before Qt's.
    static const bool installed = [] {
        QAccessible::installFactory(ownInterface);
        return true;
    }();
    Q_UNUSED(installed);
}

void Accessibility::installFor(const QMetaObject& meta, InterfaceMaker make)
{
    install();
    makers().insert(QByteArray(meta.className()), make);
}

QString Accessibility::description(const QStringList& parts)
{
    QStringList shown;
    for (const QString& part : parts) {
        if (!part.trimmed().isEmpty())
            shown.append(part.trimmed());
    }
    return shown.join(QStringLiteral(", "));
}

AnnouncementLabel::AnnouncementLabel(QWidget* parent) : QLabel(parent)
{
    Accessibility::install();
    setTextFormat(Qt::PlainText);
}

void AnnouncementLabel::setAnnouncement(const QString& text, const QString& announcement)
{
    // The name goes first: with a name set the label tells no change of its own, and the name tells one
    // change, only when there is one.
    setAccessibleName(announcement.isEmpty() ? text : announcement);
    setText(text);
}

QString AnnouncementLabel::announcement() const
{
    const QString name = accessibleName();
    return name.isEmpty() ? text() : name;
}

} // namespace quillar
