// The nine entry points of the older image library, bound by name from a loaded module.
#include "platform/pkbase/pk_base_entry_points.h"

namespace platform::pkbase {

namespace {

// Stores the address even when it is null; the result tells the caller whether to go on.
template <typename Pointer>
bool bindOne(const SymbolResolver& resolve, const char* name, Pointer& target) {
  void* address = resolve(name);
  target = reinterpret_cast<Pointer>(address);
  return address != nullptr;
}

}  // namespace

bool EntryPoints::bound() const {
  return BufAlloc && BufAlloc2D && BufControl && BufInquire && PutBufDataEx && BufFree && GetErrorCode &&
         GetPtrEx && ReleasePtrEx;
}

const char* BindEntryPoints(EntryPoints& target, const SymbolResolver& resolve) {
  // Filled locally, so target keeps its old contents until the outcome is known, even if the
  // resolver throws.
  EntryPoints bound;
  const auto& n = kEntryPointNames;
  const char* missing = nullptr;
  // Each index must match its member by hand. The chain stops at the first failure: with n[4]
  // absent, n[5] to n[8] are never asked for and "PKL_PutBufDataEx" is returned.
  if (!bindOne(resolve, n[0], bound.BufAlloc))
    missing = n[0];
  else if (!bindOne(resolve, n[1], bound.BufAlloc2D))
    missing = n[1];
  else if (!bindOne(resolve, n[2], bound.BufControl))
    missing = n[2];
  else if (!bindOne(resolve, n[3], bound.BufInquire))
    missing = n[3];
  else if (!bindOne(resolve, n[4], bound.PutBufDataEx))
    missing = n[4];
  else if (!bindOne(resolve, n[5], bound.BufFree))
    missing = n[5];
  else if (!bindOne(resolve, n[6], bound.GetErrorCode))
    missing = n[6];
  else if (!bindOne(resolve, n[7], bound.GetPtrEx))
    missing = n[7];
  else if (!bindOne(resolve, n[8], bound.ReleasePtrEx))
    missing = n[8];
  // A failure also clears pointers that target held from an earlier bind.
  target = missing ? EntryPoints{} : bound;
  return missing;
}

}  // namespace platform::pkbase
