/* The shared option parser of the example programs. */
#include "example_options.h"

#include <errno.h>
#include <stdlib.h>
#include <string.h>

/* Matches argv against a program's option table and writes each value straight through the target
   pointer of its entry. exampleParseOptions finds the entry, takeValue checks or converts the
   value by its kind, and the first bad argument ends the run with 2, leaving targets that were
   already set as they are. Text and setting targets point into argv, choice targets into the
   table's own list, so both must outlive the use of the results. The program's name sits in one
   unguarded static that parsing sets first, since the messages read it. */
static size_t choiceCount(const char* const* choices) {
  size_t n = 0;
  while (choices && choices[n]) ++n;
  return n;
}

static const char* g_command = NULL; /* argv[0] without its directory */

/* An argv[0] that is empty or ends in '/' leaves an empty name, so it gets the fallback too. */
const char* exampleProgramName(const char* fallback) { return g_command && g_command[0] ? g_command : fallback; }

void examplePrintUsage(const ExampleProgram* program, FILE* out) {
  fprintf(out, "usage: %s [-h]", g_command ? g_command : program->name);
  for (int i = 0; i < program->optionCount; ++i) {
    const ExampleOption* o = &program->options[i];
    fprintf(out, " [%s%s%s]%s", o->name, o->valueName ? " " : "", o->valueName ? o->valueName : "",
            o->kind == exokSetting ? "..." : "");
  }
  fprintf(out, "\n");
  if (program->summary) fprintf(out, "%s\n", program->summary);
  fprintf(out, "  %-20s %s\n", "-h, --help", "prints this text");
  for (int i = 0; i < program->optionCount; ++i) {
    const ExampleOption* o = &program->options[i];
    /* Name and value name are joined first so that %-20s pads them as one column; snprintf cuts
       the text after 63 characters. */
    char head[64];
    snprintf(head, sizeof head, "%s%s%s", o->name, o->valueName ? " " : "", o->valueName ? o->valueName : "");
    fprintf(out, "  %-20s %s", head, o->help);
    if (o->kind == exokChoice) {
      fprintf(out, " (");
      for (size_t k = 0; o->choices[k]; ++k) fprintf(out, "%s%s", k ? ", " : "", o->choices[k]);
      fprintf(out, ")");
    }
    fprintf(out, "\n");
  }
}

void examplePrintInvalidChoice(const char* program, const char* option, const char* value,
                               const char* const* choices, size_t count) {
  fprintf(stderr, "%s: '%s' is not a valid value of %s; valid values:", program, value, option);
  for (size_t k = 0; k < count; ++k) fprintf(stderr, "%s %s", k ? "," : "", choices[k]);
  fprintf(stderr, "\n");
}

const char* exampleSplitSetting(const char* item, char* path, size_t pathSize) {
  const char* eq = strchr(item, '=');
  /* An empty PATH is refused, and so is one of pathSize characters, since the terminator needs a
     byte: 512 bytes hold at most 511 characters. Only the first '=' splits, so "A/B=x=1" gives
     "A/B" and "x=1", and VALUE may be empty. */
  if (!eq || eq == item || (size_t)(eq - item) >= pathSize) return NULL;
  memcpy(path, item, (size_t)(eq - item));
  path[eq - item] = '\0';
  return eq + 1;
}

static int parseNumber(const char* text, long low, long high, long* value) {
  char* end = NULL;
  /* strtol sets errno on overflow but never clears it, so an older error would otherwise reject a
     good number. */
  errno = 0;
  const long v = strtol(text, &end, 10);
  /* No digits leave end at text, and "12x" leaves it at 'x'. Both bounds are inclusive, and a
     refused number leaves *value untouched. */
  if (errno != 0 || end == text || *end != '\0' || v < low || v > high) return -1;
  *value = v;
  return 0;
}

/* 0 when the value fits the option, else 2 after the message. */
static int takeValue(const ExampleProgram* program, const ExampleOption* o, const char* value) {
  const char* name = exampleProgramName(program->name);
  switch (o->kind) {
    case exokNumber:
      if (parseNumber(value, o->low, o->high, (long*)o->target) != 0) {
        fprintf(stderr, "%s: %s needs a whole number from %ld to %ld, not '%s'\n", name, o->name, o->low,
                o->high, value);
        return 2;
      }
      return 0;
    case exokChoice:
      for (size_t k = 0; o->choices[k]; ++k) {
        if (strcmp(o->choices[k], value) == 0) {
          *(const char**)o->target = o->choices[k];
          return 0;
        }
      }
      examplePrintInvalidChoice(name, o->name, value, o->choices, choiceCount(o->choices));
      return 2;
    case exokSetting: {
      ExampleSettings* settings = (ExampleSettings*)o->target;
      char path[512];
      /* The split here is only a check; the whole item is stored, and exampleApplySettings splits
         it again with a buffer of the same size. */
      if (!exampleSplitSetting(value, path, sizeof path)) {
        fprintf(stderr, "%s: %s needs PATH=VALUE, not '%s'\n", name, o->name, value);
        return 2;
      }
      if (settings->count == EXAMPLE_MAX_SETTINGS) {
        fprintf(stderr, "%s: %s is accepted at most %d times\n", name, o->name, EXAMPLE_MAX_SETTINGS);
        return 2;
      }
      settings->items[settings->count++] = value;
      return 0;
    }
    default:
      *(const char**)o->target = value;
      return 0;
  }
}

int exampleParseOptions(const ExampleProgram* program, int argc, char** argv) {
  if (argc > 0 && argv[0]) {
    const char* slash = strrchr(argv[0], '/');
    g_command = slash ? slash + 1 : argv[0];
  }
  for (int i = 1; i < argc; ++i) {
    const char* arg = argv[i];
    /* Help counts only where an option is expected: in "-n -h" the second word is taken as the
       value of -n. */
    if (strcmp(arg, "-h") == 0 || strcmp(arg, "--help") == 0) {
      examplePrintUsage(program, stdout);
      return -1;
    }
    const ExampleOption* o = NULL;
    for (int k = 0; k < program->optionCount && !o; ++k)
      if (strcmp(program->options[k].name, arg) == 0) o = &program->options[k];
    if (!o) {
      fprintf(stderr, "%s: unknown option '%s' (%s -h lists the options)\n", exampleProgramName(program->name), arg,
              exampleProgramName(program->name));
      return 2;
    }
    if (o->kind == exokFlag) {
      *(int*)o->target = 1;
      continue;
    }
    /* A leading '-' does not disqualify a value, so "-n -5" reaches the range check. */
    if (i + 1 >= argc || argv[i + 1][0] == '\0') {
      fprintf(stderr, "%s: option '%s' needs a value (%s)\n", exampleProgramName(program->name), arg, o->valueName);
      return 2;
    }
    const int status = takeValue(program, o, argv[++i]);
    if (status != 0) return status;
  }
  return 0;
}
