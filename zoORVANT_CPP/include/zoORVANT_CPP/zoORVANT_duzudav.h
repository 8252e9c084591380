// The main header under the name that generated feature headers include: the whole C++ API, plus the
// list-type names and the binding-generator marker those headers use.
#pragma once

#include "zoORVANT_CPP/zoORVANT_CPP.h"

// Marks lines meant for the Python and Java wrappers only; C++ sees nothing of them.
#ifndef PYTHON_OR_JAVA_ONLY
#define PYTHON_OR_JAVA_ONLY(X)
#endif

namespace zoORVANT::duzudav {

// List types under the names of generated headers.
inline constexpr TDeviceListType dltSetting = ::dmltSetting;
inline constexpr TDeviceListType dltInfo = ::dmltInfo;
inline constexpr TDeviceListType dltSystemSettings = ::dmltSystemSettings;

}  // namespace zoORVANT::duzudav
