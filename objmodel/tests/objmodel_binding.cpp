// Loads libobjmodel.so with dlopen and resolves the exports through its ordinal table.
#include "objmodel_binding.h"

#include <dlfcn.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace omtest {

namespace {

// The environment variable wins whenever it is set. Otherwise the library is expected beside the
// executable: /build/tests/run gives /build/tests/libobjmodel.so.
std::string libraryPath() {
  if (const char* dir = std::getenv("ZO_TEST_OUTPUT_DIR")) {
    return std::string(dir) + "/libobjmodel.so";
  }
  char self[4096];
  // readlink adds no terminating zero, so the string is built from the returned length. On failure
  // the path is empty, rfind gives npos, npos + 1 wraps to 0, and the bare file name is left to
  // the loader's search path.
  const ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  std::string path(self, n > 0 ? static_cast<size_t>(n) : 0);
  return path.substr(0, path.rfind('/') + 1) + "libobjmodel.so";
}

[[noreturn]] void fail(const std::string& what) {
  std::fprintf(stderr, "objmodel binding: %s\n", what.c_str());
  std::abort();
}

// Scans the table for the ordinal and stores its address in target. F is deduced from the Api
// member, so the cast takes its signature from the public header. Either a missing ordinal or a
// wrong name ends the process.
template <typename F>
void bind(F& target, const Api& a, uint16_t ordinal, const char* expectedName) {
  for (int i = 0; i < OBJMODEL_EXPORT_COUNT; ++i) {
    if (a.table[i].ordinal == ordinal) {
      // The cast below accepts any address, so the name is the only check that the ordinal still
      // belongs to the expected function.
      if (std::string(a.table[i].name) != expectedName) {
        fail("ordinal " + std::to_string(ordinal) + " names " + a.table[i].name + ", expected " + expectedName);
      }
      target = reinterpret_cast<F>(a.table[i].address);
      return;
    }
  }
  fail("ordinal " + std::to_string(ordinal) + " missing");
}

// Named objects (the library's cross-process mutex among them) of this test process live in a
// directory of their own, so that test programs running side by side do not meet.
void isolateNamedObjects() {
  // A directory chosen by the caller is used as it is and is not removed at exit.
  if (std::getenv("ZO_PLATFORM_IPC_DIR")) {
    return;
  }
  // A writable array, because mkdtemp replaces the X characters in place.
  char dir[] = "/tmp/objmodel-test-XXXXXX";
  if (!mkdtemp(dir)) {
    fail("cannot create a directory for named objects");
  }
  setenv("ZO_PLATFORM_IPC_DIR", dir, 1);
  // The directory goes with the process that made it (a child started by fork keeps it to its parent).
  static std::string made;
  static pid_t maker;
  made = dir;
  maker = getpid();
  // The lambda captures nothing, as atexit requires, so it reads the two statics. made is
  // constructed before this registration and is therefore destroyed only after the handler has
  // run.
  std::atexit([] {
    if (getpid() == maker) {
      // With an error_code, remove_all reports file system errors without throwing; an exception
      // leaving an exit handler would terminate the process.
      std::error_code ignored;
      std::filesystem::remove_all(made, ignored);
    }
  });
}

// The order matters: the directory is set up before dlopen so that code run while loading already
// sees the variable, and the table is fetched before the first bind, which searches it.
Api load() {
  isolateNamedObjects();
  Api a{};
  const std::string path = libraryPath();
  // RTLD_NOW makes an unresolved function fail here and not at its first call; RTLD_LOCAL keeps
  // the library's symbols out of the lookup of libraries loaded later.
  a.module = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!a.module) {
    fail(std::string("cannot load ") + path + ": " + dlerror());
  }
  a.table = static_cast<const ObjmodelOrdinalEntry*>(dlsym(a.module, OBJMODEL_ORDINAL_TABLE_SYMBOL));
  if (!a.table) {
    fail("no ordinal table");
  }
// A new export needs a member in Api and a line here; a member without a line stays null, since a
// is value-initialized. The 59 lines match the count that header_check.c expects.
#define OM_BIND(member, ordinal, name) bind(a.member, a, ordinal, name)
  OM_BIND(compGetParam, 2, "zoCompGetParam");
  OM_BIND(compRegisterCallback, 3, "zoCompRegisterCallback");
  OM_BIND(compRestoreDefault, 4, "zoCompRestoreDefault");
  OM_BIND(compSetParam, 7, "zoCompSetParam");
  OM_BIND(compCreateCallback, 20, "zoCompCreateCallback");
  OM_BIND(compDeleteCallback, 21, "zoCompDeleteCallback");
  OM_BIND(compAttachCallback, 22, "zoCompAttachCallback");
  OM_BIND(compDetachCallback, 23, "zoCompDetachCallback");
  OM_BIND(compAddSelectedFeature, 24, "zoCompAddSelectedFeature");
  OM_BIND(compAddSelectingFeature, 25, "zoCompAddSelectingFeature");
  OM_BIND(compGetSelectedFeatures, 26, "zoCompGetSelectedFeatures");
  OM_BIND(compGetSelectingFeatures, 27, "zoCompGetSelectingFeatures");
  OM_BIND(compCreateFeatureChangedCallback, 28, "zoCompCreateFeatureChangedCallback");
  OM_BIND(listClone, 100, "zoPropListClone");
  OM_BIND(listUpdateWithList, 101, "zoPropListUpdateWithList");
  OM_BIND(listCreate, 102, "zoPropListCreate");
  OM_BIND(listDerive, 103, "zoPropListDerive");
  OM_BIND(listDelete, 104, "zoPropListDelete");
  OM_BIND(listRemoveComp, 105, "zoPropListRemoveComp");
  OM_BIND(listExport, 106, "zoPropListExport");
  OM_BIND(listFindComp, 107, "zoPropListFindComp");
  OM_BIND(listImport, 108, "zoPropListImport");
  OM_BIND(listRegisterList, 109, "zoPropListRegisterList");
  OM_BIND(listRegisterProp, 110, "zoPropListRegisterProp");
  OM_BIND(listRegisterMethod, 111, "zoPropListRegisterMethod");
  // Ordinals have gaps, here from 111 to 113, so an ordinal is never used as an index into the
  // table.
  OM_BIND(listUpdate, 113, "zoPropListUpdate");
  OM_BIND(isListValid, 114, "zoIsPropListValid");
  OM_BIND(listMoveEntries, 115, "zoPropListMoveEntries");
  OM_BIND(listImportEx, 116, "zoPropListImportEx");
  OM_BIND(propRegisterTranslationEntry, 200, "zoPropRegisterTranslationEntry");
  OM_BIND(propRemoveTranslationEntry, 201, "zoPropRemoveTranslationEntry");
  OM_BIND(propRemoveTranslationTable, 202, "zoPropRemoveTranslationTable");
  OM_BIND(propGetTranslationTable, 204, "zoPropGetTranslationTable");
  OM_BIND(propGetVal, 205, "zoPropGetVal");
  OM_BIND(propGetValAsString, 206, "zoPropGetValAsString");
  OM_BIND(propRemoveVal, 207, "zoPropRemoveVal");
  OM_BIND(propSetVal, 208, "zoPropSetVal");
  OM_BIND(propGetValArrayAsString, 209, "zoPropGetValArrayAsString");
  OM_BIND(propGetValAsBinaryData, 210, "zoPropGetValAsBinaryData");
  OM_BIND(propValidateVal, 211, "zoPropValidateVal");
  OM_BIND(propGetValAsStringEx, 212, "zoPropGetValAsStringEx");
  OM_BIND(propGetValArrayAsStringEx, 213, "zoPropGetValArrayAsStringEx");
  OM_BIND(propGetValAsBinaryDataEx, 214, "zoPropGetValAsBinaryDataEx");
  OM_BIND(methCall, 250, "zoMethCall");
  OM_BIND(methCallS, 251, "zoMethCallS");
  OM_BIND(deleteSetting, 300, "zoDeleteSetting");
  OM_BIND(lockCompAccess, 301, "zoLockCompAccess");
  OM_BIND(unlockCompAccess, 302, "zoUnlockCompAccess");
  OM_BIND(globalLock, 303, "zoGlobalLock");
  OM_BIND(globalUnlock, 304, "zoGlobalUnlock");
  OM_BIND(readSettingFromRAM, 305, "zoReadSettingFromRAM");
  OM_BIND(writeSettingToRAM, 306, "zoWriteSettingToRAM");
  OM_BIND(errorCodeToString, 307, "objmodelErrorCodeToString");
  OM_BIND(doesSettingExist, 308, "zoDoesSettingExist");
  OM_BIND(settingGetContentDescriptor, 309, "zoSettingGetContentDescriptor");
  OM_BIND(getLastError, 310, "objmodelGetLastError");
  OM_BIND(setLastError, 311, "objmodelSetLastError");
  OM_BIND(libInit, 350, "objmodelLibInit");
  OM_BIND(libDone, 351, "objmodelLibDone");
#undef OM_BIND
  return a;
}

}  // namespace

