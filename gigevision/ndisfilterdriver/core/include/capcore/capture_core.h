// Entry points of the capture core for the driver edges: driver and adapter lifetime, the control
// device's dispatch routines, classification of received frames and the block timer.
#pragma once

#include <cstdint>
#include <string>

#include "capcore/capture_adapter.h"

namespace gvcap {

// ---- Driver ----
// Sets up the driver-wide state; the edge fills `services` (a copy is kept).
void InitializeCaptureDriver(CaptureDriver& driver, EdgeKind kind, const EdgeServices& services);
// Frees every adapter left on the list (driver unload); their requests complete with STATUS_CANCELLED.
void ShutdownCaptureDriver(CaptureDriver& driver);

// ---- Adapters ----
// streamtap6: the adapter of this MAC, or a new zeroed one (timer machinery initialised, its slots'
// queues ready) at the head of the list. Null when it cannot be allocated. Adapters of streamtap6
// stay until the driver unloads.
CaptureAdapter* FindOrCreateAdapter(CaptureDriver& driver, const uint8_t mac[6]);
// The adapter of this MAC, or null. Takes the driver-wide lock.
CaptureAdapter* FindAdapterByMac(CaptureDriver& driver, const uint8_t mac[6]);
// streamtap5: a new adapter (reference count 1, the binding's) at the head of the list; its MAC is
// set later with SetAdapterMac once the address query answers. Null without memory.
CaptureAdapter* CreateAdapter(CaptureDriver& driver);
void SetAdapterMac(CaptureAdapter& adapter, const uint8_t mac[6]);
// Names for listing and binding (see CaptureAdapter::listName, bindName); taken under the
// driver-wide lock, as the list and bind codes read them.
void SetAdapterNames(CaptureAdapter& adapter, const std::u16string& listName, const std::u16string& bindName);
// Counted references (streamtap5). The last release takes the adapter off the list, calls
// services.adapterReleased, completes every request with STATUS_CANCELLED and frees it.
void ReferenceAdapter(CaptureAdapter& adapter);
void ReleaseAdapter(CaptureAdapter& adapter);
// Re-initialises the timer machinery of an adapter found again by a new attach (streamtap6):
// timer users 0, information block invalid, statistics size word. Slots keep their contents.
void ResetAdapterTimerState(CaptureAdapter& adapter);

// streamtap6 detach, streamtap5 release: under the adapter lock complete every slot's background,
// active and pending requests with STATUS_CANCELLED and free the mode-1 copy buffers.
void CancelAllAdapterRequests(CaptureAdapter& adapter);

// ---- Timer (pause, restart, unbind) ----
// Stops the 1 ms timer and keeps it stopped until ResumeAdapterTimer (paused filter, unbinding).
void SuspendAdapterTimer(CaptureAdapter& adapter);
// Re-arms the timer when some slot has outstanding requests.
void ResumeAdapterTimer(CaptureAdapter& adapter);
// The receive path, adapter lock held, after a chain of frames: runs the timer's tick when one is
// due (the thread is awake anyway) and moves the timer out, so that it wakes its thread only once
// frames stop coming.
void TickFromReceive(CaptureAdapter& adapter, int64_t now);

// ---- Control device dispatch (the edge routes its device's major functions here) ----
NTSTATUS DispatchCreate(CaptureDriver& driver, k::IRP* irp);
NTSTATUS DispatchClose(CaptureDriver& driver, k::IRP* irp);
NTSTATUS DispatchCleanup(CaptureDriver& driver, k::IRP* irp);
NTSTATUS DispatchRead(CaptureDriver& driver, k::IRP* irp);
// Every control code; the five below are also reachable alone.
NTSTATUS DispatchDeviceControl(CaptureDriver& driver, k::IRP* irp);
NTSTATUS ListAdapters(CaptureDriver& driver, k::IRP* irp);       // 0x120804
NTSTATUS BindNewStream(CaptureDriver& driver, k::IRP* irp);      // 0x120808
NTSTATUS BindFirstStream(CaptureDriver& driver, k::IRP* irp);    // 0x120854
NTSTATUS ReadBlock(CaptureDriver& driver, k::IRP* irp);          // 0x120878
NTSTATUS CancelReads(CaptureDriver& driver, k::IRP* irp);        // 0x1208C0
// The remaining stream codes of a bound handle.
NTSTATUS DispatchStreamControl(CaptureDriver& driver, k::IRP* irp);

// ---- Receive path ----
enum class ClassifyResult : uint8_t { Passed, Consumed };
// Decides one received frame. Called by the edge with the adapter lock held (AcquireAdapterLock).
// `fromPacketPath` false: streamtap5's header and look-ahead indication, counted and passed.
ClassifyResult ClassifyFrame(CaptureAdapter& adapter, const FrameView& frame, bool fromPacketPath = true);

// The adapter lock, for the edge's receive path (at DISPATCH_LEVEL or raising to it).
void AcquireAdapterLock(CaptureAdapter& adapter);
void ReleaseAdapterLock(CaptureAdapter& adapter);
void AcquireAdapterLockAtDpcLevel(CaptureAdapter& adapter);
void ReleaseAdapterLockFromDpcLevel(CaptureAdapter& adapter);

}  // namespace gvcap
