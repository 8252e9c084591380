/* The device manager's C interface used from C: start-up, shut-down, versions and errors. */
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <ftw.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "devhub/devhub.h"

static int g_failures = 0;

#define CHECK(condition)                                                  \
  do {                                                                    \
    if (!(condition)) {                                                   \
      fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
      ++g_failures;                                                       \
    }                                                                     \
  } while (0)

/* The calling thread's last error; returns its code and copies its text. */
static int lastError(char* text, size_t size) {
  int code = 0;
  size_t needed = 0;
  CHECK(DMR_GetLastError(&code, NULL, &needed) == 0);
  CHECK(needed >= 1 && needed <= size);
  CHECK(DMR_GetLastError(&code, text, &needed) == 0);
  return code;
}

static void checkErrorNames(void) {
  CHECK(strcmp(DMR_ErrorCodeToString(DMR_NO_ERROR), "DMR_NO_ERROR") == 0);
  CHECK(strcmp(DMR_ErrorCodeToString(DMR_NOT_INITIALIZED), "DMR_NOT_INITIALIZED") == 0);
  CHECK(strcmp(DMR_ErrorCodeToString(-2199), "DMR_LAST_VALID_ERROR_CODE") == 0);
  CHECK(strcmp(DMR_ErrorCodeToString(-2150), "UNKNOWN ERROR CODE") == 0);
}

static void checkCloseWithoutInit(void) {
  char text[256];
  CHECK(DMR_Close() == DMR_NOT_INITIALIZED);
  CHECK(lastError(text, sizeof text) == DMR_NOT_INITIALIZED);
  CHECK(strcmp(text, "Device manager has not been initialised") == 0);
  CHECK(DMR_Init(NULL) == DMR_INVALID_PARAMETER);
  CHECK(lastError(text, sizeof text) == DMR_INVALID_PARAMETER);
  CHECK(strcmp(text, "Invalid value for 'pHDmr'(NULL)") == 0);
}

static void checkInitAndClose(void) {
  HDMR first = 0;
  HDMR second = 0;
  CHECK(strcmp(DMR_GetVersion(1), "") == 0);
  CHECK(DMR_Init(&first) == DMR_NO_ERROR);
  CHECK(first != 0 && first != -1);
  CHECK(DMR_Init(&second) == DMR_NO_ERROR);
  CHECK(second == first);
  CHECK(strcmp(DMR_GetVersion(0), "3.0.3.3861") == 0);
  CHECK(strcmp(DMR_GetVersion(1), "1.0.0.0") == 0);
  CHECK(strcmp(DMR_GetVersion(7), "UNKNOWN QUERY(7)") == 0);
  CHECK(DMR_Close() == DMR_NO_ERROR);
  CHECK(DMR_Close() == DMR_NO_ERROR);
  CHECK(DMR_Close() == DMR_NOT_INITIALIZED);
}

static int runChecks(void) {
  checkErrorNames();
  checkCloseWithoutInit();
  checkInitAndClose();
  if (g_failures == 0) printf("all checks passed\n");
  return g_failures == 0 ? 0 : 1;
}

static int removeEntry(const char* path, const struct stat* info, int flag, struct FTW* walk) {
  (void)info;
  (void)flag;
  (void)walk;
  return remove(path);
}

static int runChild(char** argv) {
  pid_t child = fork();
  if (child == 0) {
    execv("/proc/self/exe", argv);
    _exit(127);
  }
  int status = 1;
  if (child < 0 || waitpid(child, &status, 0) != child) return 1;
  return WIFEXITED(status) ? WEXITSTATUS(status) : 1;
}

/* Each run starts the file afresh (no other process uses it) and appends its block at exit: one
 * line per export called, sorted. */
static void checkStatisticsFile(const char* directory) {
  static const char expected[] =
      "DMR_Close: 4\nDMR_ErrorCodeToString: 4\nDMR_GetLastError: 4\nDMR_GetVersion: 4\nDMR_Init: 3\n";
  char path[512];
  char content[512] = "";
  snprintf(path, sizeof path, "%s/Logs/statistics.txt", directory);
  FILE* file = fopen(path, "r");
  CHECK(file != NULL);
  if (!file) return;
  size_t length = fread(content, 1, sizeof content - 1, file);
  content[length] = '\0';
  fclose(file);
  CHECK(strcmp(content, expected) == 0);
}

/* The device manager reads its data directory when it loads: run the checks in children that
 * start with a fresh temporary one. */
int main(int argc, char** argv) {
  (void)argc;
  if (getenv("ZO_DEVHUB_C_TEST_CHILD")) return runChecks();
  char directory[] = "/tmp/devhub_c_test_XXXXXX";
  char logs[64];
  if (!mkdtemp(directory)) return 1;
  snprintf(logs, sizeof logs, "%s/Logs", directory);
  mkdir(logs, 0700);
  setenv("ZOORVANT_DUZUDAV_DATA_DIR", directory, 1);
  setenv("ZO_DEVHUB_C_TEST_CHILD", "1", 1);
  unsetenv("ZOORVANT_DUZUDAV_TEST_DRIVER_LIBS");
  for (int run = 0; run < 2 && g_failures == 0; ++run) {
    CHECK(runChild(argv) == 0);
    checkStatisticsFile(directory);
  }
  nftw(directory, removeEntry, 8, FTW_DEPTH | FTW_PHYS);
  return g_failures == 0 ? 0 : 1;
}
