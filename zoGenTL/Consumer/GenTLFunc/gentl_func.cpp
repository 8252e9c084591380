// zo::CGenTLFunc: construction, tear-down and the small operations.
#include "gentl_func.h"
