/* Public C interface of the property object model (libobjmodel.so): types, constants and the 59 exports. */
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(OBJMODEL_BUILDING_LIBRARY)
#define OBJMODEL_API __attribute__((visibility("default")))
#else
#define OBJMODEL_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* ---------------------------------------------------------------------------------------------
 * Handles
 * ------------------------------------------------------------------------------------------- */

/* Object handle: list id in bits 31..16, slot index in bits 15..0 (0xFFFF: the list itself). */
typedef int32_t HOBJ;
typedef HOBJ HLIST;
/* Callback handle: (callback type << 16) | table slot. */
typedef int32_t HCALLBACK;

#define INVALID_ID (-1)
#define OBJMODEL_LIST_SELF_INDEX 0xFFFF      /* a list's own handle: (id << 16) | 0xFFFF */
#define OBJMODEL_REGISTER_APPEND 0xFFFF      /* registration: append at the end */
#define OBJMODEL_REGISTER_FIRST_FREE 0xFFFE  /* registration: first empty slot, else append */

/* ---------------------------------------------------------------------------------------------
 * Values and parameters
 * ------------------------------------------------------------------------------------------- */

/* One 8-byte value slot. int32 and handle values live in the low 4 bytes. */
typedef union UValue {
  int32_t intVal;
  int64_t int64Val;
  double doubleVal;
  void* pVal;
  char* pStr;
  HOBJ hObj;
  uint32_t uintVal;
  uint64_t uint64Val;
} UValue;

/* TParamType: type codes of parameter records. */
typedef enum TParamType {
  ptInt = 1,            /* int32 (low 4 bytes); also a boolean 0/1 */
  ptDouble = 2,
  ptPtr = 3,
  ptString = 4,         /* pointer to a zero-terminated text */
  ptUInt = 5,           /* uint32 count or boolean (low 4 bytes) */
  ptHandle = 6,         /* HOBJ (low 4 bytes) */
  ptComponentType = 7,
  ptComponentFlags = 8,
  ptInt64Halves = 9,    /* 64-bit value as two 32-bit halves, low half first */
  ptInt64 = 10,
  ptVisibility = 11,
  ptRepresentation = 12
} TParamType;

/* Typed parameter record: 16 bytes (type, 4 bytes padding, 8-byte value). */
typedef struct UParam {
  int32_t type; /* TParamType */
  UValue value;
} UParam;

/* Value types of properties and value buffers. */
typedef enum TValueType {
  vtInt = 1,
  vtDouble = 2,
  vtPtr = 3,
  vtString = 4,
  vtInt64 = 5
} TValueType;

/* Value buffer crossing the interface; the caller owns it and everything it points to. */
typedef struct ValBuffer {
  int32_t type;     /* TValueType */
  uint32_t count;   /* number of 8-byte slots */
  UValue* pValues;  /* count slots */
} ValBuffer;

/* ---------------------------------------------------------------------------------------------
 * Component types, flags, visibility, representation
 * ------------------------------------------------------------------------------------------- */

typedef enum TComponentType {
  ctProp = 0x00010000,
  ctPropInt = 0x00010001,
  ctPropFloat = 0x00010002,
  ctPropPtr = 0x00010003,
  ctPropString = 0x00010004,
  ctPropInt64 = 0x00010005,
  ctList = 0x00020000,
  ctMeth = 0x00040000
} TComponentType;

typedef enum TComponentFlag {
  cfUndefined = 0x0000,
  cfReadAccess = 0x0001,
  cfWriteAccess = 0x0002,
  cfFixedSize = 0x0004,
  cfInvisible = 0x0010,
  cfAllowValueCombinations = 0x0020,
  cfShouldBeDisplayedAsList = 0x0040,
  cfDisallowSerialize = 0x0080,
  cfAlwaysForceClone = 0x0100,
  cfNotAvailable = 0x0200,
  cfNotImplemented = 0x0400,
  cfContainsBinaryData = 0x0800,
  cfShouldBeDisplayedAsEnumeration = 0x1000,
  cfAlwaysForceUpdate = 0x2000
} TComponentFlag;

