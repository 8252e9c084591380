// objmodelSetValues: a run of single-value writes under one hold of the lock it needs; the value hold.
#include "objmodel/value_batch.h"

#include <string>
#include <vector>

#include "export_frame.h"
#include "library.h"
#include "list_write.h"
#include "prop_list.h"
#include "prop_list_manager.h"
#include "property.h"
#include "support/exceptions.h"

using namespace zo;

namespace {

bool sameList(const ObjmodelValueWrite* writes, unsigned int count) {
  for (unsigned int i = 1; i < count; ++i) {
    if (ListLock::listIdOf(writes[i].hProp) != ListLock::listIdOf(writes[0].hProp)) return false;
  }
  return true;
}

// Writes entries until one fails (code and text then describe it); returns the number written.
template <typename PropertyOf>
unsigned int writeAll(const ObjmodelValueWrite* writes, unsigned int count, int rights, PropertyOf propertyOf,
                      int& code, std::string& text) {
  unsigned int i = 0;
  for (; i < count; ++i) {
    const ObjmodelValueWrite& w = writes[i];
    try {
      if (w.type == vtString || w.index < 0) throw EInvalidInputParameter();
      UValue value = w.value;
      const ValBuffer buffer{w.type, 1, &value};
      code = propertyOf(i).setVal(rights, buffer, w.index);
    } catch (...) {
      currentFailure(code, text);
    }
    if (code != 0) break;
  }
  return i;
}

// The run under the list locks of its properties alone; false (nothing written) when any entry needs
// more.
bool writeUnderListLock(const ObjmodelValueWrite* writes, unsigned int count, int rights, int& code,
                        std::string& text, unsigned int& written) {
  if (!sameList(writes, count)) return false;
  ListLockSet locks;
  for (unsigned int i = 0; i < count; ++i) locks.add(listLockOf(static_cast<uint32_t>(writes[i].hProp)));
  ListLock lock(locks);
  if (!lock.taken()) return false;
  // Checked once: under the list locks nothing can change what the check found.
  constexpr unsigned int kInline = 32;
  CProperty* inlineProperties[kInline];
  std::vector<CProperty*> moreProperties(count > kInline ? count : 0);
  CProperty** properties = count > kInline ? moreProperties.data() : inlineProperties;
  for (unsigned int i = 0; i < count; ++i) {
    if (writes[i].type == vtString || writes[i].index < 0) return false;
    properties[i] = propertyWritableUnderListLock(writes[i].hProp, rights);
    if (!properties[i]) return false;
  }
  written = writeAll(writes, count, rights, [properties](unsigned int i) -> CProperty& { return *properties[i]; },
                     code, text);
  return true;
}

}  // namespace

extern "C" int objmodelSetValues(const ObjmodelValueWrite* pWrites, unsigned int count, unsigned int* pWritten,
                                 int fullAccess) {
  const int rights = rightsFor(fullAccess);
  int code = 0;
  std::string text;
  unsigned int written = 0;
  if (count > 0 && !pWrites) {
    code = PROPHANDLING_INVALID_INPUT_PARAMETER;
    text = "Invalid input parameter";
  } else if (count > 0 && !writeUnderListLock(pWrites, count, rights, code, text, written)) {
    ProcessLock lock;
    written = writeAll(pWrites, count, rights, [pWrites, rights](unsigned int i) -> CProperty& {
      const HOBJ h = pWrites[i].hProp;
      return *decodeListHandle(h).getWritableProperty(static_cast<uint16_t>(h & 0xFFFF), rights);
    }, code, text);
  }
  if (pWritten) *pWritten = written;
  setLastError(code, text);
  return code;
}

extern "C" void objmodelLockValues() { lockValueHold(); }

extern "C" int objmodelUnlockValues() { return unlockValueHold() ? 1 : 0; }
