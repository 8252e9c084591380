/* Property settings of the example programs over the C interface. */
#include "example_settings.h"

#include <limits.h>
#include <stdlib.h>
#include <string.h>

#define MAX_LISTED_VALUES 128

/* The last error's text when it belongs to code, else "": read right after the failing call, since the
 * next call of the device manager leaves its own. */
static void lastErrorOf(int code, char* text, size_t size) {
  int lastCode = 0;
  if (DMR_GetLastError(&lastCode, text, &size) != DMR_NO_ERROR || lastCode != code) text[0] = '\0';
}

static void printFailure(const char* program, const char* what, int code, const char* text) {
  fprintf(stderr, "%s: %s failed: %s (%d)%s%s\n", program, what, DMR_ErrorCodeToString(code), code,
          text[0] ? ": " : "", text);
}

int exampleFail(const char* program, const char* what, int code) {
  char text[1024] = "";
  lastErrorOf(code, text, sizeof text);
  printFailure(program, what, code, text);
  return 1;
}

/* Lists the texts of the property's dictionary; 0 when it has none. */
static int listValidValues(const char* program, const char* path, const char* value, HOBJ hProp) {
  unsigned int size = 0;
  if (OBJ_GetDictSize(hProp, &size) != DMR_NO_ERROR || size == 0) return 0;
  if (size > MAX_LISTED_VALUES) size = MAX_LISTED_VALUES;
  static char texts[MAX_LISTED_VALUES][128];
  const char* list[MAX_LISTED_VALUES];
  size_t count = 0;
  for (unsigned int i = 0; i < size; ++i) {
    int64_t number = 0;
    if (OBJ_GetI64DictEntry(hProp, texts[count], sizeof texts[count], &number, (int)i) == DMR_NO_ERROR)
      list[count] = texts[count], ++count;
  }
  if (count == 0) return 0;
  examplePrintInvalidChoice(program, path, value, list, count);
  return 1;
}

/* The object model's codes that say the value does not fit the property: invalid value (-2012), wrong
 * value type (-2016), too large (-2017), too small (-2018), refused by its validation (-2038). */
static int isWrongValue(int code) {
  return code == -2012 || code == -2016 || code == -2017 || code == -2018 || code == -2038;
}

int exampleSetProperty(const char* program, HDRV hDrv, const char* path, const char* value) {
  HLIST hBase = INVALID_ID;
  int code = DMR_FindList(hDrv, "Base", dmltSetting, 0, &hBase);
  if (code != DMR_NO_ERROR) return exampleFail(program, "finding the setting 'Base'", code);
  HOBJ hProp = INVALID_ID;
  code = OBJ_GetHandle(hBase, path, &hProp);
  if (code != DMR_NO_ERROR || hProp == INVALID_ID) {
    fprintf(stderr, "%s: the setting 'Base' has no property '%s'\n", program, path);
    return 2;
  }
  code = OBJ_SetS(hProp, value, 0);
  char* end = NULL;
  const long long number = strtoll(value, &end, 10);
  if (code != DMR_NO_ERROR && end != value && *end == '\0') {
    /* A number: as the property's integer type; a type it does not take keeps the first answer. */
    const int asText = code;
    code = number >= INT_MIN && number <= INT_MAX ? OBJ_SetI(hProp, (int)number, 0) : OBJ_SetI64(hProp, number, 0);
    if (code == -2016) code = asText;
  }
  if (code == DMR_NO_ERROR) return 0;
  char text[1024] = "";
  lastErrorOf(code, text, sizeof text);
  if (listValidValues(program, path, value, hProp)) return 2;
  char what[640];
  snprintf(what, sizeof what, "setting %s to '%s'", path, value);
  printFailure(program, what, code, text);
  /* A value the property refuses is a wrong value of -s: exit status 2. */
  return isWrongValue(code) ? 2 : 1;
}

int exampleApplySettings(const char* program, HDRV hDrv, const ExampleSettings* settings) {
  for (int i = 0; i < settings->count; ++i) {
    char path[512];
    const char* value = exampleSplitSetting(settings->items[i], path, sizeof path);
    if (!value) {
      fprintf(stderr, "%s: -s needs PATH=VALUE, not '%s'\n", program, settings->items[i]);
      return 1;
    }
    const int status = exampleSetProperty(program, hDrv, path, value);
    if (status != 0) return status;
  }
  return 0;
}
