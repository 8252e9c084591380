// Test-side binding of libobjmodel.so: loads the library and resolves every export by its ordinal.
#pragma once

#include <cstdint>
#include <string>

#include "objmodel/objmodel.h"

namespace omtest {

// The exports, resolved through the library's ordinal table as a caller binding by ordinal does.
struct Api {
  // Each member takes its type from the declaration in the public header, so a changed signature
  // there reaches the tests at compile time. decltype does not evaluate its operand, so naming the
  // functions creates no link dependency on the library. The members follow the order of the
  // ordinals bound in load(), starting with 2 to 28.
  decltype(&::zoCompGetParam) compGetParam;
  decltype(&::zoCompRegisterCallback) compRegisterCallback;
  decltype(&::zoCompRestoreDefault) compRestoreDefault;
  decltype(&::zoCompSetParam) compSetParam;
  decltype(&::zoCompCreateCallback) compCreateCallback;
  decltype(&::zoCompDeleteCallback) compDeleteCallback;
  decltype(&::zoCompAttachCallback) compAttachCallback;
  decltype(&::zoCompDetachCallback) compDetachCallback;
  decltype(&::zoCompAddSelectedFeature) compAddSelectedFeature;
  decltype(&::zoCompAddSelectingFeature) compAddSelectingFeature;
  decltype(&::zoCompGetSelectedFeatures) compGetSelectedFeatures;
  decltype(&::zoCompGetSelectingFeatures) compGetSelectingFeatures;
  decltype(&::zoCompCreateFeatureChangedCallback) compCreateFeatureChangedCallback;
  // Ordinals 100 to 116, without 112.
  decltype(&::zoPropListClone) listClone;
  decltype(&::zoPropListUpdateWithList) listUpdateWithList;
  decltype(&::zoPropListCreate) listCreate;
  decltype(&::zoPropListDerive) listDerive;
  decltype(&::zoPropListDelete) listDelete;
  decltype(&::zoPropListRemoveComp) listRemoveComp;
  decltype(&::zoPropListExport) listExport;
  decltype(&::zoPropListFindComp) listFindComp;
  decltype(&::zoPropListImport) listImport;
  decltype(&::zoPropListRegisterList) listRegisterList;
  decltype(&::zoPropListRegisterProp) listRegisterProp;
  decltype(&::zoPropListRegisterMethod) listRegisterMethod;
  decltype(&::zoPropListUpdate) listUpdate;
  decltype(&::zoIsPropListValid) isListValid;
  decltype(&::zoPropListMoveEntries) listMoveEntries;
  decltype(&::zoPropListImportEx) listImportEx;
  // Ordinals 200 to 214, without 203.
  decltype(&::zoPropRegisterTranslationEntry) propRegisterTranslationEntry;
  decltype(&::zoPropRemoveTranslationEntry) propRemoveTranslationEntry;
  decltype(&::zoPropRemoveTranslationTable) propRemoveTranslationTable;
  decltype(&::zoPropGetTranslationTable) propGetTranslationTable;
  decltype(&::zoPropGetVal) propGetVal;
  decltype(&::zoPropGetValAsString) propGetValAsString;
  decltype(&::zoPropRemoveVal) propRemoveVal;
  decltype(&::zoPropSetVal) propSetVal;
  decltype(&::zoPropGetValArrayAsString) propGetValArrayAsString;
  decltype(&::zoPropGetValAsBinaryData) propGetValAsBinaryData;
  decltype(&::zoPropValidateVal) propValidateVal;
  // The three Ex forms are exports of their own, 212 to 214, beside the plain forms at 206, 209
  // and 210.
  decltype(&::zoPropGetValAsStringEx) propGetValAsStringEx;
  decltype(&::zoPropGetValArrayAsStringEx) propGetValArrayAsStringEx;
  decltype(&::zoPropGetValAsBinaryDataEx) propGetValAsBinaryDataEx;
  decltype(&::zoMethCall) methCall;
  decltype(&::zoMethCallS) methCallS;
  // Ordinals 300 to 311; the functions that work on settings, locks and errors share this range.
  decltype(&::zoDeleteSetting) deleteSetting;
  decltype(&::zoLockCompAccess) lockCompAccess;
  decltype(&::zoUnlockCompAccess) unlockCompAccess;
  decltype(&::zoGlobalLock) globalLock;
  decltype(&::zoGlobalUnlock) globalUnlock;
  decltype(&::zoReadSettingFromRAM) readSettingFromRAM;
  decltype(&::zoWriteSettingToRAM) writeSettingToRAM;
  decltype(&::objmodelErrorCodeToString) errorCodeToString;
  decltype(&::zoDoesSettingExist) doesSettingExist;
  decltype(&::zoSettingGetContentDescriptor) settingGetContentDescriptor;
  // lastErrorText() and lastErrorCode() go through this pointer, first with a null text buffer to
  // learn the size.
  decltype(&::objmodelGetLastError) getLastError;
  decltype(&::objmodelSetLastError) setLastError;
  // load() resolves this and libDone but calls neither, so a test that needs them makes the calls
  // itself.
  decltype(&::objmodelLibInit) libInit;
  decltype(&::objmodelLibDone) libDone;

  // Points into the loaded library, so it is valid only while module stays open. Searches read
  // OBJMODEL_EXPORT_COUNT entries from it.
  const ObjmodelOrdinalEntry* table;
  // The dlopen handle; every pointer above depends on it, so closing it would leave them dangling.
  void* module;
};

// Loads the library once (from $ZO_TEST_OUTPUT_DIR, else the test's directory); aborts on failure.
const Api& api();
// The export of an ordinal, or null for an empty ordinal.
void* exportByOrdinal(uint16_t ordinal);
// The calling thread's last error text.
std::string lastErrorText();
// The code that goes with lastErrorText(), read without fetching the text.
int lastErrorCode();

}  // namespace omtest
