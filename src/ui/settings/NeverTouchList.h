#pragma once

#include <QString>
#include <QStringList>

namespace quillar::NeverTouchList {

// What "Add" makes of the typed text.
struct Addition {
    enum class Outcome {
        Added,   // appended; the field is cleared
        Ignored, // blank or already listed; the field is cleared
        Refused, // not a path the list can hold; the text stays in the field with the reason
    };
    Outcome outcome = Outcome::Ignored;
    QStringList paths; // the list afterwards
    QString reason;    // why a text was refused
};

// Adds the typed text, trimmed of spaces and tabs at both ends and otherwise stored as typed. Only
// "~", "~/…" and absolute paths are taken: any other text would name a folder relative to wherever
// the application was started, and "~name/…" forms are not expanded by the never-touch test.
Addition add(const QStringList& paths, const QString& typed);

// Appends folders chosen in the open panel, in order: the home folder becomes "~", a folder inside
// it "~/" and the rest; a text already listed is skipped.
QStringList addChosen(QStringList paths, const QStringList& folders, const QString& home);

// The list without every entry equal to `entry`, the others in their order.
QStringList remove(QStringList paths, const QString& entry);

} // namespace quillar::NeverTouchList
