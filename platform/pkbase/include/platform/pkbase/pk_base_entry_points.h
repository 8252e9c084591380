// The nine entry points of the older image library, bound by name from a loaded module.
#pragma once

#include <array>
#include <functional>

#include "platform/pkbase/pk_base_types.h"

namespace platform::pkbase {

// The library's file name as callers load it ("pk_base.dll", loaded here as libpk_base.so).
inline constexpr const char kLibraryName[] = "pk_base";

// The names in binding order; each entry point carries the prefix "PKL_".
inline constexpr std::array<const char*, 9> kEntryPointNames{
    "PKL_BufAlloc", "PKL_BufAlloc2D",   "PKL_BufControl", "PKL_BufInquire",  "PKL_PutBufDataEx",
    "PKL_BufFree",  "PKL_GetErrorCode", "PKL_GetPtrEx",   "PKL_ReleasePtrEx"};

// Bound together: after a failed bind every member is null.
struct EntryPoints {
  BufAlloc_t BufAlloc = nullptr;
  BufAlloc2D_t BufAlloc2D = nullptr;
  BufControl_t BufControl = nullptr;
  BufInquire_t BufInquire = nullptr;
  PutBufDataEx_t PutBufDataEx = nullptr;
  BufFree_t BufFree = nullptr;
  GetErrorCode_t GetErrorCode = nullptr;
  GetPtrEx_t GetPtrEx = nullptr;
  ReleasePtrEx_t ReleasePtrEx = nullptr;

  bool bound() const;
};

// Gives a symbol's address, or null when the module lacks it.
using SymbolResolver = std::function<void*(const char* symbol)>;

// Resolves the names in binding order. Returns null when all are bound, else the first missing
// name (then target is left all null). Reentrant.
const char* BindEntryPoints(EntryPoints& target, const SymbolResolver& resolve);

}  // namespace platform::pkbase