typedef enum TComponentVisibility {
  cvBeginner = 0,
  cvExpert = 1,
  cvGuru = 2,
  cvInvisible = 3
} TComponentVisibility;

typedef enum TComponentRepresentation {
  crUndefined = 0,
  crLinear = 1,
  crLogarithmic = 2,
  crBoolean = 3,
  crPureNumber = 4,
  crHexNumber = 5,
  crIPv4Address = 6,
  crMACAddress = 7,
  crFileName = 8,
  crDirectoryName = 9
} TComponentRepresentation;

/* Value indices of property constants. */
typedef enum TPropertyConstant {
  plMaxValue = -1,
  plMinValue = -2,
  plStepWidth = -3,
  plDefaultValue = -4,
  plMaxBinarySize = -5
} TPropertyConstant;

/* Kinds excluded from a search (zoPropListFindComp, cpElementCount). */
typedef enum TSearchExclude {
  smIgnoreLists = 2,
  smIgnoreMethods = 4,
  smIgnoreProperties = 8
} TSearchExclude;

/* Callback types. */
typedef enum TCallbackType {
  ctChanged = 0,      /* after a change of the component */
  ctReadAccess = 1,   /* before a property's values are read */
  ctValidation = 2,   /* before a property's values are written */
  ctAccess = 3        /* at the first access by handle after re-arming */
} TCallbackType;

/* zoPropSetVal modes. */
typedef enum TSetValMode {
  smPlain = 1,
  smBinary = 2
} TSetValMode;

/* zoPropListMoveEntries flags. */
#define OBJMODEL_MOVE_REMOVE_SOURCE_POSITIONS 0x1
#define OBJMODEL_MOVE_FILL_EMPTY_SLOTS 0x2

/* Storage flags of settings. */
typedef enum TStorageFlag {
  sfNative = 0x1,
  sfRaw = 0x2,
  sfVolatile = 0x4,
  sfTranslationDict = 0x8,
  sfCreateMissing = 0x10,
  sfIncludeReadOnly = 0x20,
  sfNoValues = 0x40,
  sfDocStrings = 0x80,
  sfConstants = 0x100,
  sfDerivedLists = 0x200,
  sfCompact = 0x400,
  sfSkipInvisible = 0x800,
  sfFile = 0x1000,
  sfDisplayNames = 0x2000,
  sfRAM = 0x4000,
  sfListDriven = 0x8000,
  sfExtended = 0x10000,
  sfNoDefault = 0x20000
} TStorageFlag;

/* Parameter ids of zoCompGetParam / zoCompSetParam. */
typedef enum TComponentParam {
  cpContentList = 1,
  cpFirstDerivedList = 2,
  cpParent = 3,
  cpBaseList = 4,
  cpNextDerivedList = 5,
  cpValCount = 6,
  cpDictSize = 7,
  cpChildByName = 8,
  cpHandleValid = 9,
  cpIsDerived = 10,
  cpName = 11,
  cpListSize = 12,
  cpNextSibling = 13,
  cpFirstSibling = 14,
  cpChangedCounter = 15,
  cpConstantDefined = 17,
  cpIsDefault = 18,
  cpHandleByPath = 19,
  cpFlags = 20,
  cpType = 21,
  cpChildExists = 22,
  cpRootBase = 23,
  cpDocString = 24,
  cpContentDescription = 25,
  cpCallbackMethodSuppressed = 26,
  cpValCompare = 27,
  cpParamList = 28,
  cpChangeMask = 29,
  cpFormatString = 30,
  cpContentDescriptor = 31,
  cpDictEntry = 32,
  cpChangedCounterAttr = 33,
  cpFirstChild = 34,
  cpBinaryBufferSize = 36,
  cpFirstFreeSlot = 37,
  cpTypeAsString = 38,
  cpFlagsAsString = 39,
  cpDefaultValCount = 40,
  cpMaxValCount = 41,
  cpUserData = 42,
  cpLastSibling = 43,
  cpElementCount = 44,
  cpVisibility = 45,
  cpVisibilityAsString = 46,
  cpVisibilityToString = 47,
  cpDisplayName = 48,
  cpBinaryBufferMaxSize = 49,
  cpRearmAccessCallback = 50,
  cpChangedCallbackSuppressed = 51,
  cpRepresentation = 52,
  cpRepresentationAsString = 53,
  cpRepresentationToString = 54
} TComponentParam;

