/* Property settings of the example programs over the C interface. */
#ifndef ZO_EXAMPLE_SETTINGS_H
#define ZO_EXAMPLE_SETTINGS_H

#include "devhub/devhub.h"
#include "example_options.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Sets PATH=VALUE below the setting 'Base'; a value that a property with a dictionary refuses is
 * answered with the valid values. 0 on success; after the message 2 for a property that does not
 * exist or a value outside its dictionary, else 1. */
int exampleSetProperty(const char* program, HDRV hDrv, const char* path, const char* value);

/* Every -s PATH=VALUE of the settings, in order; the result of the first that fails. */
int exampleApplySettings(const char* program, HDRV hDrv, const ExampleSettings* settings);

/* Prints what failed, the code's name and the calling thread's last error text; returns 1. */
int exampleFail(const char* program, const char* what, int code);

#ifdef __cplusplus
}
#endif

#endif
