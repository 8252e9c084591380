// GenCP status codes the flash code returns (the register map's codes, when it defines them).
#pragma once

#ifndef GENCP_NOT_IMPLEMENTED
#define GENCP_NOT_IMPLEMENTED 0x8001
#endif
#ifndef GENCP_INVALID_PARAMETER
#define GENCP_INVALID_PARAMETER 0x8002
#endif
#ifndef GENCP_ACCESS_DENIED
#define GENCP_ACCESS_DENIED 0x8006
#endif
#ifndef GENCP_ERROR
#define GENCP_ERROR 0x8FFF
#endif