/* ---------------------------------------------------------------------------------------------
 * Error codes
 * ------------------------------------------------------------------------------------------- */

typedef enum TPROPHANDLING_ERROR {
  PROPHANDLING_NO_ERROR = 0,
  PROPHANDLING_NOT_A_LIST = -2000,
  PROPHANDLING_NOT_A_PROPERTY = -2001,
  PROPHANDLING_NOT_A_METHOD = -2002,
  PROPHANDLING_NO_READ_RIGHTS = -2003,
  PROPHANDLING_NO_WRITE_RIGHTS = -2004,
  PROPHANDLING_NO_MODIFY_SIZE_RIGHTS = -2005,
  PROPHANDLING_INCOMPATIBLE_COMPONENTS = -2006,
  PROPHANDLING_UNSUPPORTED_PARAMETER = -2008,
  PROPHANDLING_SIZE_MISMATCH = -2009,
  PROPHANDLING_IMPLEMENTATION_MISSING = -2010,
  PROPHANDLING_ACCESSTOKEN_CREATION_FAILED = -2011,
  PROPHANDLING_INVALID_PROP_VALUE = -2012,
  PROPHANDLING_PROP_TRANSLATION_TABLE_CORRUPTED = -2013,
  PROPHANDLING_PROP_VAL_ID_OUT_OF_BOUNDS = -2014,
  PROPHANDLING_PROP_TRANSLATION_TABLE_NOT_DEFINED = -2015,
  PROPHANDLING_INVALID_PROP_VALUE_TYPE = -2016,
  PROPHANDLING_PROP_VAL_TOO_LARGE = -2017,
  PROPHANDLING_PROP_VAL_TOO_SMALL = -2018,
  PROPHANDLING_COMPONENT_NOT_FOUND = -2019,
  PROPHANDLING_LIST_ID_INVALID = -2020,
  PROPHANDLING_COMPONENT_ID_INVALID = -2021,
  PROPHANDLING_LIST_ENTRY_OCCUPIED = -2022,
  PROPHANDLING_COMPONENT_HAS_OWNER_ALREADY = -2023,
  PROPHANDLING_COMPONENT_ALREADY_REGISTERED = -2024,
  PROPHANDLING_LIST_CANT_ACCESS_DATA = -2025,
  PROPHANDLING_METHOD_PTR_INVALID = -2026,
  PROPHANDLING_METHOD_INVALID_PARAM_LIST = -2027,
  PROPHANDLING_SWIG_ERROR = -2028,
  PROPHANDLING_INVALID_INPUT_PARAMETER = -2029,
  PROPHANDLING_COMPONENT_NO_CALLBACK_REGISTERED = -2030,
  PROPHANDLING_INPUT_BUFFER_TOO_SMALL = -2031,
  PROPHANDLING_WRONG_PARAM_COUNT = -2032,
  PROPHANDLING_UNSUPPORTED_OPERATION = -2033,
  PROPHANDLING_CANT_SERIALIZE_DATA = -2034,
  PROPHANDLING_INVALID_FILE_CONTENT = -2035,
  PROPHANDLING_CANT_ALLOCATE_LIST = -2036,
  PROPHANDLING_CANT_REGISTER_COMPONENT = -2037,
  PROPHANDLING_PROP_VALIDATION_FAILED = -2038,
  PROPHANDLING_LAST_ASSIGNED_ERROR_CODE = -2039,
  PROPHANDLING_LAST_VALID_ERROR_CODE = -2099
} TPROPHANDLING_ERROR;

/* zoGlobalLock / zoGlobalUnlock status values. */
#define OBJMODEL_GLOBAL_LOCK_ABANDONED 0
#define OBJMODEL_GLOBAL_LOCK_ACQUIRED 1
#define OBJMODEL_GLOBAL_LOCK_FAILED 2

