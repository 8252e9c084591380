// The pixel-format table of a GenTL device: declared entry values to PFNC codes.
#include <cinttypes>

#include "gentl_func.h"
#include "gentl_func_helpers.h"
#include "pixel_format_tables.h"

namespace zo {

using namespace platform::genapi;

// Builds and lists the table that maps the value a device declares for a pixel format entry to its
// PFNC code and name. Entries are added one at a time, and an entry is dropped when it is null or
// its name gives no code. The listing then shows both numbers only where they differ.
void CGenTLFunc::AddPixelFormatHashTableEntry(IEnumEntry* entry) {
  const char* function = "zo::CGenTLFunc::AddPixelFormatHashTableEntry";
  if (!entry) {
    if (GetLog())
      GetLog()->writeError(
          "%s: ERROR: NULL-pointer as 'pEnumEntry' passed to this function. This might be due to a value currently "
          "set in the device register that has no corresponding enum entry. This might be a BUG in the devices "
          "firmware.\n",
          function);
    return;
  }
  const std::string name = entry->GetSymbolic();
  const int64_t ns = PixelFormatNamespace();
  // Names are looked up in namespaces 1 and 4 only; in others the code stays 0 and the entry is
  // dropped.
  const uint32_t pfnc = (ns == 1 || ns == 4) ? GetPFNCFromName(name) : 0;
  if (pfnc == 0) {
    if (entry->GetNode()->GetNameSpace() == "Standard" && GetLog())
      GetLog()->writeError(
          "%s: ERROR: Could not convert pixel format '%s' to a numerical value matching the specification.\n",
          function, name.c_str());
    return;
  }
  m_pixelFormatHashTable.emplace(entry->GetValue(), PixelFormatHashTableEntry{static_cast<int32_t>(pfnc), name});
}

void CGenTLFunc::LogPixelFormatHashTable() {
  std::string text;
  for (const auto& [declared, row] : m_pixelFormatHashTable) {
    if (!text.empty()) text += ", ";
    text += row.name;
    // The code is held as int32_t, so it goes through uint32_t before widening: 0x81080001 would
    // otherwise sign-extend to 0xFFFFFFFF81080001 and look different from the declared value.
    if (declared != int64_t(uint32_t(row.pfncValue)))
      text += FormatString("(declared as 0x%" PRIx64 ", PFNC value: 0x%08x)", static_cast<uint64_t>(declared),
                           static_cast<uint32_t>(row.pfncValue));
  }
  if (!text.empty() && GetLog())
    GetLog()->writeImportantInformation("%s: Current pixel format hash table content: %s.\n",
                                        "zo::CGenTLFunc::LogPixelFormatHashTable", text.c_str());
}

}  // namespace zo
