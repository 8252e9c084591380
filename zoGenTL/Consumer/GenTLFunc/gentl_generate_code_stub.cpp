// zo::CGenTLFunc::OnGenerateCode until the header generator is in this library: reports that it is missing.
#include "gentl_func.h"

namespace zo {

int CGenTLFunc::OnGenerateCode() { return kDMR_FUNCTION_NOT_IMPLEMENTED; }

}  // namespace zo
