/* The option style that every example program shares: -h prints the usage and exits 0, a wrong
 * option or value is named on stderr with exit status 2, --device SERIAL selects a camera,
 * -s PATH=VALUE sets a property and a choice that does not fit lists the valid ones. */
#ifndef ZO_EXAMPLE_OPTIONS_H
#define ZO_EXAMPLE_OPTIONS_H

#include <stddef.h>
#include <stdio.h>

#ifdef __cplusplus
extern "C" {
#endif

#define EXAMPLE_MAX_SETTINGS 32

typedef enum ExampleOptionKind {
  exokFlag,    /* no value; target: int*, set to 1 */
  exokNumber,  /* a whole number from low to high; target: long* */
  exokText,    /* any non-empty text; target: const char** */
  exokChoice,  /* one of choices; target: const char** */
  exokSetting  /* PATH=VALUE, repeatable; target: ExampleSettings* */
} ExampleOptionKind;

typedef struct ExampleSettings {
  const char* items[EXAMPLE_MAX_SETTINGS];
  int count;
} ExampleSettings;

typedef struct ExampleOption {
  const char* name;            /* "-n", "--device" */
  const char* valueName;       /* "N", "SERIAL"; NULL for a flag */
  const char* help;            /* one line */
  ExampleOptionKind kind;
  void* target;
  long low, high;              /* exokNumber */
  const char* const* choices;  /* exokChoice: ends with NULL */
} ExampleOption;

typedef struct ExampleProgram {
  const char* name;     /* for messages: "capture" */
  const char* summary;  /* printed below the usage line */
  const ExampleOption* options;
  int optionCount;
} ExampleProgram;

/* The options of every program that opens one device. */
#define EXAMPLE_DEVICE_OPTION(target) \
  {"--device", "SERIAL", "the device to open, by its serial (default: the virtual device)", exokText, (target), 0, 0, NULL}
#define EXAMPLE_SETTING_OPTION(target) \
  {"-s", "PATH=VALUE", "sets a property below the setting 'Base' (repeatable), e.g. Camera/TestMode=HorizontalMonoRamp", \
   exokSetting, (target), 0, 0, NULL}

/* The program's name as it was started (argv[0] without its directory) once exampleParseOptions ran,
 * else fallback: the name its messages begin with. */
const char* exampleProgramName(const char* fallback);

void examplePrintUsage(const ExampleProgram* program, FILE* out);

/* 0: go on; -1: the usage went to stdout (exit with 0); 2: a message naming the option or value
 * went to stderr (exit with 2). */
int exampleParseOptions(const ExampleProgram* program, int argc, char** argv);

/* "PROGRAM: 'VALUE' is not a valid OPTION; valid values: a, b, c" on stderr. */
void examplePrintInvalidChoice(const char* program, const char* option, const char* value,
                               const char* const* choices, size_t choiceCount);

/* Splits "PATH=VALUE": copies PATH into path and returns VALUE, or NULL when it does not fit. */
const char* exampleSplitSetting(const char* item, char* path, size_t pathSize);

#ifdef __cplusplus
}
#endif

#endif