/* ---------------------------------------------------------------------------------------------
 * Functions called by the object model
 * ------------------------------------------------------------------------------------------- */

/* Method function and property access callback (types 1 to 3). Called with the process-wide
 * lock released, on the thread that triggered the call; may call every export. The low 32 bits
 * of the result are the status (0 success). hList is the method's list in its owner list, or -1. */
typedef int64_t (*TMethodFunction)(HOBJ hObj, HOBJ hList, UParam* pDefaults, unsigned int defaultCount,
                                   UParam* pParams, unsigned int paramCount);
typedef TMethodFunction TPropertyAccessCallback;

/* Component-changed callback (type 0): the component's handle and the first user parameter's value. */
typedef void (*TComponentChangedCallback)(HOBJ hObj, void* pUserData);

/* ---------------------------------------------------------------------------------------------
 * Exports (ordinal in brackets). All return 0 or a negative code, see each group.
 * ------------------------------------------------------------------------------------------- */

/* Components. zoCompSetParam of cpUserData, cpChangeMask, cpVisibility and cpRepresentation needs
 * library rights (fullAccess non-zero), else -2004. */
OBJMODEL_API int zoCompGetParam(HOBJ hObj, int paramId, const UParam* pIn, int inCount, UParam* pOut,
                                int outCount, int reserved);                                    /* [2] */
OBJMODEL_API int zoCompRegisterCallback(HOBJ hObj, HOBJ hMethod, int type, int reserved);       /* [3] */
OBJMODEL_API int zoCompRestoreDefault(HOBJ hObj, int fullAccess);                               /* [4] */
OBJMODEL_API int zoCompSetParam(HOBJ hObj, int paramId, const UParam* pIn, int inCount,
                                int fullAccess);                                                /* [7] */
OBJMODEL_API int zoCompCreateCallback(int type, TPropertyAccessCallback function, const UParam* pParams,
                                      unsigned int paramCount, HCALLBACK* phCallback,
                                      int reserved);                                            /* [20] */
/* Ends the handle; each component the callback is attached to keeps it until detached or destroyed. */
OBJMODEL_API int zoCompDeleteCallback(HCALLBACK hCallback, int reserved);                       /* [21] */
OBJMODEL_API int zoCompAttachCallback(HOBJ hObj, HCALLBACK hCallback, int reserved);            /* [22] */
OBJMODEL_API int zoCompDetachCallback(HOBJ hObj, HCALLBACK hCallback, int reserved);            /* [23] */
OBJMODEL_API int zoCompAddSelectedFeature(HOBJ hObj, HOBJ hFeature, int fullAccess);            /* [24] */
OBJMODEL_API int zoCompAddSelectingFeature(HOBJ hObj, HOBJ hFeature, int fullAccess);           /* [25] */
OBJMODEL_API int zoCompGetSelectedFeatures(HOBJ hObj, int startIndex, HOBJ* pBuffer, unsigned int* pCount,
                                           int reserved);                                       /* [26] */
OBJMODEL_API int zoCompGetSelectingFeatures(HOBJ hObj, int startIndex, HOBJ* pBuffer, unsigned int* pCount,
                                            int reserved);                                      /* [27] */
OBJMODEL_API int zoCompCreateFeatureChangedCallback(TComponentChangedCallback function, const UParam* pParams,
                                                    unsigned int paramCount, HCALLBACK* phCallback,
                                                    int reserved);                              /* [28] */

/* Lists */
OBJMODEL_API int zoPropListClone(HLIST* pNew, HLIST hList, const char* pName, int reserved);   /* [100] */
OBJMODEL_API int zoPropListUpdateWithList(HLIST hDst, HLIST hSrc, uint64_t* pChangeMask,
                                          int reserved);                                        /* [101] */
OBJMODEL_API int zoPropListCreate(HLIST* pNew, const char* pName, unsigned int slotCount, int flags,
                                  int reserved);                                                /* [102] */
