// The image-buffer records the device manager has handed out and not yet taken back, each
// with the pixel block it owns. A record is known here from its making until its release, so that a
// function given the address of a record that is already there can tell one of ours from a stale or
// uninitialised pointer, and an owned pixel block from a borrowed one.
#pragma once

#include "devhub/image_buffer.h"

namespace zo::devhub {

// A record the device manager allocated (zeroed), owning ownedData (null: its vpData is borrowed).
void rememberRecord(const ImageBuffer* record, void* ownedData);
// Forgets a record that is being freed.
void forgetRecord(const ImageBuffer* record);
// True while record is one the device manager made and has not released.
bool isLiveRecord(const ImageBuffer* record);
// The pixel block a live record owns; null for a description record or a record not known here.
void* ownedDataOf(const ImageBuffer* record);
// Sets the pixel block a live record owns; no effect for a record not known here.
void setOwnedData(const ImageBuffer* record, void* ownedData);
// -2108 with "Invalid value for '<name>'(not a record of the device manager)": a pointer that is not a live
// record (never made here, already released, or garbage) is refused instead of being freed or written.
int InvalidRecord(const char* parameterName);

}  // namespace zo::devhub
