/* Public C interface of the device manager's property tree access (libdevhub.so): the OBJ_ functions. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "devhub/dmr_types.h"

#ifdef __cplusplus
extern "C" {
#endif

/* The same definitions as the object model's own, so both headers may be included together. */
#ifndef INVALID_ID
#define INVALID_ID (-1)
#endif
/* Callback handle, as the object model gives it out. */
typedef int32_t HCALLBACK;
/* Component-changed callback: the component's handle and the user data given at creation. Called
 * on the thread that changed the component. */
typedef void (*TComponentChangedCallback)(HOBJ hObj, void* pUserData);
/* Receives a text of bufSize bytes (terminator included) and returns the caller's own copy. */
typedef char* (*TStringAllocator)(const char* pText, size_t bufSize);

/* Every function returns 0 or a negative code of the object model (-2000 .. -2099) unless stated
 * otherwise; writes are made with the caller's rights, so read-only components refuse them with
 * -2004. A null out pointer gives -2029 and nothing is written. On a failure the calling thread's
 * last error holds the code and a text (DMR_GetLastError). All functions are thread-safe. */

/* ---- Handles and navigation ------------------------------------------------------------------ */

/* Finds a component by name in hList and its sub-lists, or by "List/Sub/Name" relative to hList.
 * *phObj is INVALID_ID when nothing of that name exists (still 0 returned). */
DEVHUB_API int OBJ_GetHandle(HLIST hList, const char* pPathAndPropName, HOBJ* phObj);
/* searchMode excludes kinds (2 lists, 4 methods, 8 properties; 12: pObjName is a path of lists);
 * maxSearchDepth 0 searches hList only, n also n levels below, -1 without limit. A name with a
 * "/" that is not found directly is looked up as a path. */
DEVHUB_API int OBJ_GetHandleEx(HLIST hList, const char* pObjName, HOBJ* phObj, int searchMode, int maxSearchDepth);
/* checkMode 1: the list part of hObj names a live list (else -2020); 2: hObj names a live
 * component (else -2021); any other mode gives -2029. */
DEVHUB_API int OBJ_CheckHandle(HOBJ hObj, int checkMode);
/* The navigation functions write INVALID_ID when there is no such component. */
DEVHUB_API int OBJ_GetFirstChild(HOBJ hObj, HOBJ* phFirstChild);
DEVHUB_API int OBJ_GetFirstSibling(HOBJ hObj, HOBJ* phFirstSibling);
DEVHUB_API int OBJ_GetNextSibling(HOBJ hObj, HOBJ* phNextSibling);
DEVHUB_API int OBJ_GetLastSibling(HOBJ hObj, HOBJ* phLastSibling);
DEVHUB_API int OBJ_GetParent(HOBJ hObj, HOBJ* phParent);
DEVHUB_API int OBJ_GetElementCount(HLIST hList, unsigned int* pElementCount);

/* ---- Numeric attributes (the out value is meaningful only when 0 is returned) ----------------- */

DEVHUB_API int OBJ_GetType(HOBJ hObj, int* pType);
DEVHUB_API int OBJ_GetFlags(HOBJ hObj, int* pFlags);
DEVHUB_API int OBJ_GetVisibility(HOBJ hObj, int* pVisibility);
DEVHUB_API int OBJ_GetRepresentation(HOBJ hObj, int* pRepresentation);
DEVHUB_API int OBJ_GetChangedCounter(HOBJ hObj, unsigned int* pChangedCounter);
DEVHUB_API int OBJ_GetChangedCounterAttr(HOBJ hObj, unsigned int* pChangedCounter);
DEVHUB_API int OBJ_GetDictSize(HOBJ hObj, unsigned int* pDictSize);
/* These two write 0 when the query fails. */
DEVHUB_API int OBJ_GetValCount(HOBJ hObj, unsigned int* pValCount);
DEVHUB_API int OBJ_GetMaxValCount(HOBJ hObj, unsigned int* pValCount);
DEVHUB_API int OBJ_GetBinaryBufferSize(HOBJ hObj, unsigned int* pBufSize, int index);
DEVHUB_API int OBJ_GetBinaryBufferMaxSize(HOBJ hObj, unsigned int* pBufSize);
DEVHUB_API int OBJ_IsDefault(HOBJ hObj, unsigned int* pResult);
/* *pResult 1 when constant (-1 max, -2 min, -3 step, -4 default, -5 max binary size) is defined. */
DEVHUB_API int OBJ_IsConstantDefined(HOBJ hObj, int constant, unsigned int* pResult);

/* ---- Changes --------------------------------------------------------------------------------- */

