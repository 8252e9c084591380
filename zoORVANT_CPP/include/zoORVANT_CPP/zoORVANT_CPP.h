// The C++ API of the kit over the device manager's C interface (libdevhub.so): include this header alone.
#pragma once

#include "zoORVANT_CPP/exceptions.h"
#include "zoORVANT_CPP/component_access.h"
#include "zoORVANT_CPP/property.h"
#include "zoORVANT_CPP/enum_property.h"
#include "zoORVANT_CPP/device_manager.h"
#include "zoORVANT_CPP/request.h"

// -- upper layers
#include "zoORVANT_CPP/collections.h"
#include "zoORVANT_CPP/function_interface.h"
#include "zoORVANT_CPP/image_processing.h"
#include "zoORVANT_CPP/camera_settings.h"
#include "zoORVANT_CPP/camera_descriptions.h"
#include "zoORVANT_CPP/conversion_routines.h"
