// The model table of the USB2 camera family: model name by product code and back.
#pragma once

#include <string>

namespace zo {

// The code of the first row with exactly this name, -1 when none.
int GetProductCode(const std::string& name);
// The name of the first row with this code, empty when none.
std::string GetProductName(int code);

}  // namespace zo
