// Whether a file is previewed as a picture: by the extension of its name.
#pragma once

#include <QString>

namespace preview {

// The extension is the text after the first dot of the name ("a.b.png" has
// "b.png"); it names a picture when it equals, without regard to case, one of
// the suffixes the installed image decoders list.
bool IsPictureName(const QString& name);

}  // namespace preview
