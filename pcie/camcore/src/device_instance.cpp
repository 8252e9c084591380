// The device instance of the bound device (set by Init), for reopening the driver.
#include "camcore/entry_points.h"

char g_devInstanceID[CAMCORE_INSTANCE_ID_CHARACTERS + 1] = "";
