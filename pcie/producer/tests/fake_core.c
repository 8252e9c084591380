/* A stand-in camera core for the binding tests: the 16 entry points, or all but one. */
#define EXPORT __attribute__((visibility("default")))
/* C symbols carry no parameter types, so these empty parameter lists still satisfy a lookup by
   name. The bodies keep no state and touch no caller memory. */
EXPORT int GenTLInterfaceZoEmbeddedInit(void) { return 0; }
EXPORT int GenTLInterfaceZoEmbeddedCreate(void) { return 0; }
EXPORT int GenTLInterfaceZoEmbeddedDisconnect(void) { return 0; }
EXPORT int GenTLInterfaceZoEmbeddedDestroy(void) { return 0; }
EXPORT int GenTLInterfaceRead(void) { return 0; }
EXPORT int GenTLInterfaceWrite(void) { return 0; }
EXPORT int GenTLInterfaceZoEmbeddedStreamChannelConfigure(void) { return 0; }
EXPORT void StreamingManagerMSeq_Start(void) {}
EXPORT int StreamingManagerMSeq_Stop(void) { return 0; }
/* The same result the event test's core gives when no event arrives in time. */
EXPORT int GenTLInterfaceFetchEvent(void) { return -1; }
EXPORT int GetDescriptionFile(void) { return -1; }
EXPORT int GetCameraInfo(void) { return -1; }
EXPORT int UpdateFirmware(void) { return -1; }
EXPORT int GenTLInterfaceDeviceReset(void) { return 0; }
#ifndef FAKE_CORE_WITHOUT_CHUNK
/* Defining FAKE_CORE_WITHOUT_CHUNK drops this one symbol and leaves 15 entry points. */
EXPORT int ConstructInfoChunk(void) { return 0; }
#endif
EXPORT int GenTLInterfaceZoEmbeddedDestroyWithoutAccess(void) { return 0; }
