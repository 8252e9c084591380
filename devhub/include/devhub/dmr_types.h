/* Basic types and the export macro of the device manager's C interface (libdevhub.so). */
#pragma once

#include <stddef.h>
#include <stdint.h>

#if defined(DEVHUB_BUILDING_LIBRARY)
#define DEVHUB_API __attribute__((visibility("default")))
#else
#define DEVHUB_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Object-model handles, the same values as the object model's own. */
typedef int32_t HOBJ;
typedef HOBJ HLIST;
/* The device manager's handle: the "Devices" list. */
typedef HOBJ HDMR;
/* A device entry of the "Devices" list. */
typedef HOBJ HDEV;
/* The root list of an open driver object. */
typedef HOBJ HDRV;

#ifdef __cplusplus
}
#endif
