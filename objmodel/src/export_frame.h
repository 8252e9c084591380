// The frame every export runs in (lock, exception to code, last error) and the checks exports share.
#pragma once

#include <string>
#include <utility>

#include "component.h"
#include "objmodel/objmodel.h"

namespace zo {

class CPropList;
class CProperty;
class CMethod;

// Runs body under the process-wide lock; returns 0 or the code of the failure, which also becomes
// the thread's last error. body returns an int result (0 for success).
template <typename Body>
int runExport(Body&& body);
// The same for exports that only read, under the shared form of the lock where it suffices.
template <typename Body>
int runReadExport(Body&& body);
// The same for reads of the property values of handle's slot: also under that slot's list lock, shared.
template <typename Body>
int runListReadExport(HOBJ handle, Body&& body);
// The same frame without taking the lock: for outside code that runs once the lock has been left.
template <typename Body>
int runUnlocked(Body&& body);

// Converts the exception in flight into (code, text).
void currentFailure(int& code, std::string& text);

CPropList& expectList(CPropList& list, HOBJ handle, bool runAccessCallback);
CProperty& expectProperty(CPropList& list, HOBJ handle, bool runAccessCallback);
CMethod& expectMethod(CPropList& list, HOBJ handle, bool runAccessCallback);
CComponent& componentOf(HOBJ handle, bool runAccessCallback);
void checkWriteRights(int rights, const CComponent& component);
void checkParamCount(int got, int expected);
// The copy-out protocol of texts (size query with a null buffer; short buffers are not written).
void copyOutText(const std::string& text, char* buffer, unsigned int* pSize);
[[noreturn]] void throwMissingPointer();
// EInvalidInputParameter with the default text unless the pointer is given.
template <typename T>
void requirePointer(const T* pointer) {
  if (!pointer) {
    throwMissingPointer();
  }
}

}  // namespace zo

#include "export_frame_impl.h"
