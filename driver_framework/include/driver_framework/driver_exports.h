/* The six entry points every driver library exports; the device manager binds them by name. */
#ifndef DRIVER_FRAMEWORK_DRIVER_EXPORTS_H
#define DRIVER_FRAMEWORK_DRIVER_EXPORTS_H

#include "objmodel/objmodel.h"

#ifdef __cplusplus
extern "C" {
#endif

int DriverClose(HOBJ hDrv);
int DriverEnum(HOBJ hDeviceList);
int DriverEnumClose(void);
int DriverInit(HOBJ hDevEntry, HOBJ* pHDrv);
int DriverGetParam(HOBJ hDrv, int param, const UParam* in, int inCount, UParam* out, int outCount);
int DriverSetParam(HOBJ hDrv, int param, const UParam* values, int count);

#ifdef __cplusplus
}
#endif

#endif /* DRIVER_FRAMEWORK_DRIVER_EXPORTS_H */
