// This library's variant, fixed when it is built.
#include "camcore/build_variant.h"

#ifdef ZO_CAMCORE_VARIANT_B
constinit const BuildVariant kVariant = kVariantB;
#else
constinit const BuildVariant kVariant = kVariantT;
#endif
