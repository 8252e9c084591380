// The test producer's export beyond the GenTL functions, which the tests find by name.
#pragma once

// Number of IFClose calls that closed an open interface.
extern "C" int ZoTestProducerInterfaceCloseCount();
