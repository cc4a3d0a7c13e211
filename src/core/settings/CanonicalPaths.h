#pragma once

#include <QStringList>

namespace quillar {

// The canonical forms (AppSettings::Snapshot::canonical) of many paths taken at one moment, in their order:
// each folder above them is looked at once, so a never-touch list of tens of thousands of folders costs a
// look per folder it names, not one per entry and per step of its path.
QStringList canonicalPaths(const QStringList& paths);

} // namespace quillar
