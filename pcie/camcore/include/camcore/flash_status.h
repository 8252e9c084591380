// GenCP status codes the flash code returns: the register map's codes.
#pragma once

#include "camcore/register_map.h"