// The first call does the loading, and initialization of a local static is thread-safe. The module
// is not closed here, so the pointers stay usable for later callers.
const Api& api() {
  static const Api instance = load();
  return instance;
}

// Searches the table itself, so the caller has to cast the result to the right function type. The
// first use loads the library. Ordinal 112, for example, gives null: the 59 entries are taken up
// by the 59 ordinals bound in load().
void* exportByOrdinal(uint16_t ordinal) {
  const Api& a = api();
  for (int i = 0; i < OBJMODEL_EXPORT_COUNT; ++i) {
    if (a.table[i].ordinal == ordinal) {
      return reinterpret_cast<void*>(a.table[i].address);
    }
  }
  return nullptr;
}

// Asks twice: the call with a null buffer reports the size, the second fills a buffer of that
// size. The result ends at the first zero byte, so the size has to include the terminator.
std::string lastErrorText() {
  int code = 0;
  unsigned int size = 0;
  api().getLastError(&code, nullptr, &size);
  std::vector<char> text(size);
  api().getLastError(&code, text.data(), &size);
  return std::string(text.data());
}

int lastErrorCode() {
  int code = 0;
  // Starts at 0 and goes with a null buffer, so only the code is of use here.
  unsigned int size = 0;
  api().getLastError(&code, nullptr, &size);
  return code;
}

}  // namespace omtest
