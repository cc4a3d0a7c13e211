#pragma once

#include <optional>
#include <variant>

#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>

#include "core/model/MaintenanceTask.h"
#include "core/shell/ShellResult.h"
#include "platform/Preferences.h"

// The Tweaks category: hidden macOS settings of Finder, the Dock, screenshots, the keyboard, text
// input, windows and a few single applications, each offered as a switch. A tweak names one
// preference (domain and key) and the values that mean on and off; its toggle task reads the stored
// value live through Preferences and writes it with /usr/bin/defaults, then restarts the processes
// that only pick the change up on launch. Everything here is safe from any thread.
namespace quillar::TweaksTasks {

// One hidden setting.
struct Tweak {
    // On while the stored value is a boolean (or the number 1 or 0) equal to onValue.
    struct Bool {
        bool onValue;
        bool operator==(const Bool&) const = default;
    };
    // On while the stored number's integer value is `on`.
    struct Int {
        qint64 on;
        qint64 off;
        bool operator==(const Int&) const = default;
    };
    // On while the stored number is within 0.0001 of `on`.
    struct Float {
        double on;
        double off;
        bool operator==(const Float&) const = default;
    };
    // On while the stored string, in lower case, is `on`.
    struct String {
        QString on;
        QString off;
        bool operator==(const String&) const = default;
    };
    using Kind = std::variant<Bool, Int, Float, String>;

    QString id; // "tweak." and a dotted name
    QString name;
    QString icon;
    QString summary;
    QString explanation; // the task appends a sentence about restarts
    QString domain;      // an application identifier, or "NSGlobalDomain"
    QString key;
    Kind kind;
    QStringList restart; // processes to restart with killall after a good write, in order
};

// The 39 tweaks in display order.
const QList<Tweak>& tweaks();

// The toggle tasks of tweaks(), in the same order.
const QList<MaintenanceTask>& all();

// The toggle task of one tweak.
MaintenanceTask makeTask(const Tweak& tweak);

// The stored preference value: nothing while the key has none, unknown while a file that may hold it
// cannot be read.
Preferences::Lookup currentValue(const Tweak& tweak);

// Whether the setting is on now, or why that is unknown.
struct State {
    std::optional<bool> on;
    QString unknown; // why `on` is missing: "~/Library/Preferences/x.plist cannot be read: …"
};
State stateOf(const Tweak& tweak);

// The same decision for a given stored value (nothing: the key has no value).
bool isOn(const Tweak& tweak, const std::optional<QVariant>& stored);

// Whether the setting counts as on while its key has no value.
bool defaultIsOn(const Tweak& tweak);

// The arguments of the defaults run that writes the wanted state: "write", domain, key, type, value.
QStringList writeArguments(const Tweak& tweak, bool on);

// A double as defaults takes it: the shortest text that reads back as the same value, always with a
// decimal point or exponent ("0.0", "0.15", "0.001").
QString floatText(double value);

// Writes the preference (and the extra keys of the keyboard-repeat and desktop-drives tweaks), then,
// only when every write was good, restarts the tweak's processes. Returns the last write's result.
ShellResult write(const Tweak& tweak, bool on);

// The result of switching to `state`, judged from the write's result.
TaskResult toggleResult(const Tweak& tweak, bool state, const ShellResult& written);

} // namespace quillar::TweaksTasks
