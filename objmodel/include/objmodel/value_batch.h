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

/* Holds the object model for a run of value reads and writes of one thread (a device's statistics
 * after a frame), beside other threads' runs, reads and list writes: zoLockCompAccess and every
 * other exclusive hold waits until the run ends, so it sees all of the run or none. The calls of
 * the run take their list's locks as they would alone. A call in the run that needs the exclusive
 * form (it would run outside code, or changes structure) gives the hold up for its length: an
 * exclusive holder may then see part of the run. A thread that holds the lock already (in a
 * callback, under zoLockCompAccess) takes the exclusive form instead. Recursive. */
OBJMODEL_API void objmodelLockValues(void);
/* Leaves one level of objmodelLockValues; returns 1 when the hold was never given up so far, 0 when
 * a call in it needed the exclusive form (a caller that needs the run whole takes zoLockCompAccess
 * from then on). */
OBJMODEL_API int objmodelUnlockValues(void);

#ifdef __cplusplus
}
#endif