OBJMODEL_API int zoPropListDerive(HLIST* pNew, HLIST hBase, const char* pName, int reserved);  /* [103] */
/* Deleting lists and removing components need library rights: fullAccess non-zero, else -2004. */
OBJMODEL_API int zoPropListDelete(HLIST hList, int fullAccess);                                 /* [104] */
OBJMODEL_API int zoPropListRemoveComp(HOBJ hObj, int fullAccess);                               /* [105] */
OBJMODEL_API int zoPropListExport(HLIST hList, const char* pName, int storageFlags, int scope,
                                  int reserved);                                                /* [106] */
OBJMODEL_API int zoPropListFindComp(HOBJ* pFound, HLIST hList, const char* pName, int excludeMask, int depth,
                                    int reserved);                                              /* [107] */
OBJMODEL_API int zoPropListImport(HLIST* pNew, const char* pName, int storageFlags, int scope,
                                  int reserved);                                                /* [108] */
OBJMODEL_API int zoPropListRegisterList(HLIST hList, HLIST hChild, HOBJ* pIndex, int reserved);  /* [109] */
OBJMODEL_API int zoPropListRegisterProp(HLIST hList, const char* pName, int valueType, unsigned int valueCount,
                                        int flags, const char* pFormat, HOBJ* pIndex,
                                        int reserved);                                          /* [110] */
OBJMODEL_API int zoPropListRegisterMethod(HLIST hList, const char* pNameAndSignature, TMethodFunction function,
                                          const UParam* pDefaults, unsigned int defaultCount, int flags,
                                          HOBJ* pIndex, int reserved);                          /* [111] */
OBJMODEL_API int zoPropListUpdate(HLIST hList, const char* pName, int storageFlags, int scope,
                                  int reserved);                                                /* [113] */
OBJMODEL_API int zoIsPropListValid(HLIST hList, int reserved);                                  /* [114] */
OBJMODEL_API int zoPropListMoveEntries(HLIST hSrc, HLIST hDst, unsigned int first, unsigned int last,
                                       unsigned int dstIndex, int flags, int reserved);         /* [115] */
OBJMODEL_API int zoPropListImportEx(HLIST hList, HOBJ* pInOut, const char* pName, int storageFlags, int scope,
                                    int reserved);                                              /* [116] */

/* Properties */
OBJMODEL_API int zoPropRegisterTranslationEntry(HOBJ hProp, const char* pText, UValue value,
                                                int fullAccess);                                /* [200] */
OBJMODEL_API int zoPropRemoveTranslationEntry(HOBJ hProp, const char* pText, int fullAccess);  /* [201] */
OBJMODEL_API int zoPropRemoveTranslationTable(HOBJ hProp, int fullAccess);                      /* [202] */
OBJMODEL_API int zoPropGetTranslationTable(HOBJ hProp, ValBuffer* pTexts, ValBuffer* pValues,
                                           int reserved);                                       /* [204] */
OBJMODEL_API int zoPropGetVal(HOBJ hProp, ValBuffer* pBuffer, int index, int reserved);         /* [205] */
OBJMODEL_API int zoPropGetValAsString(HOBJ hProp, const char* pFormat, char* pBuffer, unsigned int bufferSize,
                                      int index, int reserved);                                 /* [206] */
OBJMODEL_API int zoPropRemoveVal(HOBJ hProp, int index, int fullAccess);                        /* [207] */
OBJMODEL_API int zoPropSetVal(HOBJ hProp, const ValBuffer* pBuffer, int index, int mode, const UParam* pParams,
                              int paramCount, int fullAccess);                                  /* [208] */
OBJMODEL_API int zoPropGetValArrayAsString(HOBJ hProp, const char* pFormat, const char* pDelimiter,
                                           char* pBuffer, unsigned int bufferSize, int first, int last,
                                           int mode, int reserved);                             /* [209] */
OBJMODEL_API int zoPropGetValAsBinaryData(HOBJ hProp, char* pBuffer, unsigned int bufferSize, int index,
                                          int reserved);                                        /* [210] */
