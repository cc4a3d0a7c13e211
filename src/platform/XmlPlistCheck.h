#pragma once

#include <optional>

#include <QByteArray>
#include <QString>

namespace quillar::XmlPlistCheck {

// Why a property list in its XML form must not be handed to the XML stream reader, as a clause that follows
// "cannot be read: "; nothing when it may. One pass over the bytes, before the reader sees any of them:
//
// - a declaration of an encoding other than UTF-8 (the bytes looked at here would not be the text read);
// - a DOCTYPE with an internal subset: a property list declares no entities nor attributes of its own, and the
//   reader would expand the one and add the other to every element;
// - a reference to an entity other than XML's five and character references, in text or in an attribute's
//   value: no other is declared, and the reader would read it as nothing;
// - an element with more than PlistLimits::kMaxAttributes attributes, which the reader compares pairwise;
// - markup this pass cannot follow (a comment, CDATA section, processing instruction, tag or attribute left
//   open), which the reader would refuse as well.
std::optional<QString> refusal(const QByteArray& xml);

} // namespace quillar::XmlPlistCheck
