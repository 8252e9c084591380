// OBJ_ exports that read numeric attributes of components and change value counts and defaults.
#include "devhub/obj.h"
#include "devhub_state.h"
#include "export_guard.h"
#include "obj_access.h"

namespace zo::devhub {

namespace {

// One attribute query; *pValue receives the result's low 32 bits when the query succeeds.
template <typename T>
int readAttribute(HOBJ hObj, int paramId, T* pValue, const UParam* in = nullptr, int inCount = 0) {
  UParam out{};
  const int code = QueryParam(hObj, paramId, out, in, inCount);
  // On failure *pValue keeps what the caller had in it. The value is always taken from intVal and
  // cast, so for an unsigned output a stored -1 reads as 4294967295.
  if (code == 0) *pValue = static_cast<T>(out.value.intVal);
  return code;
}

// The value counts read 0 when the query fails.
int readCount(HOBJ hObj, int paramId, unsigned int* pValCount) {
  *pValCount = 0;
  // readAttribute writes only on success, so the zero stored just before is what remains after a
  // failed query.
  return readAttribute(hObj, paramId, pValCount);
}

}  // namespace

}  // namespace zo::devhub

using namespace zo::devhub;

// Generates one export per attribute that needs no input. outName serves twice: as the parameter
// and, turned into a string, as the name in the null-pointer error, such as 'pType'. The output
// type picks the readAttribute instance. After a failed query the output is unchanged, unlike with
// the value counts.
#define ZO_ATTRIBUTE_EXPORT(function, type, outName, paramId)                            \
  extern "C" DEVHUB_API int function(HOBJ hObj, type* outName) {                         \
    const ExportCall call(#function);                                                    \
    if (!outName) return NullPointer(#outName);                                          \
    return RunGuarded(#function, [&] { return readAttribute(hObj, paramId, outName); }); \
  }

// The type column has to agree with the declaration in the public header, because it becomes part
// of the exported signature.
ZO_ATTRIBUTE_EXPORT(OBJ_GetType, int, pType, cpType)
ZO_ATTRIBUTE_EXPORT(OBJ_GetFlags, int, pFlags, cpFlags)
ZO_ATTRIBUTE_EXPORT(OBJ_GetVisibility, int, pVisibility, cpVisibility)
ZO_ATTRIBUTE_EXPORT(OBJ_GetRepresentation, int, pRepresentation, cpRepresentation)
ZO_ATTRIBUTE_EXPORT(OBJ_GetChangedCounter, unsigned int, pChangedCounter, cpChangedCounter)
ZO_ATTRIBUTE_EXPORT(OBJ_GetChangedCounterAttr, unsigned int, pChangedCounter, cpChangedCounterAttr)
ZO_ATTRIBUTE_EXPORT(OBJ_GetDictSize, unsigned int, pDictSize, cpDictSize)
ZO_ATTRIBUTE_EXPORT(OBJ_GetBinaryBufferMaxSize, unsigned int, pBufSize, cpBinaryBufferMaxSize)
ZO_ATTRIBUTE_EXPORT(OBJ_IsDefault, unsigned int, pResult, cpIsDefault)
#undef ZO_ATTRIBUTE_EXPORT

extern "C" DEVHUB_API int OBJ_GetValCount(HOBJ hObj, unsigned int* pValCount) {
  const ExportCall call(__func__);
  // Checked before the guarded call because readCount stores its zero without looking at the
  // pointer.
  if (!pValCount) return NullPointer("pValCount");
  return RunGuarded(__func__, [&] { return readCount(hObj, cpValCount, pValCount); });
}

extern "C" DEVHUB_API int OBJ_GetMaxValCount(HOBJ hObj, unsigned int* pValCount) {
  const ExportCall call(__func__);
  if (!pValCount) return NullPointer("pValCount");
  // Goes through readCount like OBJ_GetValCount, so a failed query gives 0 here too instead of
  // leaving the caller's old number.
  return RunGuarded(__func__, [&] { return readCount(hObj, cpMaxValCount, pValCount); });
}

extern "C" DEVHUB_API int OBJ_GetBinaryBufferSize(HOBJ hObj, unsigned int* pBufSize, int index) {
  const ExportCall call(__func__);
  if (!pBufSize) return NullPointer("pBufSize");
  return RunGuarded(__func__, [&] {
    // The size belongs to one value of the property, so the index travels as the query's single
    // input. It is passed on unchecked, and an error code for it comes back as the result.
    // *pBufSize is then left unchanged.
    const UParam in = IntParam(index);
    return readAttribute(hObj, cpBinaryBufferSize, pBufSize, &in, 1);
  });
}

extern "C" DEVHUB_API int OBJ_IsConstantDefined(HOBJ hObj, int constant, unsigned int* pResult) {
  const ExportCall call(__func__);
  if (!pResult) return NullPointer("pResult");
  return RunGuarded(__func__, [&] {
    // The constant to look for is the query's input, and the answer arrives as a number in
    // *pResult. The return code only tells whether the query itself worked, so callers have to
    // look at both.
    const UParam in = IntParam(constant);
    return readAttribute(hObj, cpConstantDefined, pResult, &in, 1);
  });
}

extern "C" DEVHUB_API int OBJ_SetValCount(HOBJ hObj, unsigned int valCount) {
  const ExportCall call(__func__);
  return RunGuarded(__func__, [&] {
    // Tagged as unsigned to match the parameter, so a count above 2147483647 is not turned into a
    // negative number on the way.
    const UParam in = UIntParam(valCount);
    return zoCompSetParam(hObj, cpValCount, &in, 1, 0);
  });
}

extern "C" DEVHUB_API int OBJ_RestoreDefault(HOBJ hObj) {
  const ExportCall call(__func__);
  // Like the other changing calls here, this has no output: the object model's code is the only
  // answer and is returned as it is.
  return RunGuarded(__func__, [&] { return zoCompRestoreDefault(hObj, 0); });
}

extern "C" DEVHUB_API int OBJ_RemoveVal(HOBJ hObj, int index) {
  const ExportCall call(__func__);
  // The index is forwarded without a range check on this side, so the returned code has to be
  // checked to know whether a value was removed.
  return RunGuarded(__func__, [&] { return zoPropRemoveVal(hObj, index, 0); });
}