OBJMODEL_API int zoPropValidateVal(HOBJ hProp, const ValBuffer* pBuffer, int reserved1, int reserved2,
                                   int reserved3, int reserved4, int reserved5);                /* [211] */
OBJMODEL_API int zoPropGetValAsStringEx(HOBJ hProp, const char* pFormat, char* pBuffer,
                                        unsigned int* pBufferSize, int index, int reserved);    /* [212] */
OBJMODEL_API int zoPropGetValArrayAsStringEx(HOBJ hProp, const char* pFormat, const char* pDelimiter,
                                             char* pBuffer, unsigned int* pBufferSize, int first, int last,
                                             int mode, int reserved);                           /* [213] */
OBJMODEL_API int zoPropGetValAsBinaryDataEx(HOBJ hProp, char* pBuffer, unsigned int* pBufferSize, int index,
                                            int reserved);                                      /* [214] */

/* Methods. pResult, when given, receives the function's 64-bit result. The parameters must match the
 * signature in number (-2032) and type (-2029); text parameters of 'i' and 'I' are decimal. */
OBJMODEL_API int zoMethCall(HOBJ hMethod, UParam* pParams, int paramCount, int64_t* pResult,
                            int reserved);                                                      /* [250] */
OBJMODEL_API int zoMethCallS(HOBJ hMethod, const char* pParamText, const char* pDelimiters, int64_t* pResult,
                             int reserved);                                                     /* [251] */

/* Settings, locks, errors */
OBJMODEL_API int zoDeleteSetting(const char* pName, int storageFlags, int scope, int reserved);  /* [300] */
OBJMODEL_API void zoLockCompAccess(int reserved);                                               /* [301] */
OBJMODEL_API void zoUnlockCompAccess(void);                                                     /* [302] */
OBJMODEL_API int zoGlobalLock(unsigned int timeoutMs);                                          /* [303] */
OBJMODEL_API int zoGlobalUnlock(void);                                                          /* [304] */
OBJMODEL_API int zoReadSettingFromRAM(const char* pName, char* pBuffer, unsigned int* pBufferSize, int reserved1,
                                      int reserved2);                                           /* [305] */
OBJMODEL_API int zoWriteSettingToRAM(const char* pName, const char* pXmlText, int reserved1, int reserved2,
                                     int reserved3);                                            /* [306] */
OBJMODEL_API const char* objmodelErrorCodeToString(int code);                                   /* [307] */
OBJMODEL_API int zoDoesSettingExist(const char* pName, int storageFlags, int scope, int reserved); /* [308] */
OBJMODEL_API int zoSettingGetContentDescriptor(const char* pName, int storageFlags, int scope, char* pBuffer,
                                               unsigned int* pBufferSize, int reserved);        /* [309] */
OBJMODEL_API int objmodelGetLastError(int* pCode, char* pBuffer, unsigned int* pBufferSize);    /* [310] */
OBJMODEL_API int objmodelSetLastError(int code, const char* pText);                             /* [311] */
OBJMODEL_API int objmodelLibInit(void);                                                         /* [350] */
OBJMODEL_API int objmodelLibDone(void);                                                         /* [351] */

/* ---------------------------------------------------------------------------------------------
 * Ordinal table: the library's exports by ordinal, kept as data in the library. A caller that
 * binds by ordinal looks the table up (symbol "objmodelOrdinalTable") and finds the name or
 * the address of an ordinal there; callers on Linux may equally bind by name.
 * ------------------------------------------------------------------------------------------- */

typedef struct ObjmodelOrdinalEntry {
  uint16_t ordinal;
  const char* name;
  void (*address)(void);
} ObjmodelOrdinalEntry;

#define OBJMODEL_EXPORT_COUNT 59
#define OBJMODEL_ORDINAL_TABLE_SYMBOL "objmodelOrdinalTable"

/* OBJMODEL_EXPORT_COUNT entries in ascending ordinal order. */
OBJMODEL_API extern const ObjmodelOrdinalEntry objmodelOrdinalTable[OBJMODEL_EXPORT_COUNT];

#ifdef __cplusplus
}
#endif
