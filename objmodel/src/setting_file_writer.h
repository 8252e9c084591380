// Writes a list as the XML text of a setting, every text escaped.
#pragma once

#include <string>

namespace zo {

class CPropList;

// The complete document: declaration, root PropList with its entries. storageFlags selects what
// is written (sfTranslationDict, sfConstants, sfDocStrings, sfDisplayNames, sfCompact, ...).
std::string buildXMLSetting(CPropList& list, int storageFlags);

}  // namespace zo
