/* A run of single-value writes in one call, for the kit's own libraries (not in the ordinal table). */
#pragma once

#include "objmodel/objmodel.h"

#ifdef __cplusplus
extern "C" {
#endif

/* One value for value index `index` (>= 0) of property hProp; type is the TValueType of value
 * (not vtString). */
typedef struct ObjmodelValueWrite {
  HOBJ hProp;
  int32_t type;
  int32_t index;
  UValue value;
} ObjmodelValueWrite;

/* Writes each entry in turn exactly as zoPropSetVal(hProp, {type, 1, &value}, index, smPlain, NULL,
 * 0, fullAccess) would (limits, rights, change counters), and stops at the first write that fails:
 * its code is returned and is the thread's last error; 0 when all were written. Readers see all the
 * writes or none: when every entry is a plain value write of the same list, only that list's lock
 * is held (other lists, and other threads' holds of other lists, go on meanwhile); otherwise the
 * process-wide lock is held for the whole run. pWritten, when given, receives the number of entries
 * written, which on failure is the index of the failing one. A null pWrites with count 0 writes
 * nothing. */
OBJMODEL_API int objmodelSetValues(const ObjmodelValueWrite* pWrites, unsigned int count, unsigned int* pWritten,
                                   int fullAccess);

#ifdef __cplusplus
}
#endif