DEVHUB_API int OBJ_SetValCount(HOBJ hObj, unsigned int valCount);
DEVHUB_API int OBJ_RestoreDefault(HOBJ hObj);
DEVHUB_API int OBJ_RemoveVal(HOBJ hObj, int index);

/* ---- Attribute texts ------------------------------------------------------------------------- */

/* Name, documentation, display name, content description, format string: a text that does not fit
 * is cut to bufSize - 1 characters and gives -2031. */
DEVHUB_API int OBJ_GetName(HOBJ hObj, char* pBuf, size_t bufSize);
DEVHUB_API int OBJ_GetDocString(HOBJ hObj, char* pBuf, size_t bufSize);
DEVHUB_API int OBJ_GetDisplayName(HOBJ hObj, char* pBuf, size_t bufSize);
DEVHUB_API int OBJ_GetContentDesc(HOBJ hObj, char* pBuf, size_t bufSize);
DEVHUB_API int OBJ_GetFormatString(HOBJ hObj, char* pBuf, size_t bufSize);
/* A method's signature; a text that does not fit is cut without an error. */
DEVHUB_API int OBJ_GetSParamList(HOBJ hObj, char* pBuf, size_t bufSize);
/* Type, visibility, representation and flag names: a text that does not fit is cut and gives -2031. */
DEVHUB_API int OBJ_GetTypeS(HOBJ hObj, char* pBuf, size_t bufSize);
DEVHUB_API int OBJ_GetVisibilityS(HOBJ hObj, char* pBuf, size_t bufSize);
DEVHUB_API int OBJ_GetRepresentationS(HOBJ hObj, char* pBuf, size_t bufSize);
DEVHUB_API int OBJ_GetFlagsS(HOBJ hObj, char* pBuf, size_t bufSize, const char* pSeparator);
DEVHUB_API int OBJ_VisibilityToString(int visibility, char* pBuf, size_t bufSize);
DEVHUB_API int OBJ_RepresentationToString(int representation, char* pBuf, size_t bufSize);
/* what: 0 name, 1 documentation, 2 content description, 3 value at index as text, 4 format string,
 * 5 signature, 6 display name. With an allocator, *ppResult is what it returns for the text (it
 * runs while the object model's lock is held); without one, a copy to release with
 * OBJ_FreeSMemory. pReserved is not used. */
DEVHUB_API int OBJ_GetSWithInplaceConstruction(HOBJ hObj, int what, char** ppResult, TStringAllocator allocator,
                                               void* pReserved, int index);
/* Releases a text of OBJ_GetSWithInplaceConstruction; null is accepted. Returns 0. */
DEVHUB_API int OBJ_FreeSMemory(char* pBuffer);

/* ---- Feature relations, callbacks, methods, settings ------------------------------------------ */

/* With pBuf null *pCount receives the number of features; otherwise up to *pCount handles from
 * startIndex are written and *pCount receives the number of features. */
DEVHUB_API int OBJ_GetSelectedFeatures(HOBJ hObj, int startIndex, HOBJ* pBuf, unsigned int* pCount);
DEVHUB_API int OBJ_GetSelectingFeatures(HOBJ hObj, int startIndex, HOBJ* pBuf, unsigned int* pCount);
/* Only type 0 (changed callbacks) may be created; fn is called after each change of a component the
 * callback is attached to, with pUserData. */
DEVHUB_API int OBJ_CreateCallback(int type, TComponentChangedCallback fn, void* pUserData, HCALLBACK* phCallback);
DEVHUB_API int OBJ_AttachCallback(HOBJ hObj, HCALLBACK hCallback);
DEVHUB_API int OBJ_DetachCallback(HOBJ hObj, HCALLBACK hCallback);
/* Ends the handle only: a callback still attached keeps running for its components until it is
 * detached from them or they are destroyed, so its pUserData must stay valid until then. */
DEVHUB_API int OBJ_DeleteCallback(HCALLBACK hCallback);
/* Calls a method with its parameters as text, split at the characters of pDelimiters; *pResult
 * (when given) receives the method's result when the call ran. */
DEVHUB_API int OBJ_Execute(HOBJ hMeth, const char* pParams, const char* pDelimiters, int* pResult);
/* storageFlags must contain 0x1 (native), 0x1000 (file) or be 0x4000 (process memory). */
DEVHUB_API int OBJ_DeleteSetting(const char* pName, int storageFlags, int scope);
DEVHUB_API int OBJ_IsSettingAvailable(const char* pName, int storageFlags, int scope);

/* ---- Values (the out values are meaningful only when 0 is returned) --------------------------- */

