// The list rows' state icon: a green tick or a red cross in a circle, on a transparent square.
#pragma once

#include <wx/bitmap.h>

namespace zotools {

wxBitmap StateIcon(bool good, int size);

}  // namespace zotools
