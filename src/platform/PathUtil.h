#pragma once

#include <QString>

namespace quillar::PathUtil {

// The user's home folder from $HOME, without a trailing "/"; fixed for the life of the process.
QString home();

// "~" alone is the home folder and a leading "~/" is replaced by it; every other text is unchanged.
QString expand(const QString& path);

// The display form: a path inside the home folder written with a leading "~" ("/home/me/x" -> "~/x").
// Only whole components match, so "/home/me2/x" stays as it is when the home is "/home/me". Control
// characters in the path's names are made visible (VisibleText::of), so the form is one line of text.
QString abbreviate(const QString& path);

} // namespace quillar::PathUtil