DEVHUB_API int OBJ_GetI(HOBJ hObj, int* pVal, int index);
DEVHUB_API int OBJ_GetI64(HOBJ hObj, int64_t* pVal, int index);
DEVHUB_API int OBJ_GetF(HOBJ hObj, double* pVal, int index);
DEVHUB_API int OBJ_GetP(HOBJ hObj, void** pVal, int index);
/* A string that does not fit is cut to bufSize - 1 characters without an error. */
DEVHUB_API int OBJ_GetS(HOBJ hObj, char* pVal, size_t bufSize, int index);
DEVHUB_API int OBJ_GetIArray(HOBJ hObj, int* pVal, unsigned int valCount, int index);
DEVHUB_API int OBJ_GetI64Array(HOBJ hObj, int64_t* pVal, unsigned int valCount, int index);
DEVHUB_API int OBJ_GetFArray(HOBJ hObj, double* pVal, unsigned int valCount, int index);

DEVHUB_API int OBJ_SetI(HOBJ hObj, int val, int index);
DEVHUB_API int OBJ_SetI64(HOBJ hObj, int64_t val, int index);
DEVHUB_API int OBJ_SetF(HOBJ hObj, double val, int index);
DEVHUB_API int OBJ_SetP(HOBJ hObj, void* val, int index);
DEVHUB_API int OBJ_SetS(HOBJ hObj, const char* val, int index);
DEVHUB_API int OBJ_SetIArray(HOBJ hObj, const int* pVal, unsigned int valCount, int index);
DEVHUB_API int OBJ_SetI64Array(HOBJ hObj, const int64_t* pVal, unsigned int valCount, int index);
DEVHUB_API int OBJ_SetFArray(HOBJ hObj, const double* pVal, unsigned int valCount, int index);
/* A binary value of bufSize bytes, which may contain zero bytes. */
DEVHUB_API int OBJ_SetBinary(HOBJ hObj, const char* pBuf, unsigned int bufSize, int index);
DEVHUB_API int OBJ_GetBinary(HOBJ hObj, char* pBuf, unsigned int bufSize, int index);
/* *pBufSize: in the buffer's size, out the number of bytes copied. */
DEVHUB_API int OBJ_GetBinaryEx(HOBJ hObj, char* pBuf, unsigned int* pBufSize, int index);

/* Values as text. *pBufSize always receives the needed size (length + 1); pBuf null only asks for
 * it; a buffer too small gives -2031. pFormat null or empty: the property's own format.
 * endIndex 0x7FFFFFFF means the last value; pDelimiter null means " "; mode bit 0 prints numbers
 * of properties with a dictionary. */
DEVHUB_API int OBJ_GetSFormattedEx(HOBJ hObj, char* pBuf, size_t* pBufSize, const char* pFormat, int index);
DEVHUB_API int OBJ_GetSFormatted(HOBJ hObj, char* pBuf, size_t bufSize, const char* pFormat, int index);
DEVHUB_API int OBJ_GetSArrayFormattedEx(HOBJ hObj, char* pBuf, size_t* pBufSize, const char* pFormat,
                                        const char* pDelimiter, int startIndex, int endIndex, int mode);
DEVHUB_API int OBJ_GetSArrayFormatted(HOBJ hObj, char* pBuf, size_t bufSize, const char* pFormat,
                                      const char* pDelimiter, int startIndex, int endIndex, int mode);

/* ---- Dictionaries (translation tables) -------------------------------------------------------- */

/* Entry index of the dictionary: its text (when pTranslationString is given and the text is shorter
 * than bufSize, else -2031 and no text) and its value (when pValue is given). */
DEVHUB_API int OBJ_GetIDictEntry(HOBJ hObj, char* pTranslationString, size_t bufSize, int* pValue, int index);
DEVHUB_API int OBJ_GetI64DictEntry(HOBJ hObj, char* pTranslationString, size_t bufSize, int64_t* pValue,
                                   int index);
DEVHUB_API int OBJ_GetFDictEntry(HOBJ hObj, char* pTranslationString, size_t bufSize, double* pValue, int index);
/* The whole dictionary; entryCount must equal OBJ_GetDictSize (else -2009). pTranslationStrings
 * holds entryCount buffers of maxStringSize bytes each (null ones are skipped); a text that does
 * not fit is skipped and gives -2031. */
DEVHUB_API int OBJ_GetIDictEntries(HOBJ hObj, char** pTranslationStrings, size_t maxStringSize, int* pValues,
                                   size_t entryCount);
DEVHUB_API int OBJ_GetI64DictEntries(HOBJ hObj, char** pTranslationStrings, size_t maxStringSize,
                                     int64_t* pValues, size_t entryCount);
DEVHUB_API int OBJ_GetFDictEntries(HOBJ hObj, char** pTranslationStrings, size_t maxStringSize, double* pValues,
                                   size_t entryCount);

#ifdef __cplusplus
}
#endif
