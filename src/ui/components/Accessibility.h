#pragma once

#include <QLabel>
#include <QMetaObject>
#include <QString>
#include <QStringList>

class QAccessibleInterface;

namespace quillar {

// What assistive technologies are told about the controls and windows the application draws itself.
namespace Accessibility {

// Installs, once per process, the accessibility interfaces of the application's own classes:
// - every button class (the tinted button, text and symbol buttons, the switch, rows and cards that act
//   as one button) is a push button named by its accessible name or else its text; while it is
//   checkable it is a check box, and while it is also one of an exclusive group of buttons (a segment of
//   a picker) a radio button; checked, pressed and default states follow the button as they change;
// - a window of the application's own that is neither a dialog nor a main window (Settings, the update
//   window) is a window named by its title;
// - an AnnouncementLabel is a notification;
// - only the widget that holds the focus is focused: not the row of buttons of an alert or a
//   confirmation, which Qt would count focused while its first button is.
// The constructors of those classes call it, so it is in place before anything asks about one.
void install();

// Installs `make` as the maker of the accessibility interface of widgets of exactly the class `meta`, in
// place of the interfaces above: a widget that draws several controls of its own tells of each of them.
using InterfaceMaker = QAccessibleInterface* (*)(QWidget* widget);
void installFor(const QMetaObject& meta, InterfaceMaker make);

// What a control shows besides its name, as its accessible description: the parts that are not empty,
// in reading order, joined by ", ".
QString description(const QStringList& parts);

} // namespace Accessibility

// A label that tells its text to a screen reader the moment it appears, and again whenever the text
// changes while it is shown: it is exposed as a notification, which screen readers read out on its own
// when it shows, wherever the focus is (as they read a desktop notification). The accessible name,
// when set, is what is told in place of the text: the outcome in a whole sentence where the label
// shows only part of it.
class AnnouncementLabel : public QLabel {
    Q_OBJECT

public:
    explicit AnnouncementLabel(QWidget* parent = nullptr);

    // Shows `text` and, when `announcement` differs from it, tells that instead; while the label is
    // shown, a change of either is told at once.
    void setAnnouncement(const QString& text, const QString& announcement = QString());
    // What a screen reader is told.
    QString announcement() const;
};

} // namespace quillar
