// zo::CDriver: assembly of the processing chain and the installation of buffers into image layouts.
#include <array>
#include <map>

#include "driver_framework/device_entry.h"
#include "driver_framework/device_func_obj.h"
#include "driver_framework/driver.h"
#include "driver_framework/func_obj.h"
#include "driver_framework/image_layout_2d.h"
#include "driver_framework/proc_head.h"
#include "prop_access.h"
#include "support/exceptions.h"
#include "support/log_writer.h"

namespace zo {

namespace {

constexpr const char* kInsert = "zo::CDriver::InsertCustomFuncObject";

// The front-end factories of this library, by position id; set while the library starts up.
std::array<FrontEndFactory, foiBuffer>& Factories() {
  // A local static is constructed on first use, so a registration made during the static
  // initialisation of another source file already finds the array ready. The braces set all
  // pointers to null, which means "no front end for this id".
  static std::array<FrontEndFactory, foiBuffer> factories{};
  return factories;
}

// Construction order of the framework's front ends, then their place in the chain.
constexpr int32_t kConstructionOrder[] = {2, 4, 5, 6, 8, 10, 13, 3, 12, 7, 17, 11, 9, 14, 16, 15};
// The order of linking, which is neither the numerical order nor the order of construction: 16,
// for example, comes between 9 and 8.
constexpr int32_t kChainOrder[] = {1, 2, 3, 4, 5, 6, 9, 16, 8, 10, 11, 7, 12, 15, 14, 17, 13, 18};

}  // namespace

void SetFrontEndFactory(int32_t id, FrontEndFactory factory) {
  // The upper bound equals the size of the array, so an id outside the range is ignored and cannot
  // write past its end.
  if (id >= foiDecoupler && id < foiBuffer) Factories()[size_t(id)] = factory;
}

// Uses find() because operator[] would add an empty entry for an unknown id. Such an entry would
// upset the count in VerifyChain() and the loops that call each element of the map.
CFuncObj* CDriver::GetFuncObj(int32_t id) const {
  const auto it = m_chain.find(id);
  return it == m_chain.end() ? nullptr : it->second.get();
}

// Takes ownership of deviceFuncObj and works in stages: create the elements, link them in chain
// order, insert the custom ones, number the result. Construction and linking are separate because
// they follow different orders. The setting template has to exist, since two lists are created in
// it first.
void CDriver::CreateProcessingChain(CDeviceFuncObj* deviceFuncObj, int bayerValue) {
  // Owned from the first line on, so the object is deleted if creating a list throws or the
  // function returns early.
  std::unique_ptr<CFuncObj> head(deviceFuncObj);
  const HOBJ setting = m_hSettingTemplate;
  const char* const content = "Image processing functions executed on the host unless stated otherwise";
  ComponentRef(setting)
      .createList("ImageProcessing", 0, cfReadAccess | cfWriteAccess, 3)
      .setDocString("This list contains various image processing related features. Most of them will introduce "
                    "additional CPU load. The order of the features in this list represents the order of the "
                    "processing pipeline, thus e.g. mirror operations will be applied AFTER the flat field correction")
      .setContentDescription(content);
  ComponentRef(setting)
      .createList("ImageDestination", 0, cfReadAccess | cfWriteAccess, 4)
      .setDocString("This list contains features to modify the size and format of the captured image before it is "
                    "passed to an application")
      .setContentDescription(content);
  // The device function object is the head from which NumberChain() and VerifyChain() start
  // walking, so nothing may stand in front of it. An object that has a predecessor is not taken
  // over and is deleted on return.
  if (head && head->GetPredecessor()) {
    if (m_pLog) {
      m_pLog->writeError("%s: Internal error: A device function object should NEVER have a predecessor!\n",
                         "zo::CDriver::CreateProcessingChain");
    }
    return;
  }
  // A plain pointer next to the owning entry in m_chain; CDriverCleanup() resets it before it
  // clears the map.
  m_pDeviceFuncObj = deviceFuncObj;
  m_chain[foiDevice] = std::move(head);
  // Created ahead of the loop because each factory is given its address, but put into the map only
  // afterwards. Moving the unique_ptr leaves that address unchanged.
  auto buffer = std::make_unique<CBufferFunc>(this, "Buffer");
  CFuncObj* const bufferFuncObj = buffer.get();
  for (int32_t id : kConstructionOrder) {
    if (FrontEndFactory factory = Factories()[size_t(id)]) {
      m_chain[id].reset(factory(*this, bayerValue, bufferFuncObj));
    }
  }
  m_chain[foiBuffer] = std::move(buffer);
  // The decoupler is created only for devices that let the user control the image processing. The
  // linking loop below passes over ids that have no element.
  if (m_pDevice->IsUserControlledImageProcessingEnabled()) {
    if (FrontEndFactory factory = Factories()[foiDecoupler]) {
      m_chain[foiDecoupler].reset(factory(*this, bayerValue, bufferFuncObj));
    }
  }
  // Always the last element linked so far. With elements only for 2, 9 and 16, the loop links
  // device to 2, 2 to 9 and 9 to 16, setting both directions each time.
  CFuncObj* previous = m_pDeviceFuncObj;
  for (int32_t id : kChainOrder) {
    CFuncObj* element = GetFuncObj(id);
    if (!element) continue;
    previous->SetSuccessor(element);
    element->SetPredecessor(previous);
    previous = element;
  }
  // Ends the chain explicitly, as the walks in NumberChain() and VerifyChain() stop at a null
  // successor.
  previous->SetSuccessor(nullptr);
  m_pLastFuncObj = previous;
  // The counter rises here, after each successful VerifyChain() and in UpdateFuncObjects(), so an
  // older value shows that the chain or its elements have been updated since.
  m_preparationGeneration.fetch_add(1);
  std::vector<FuncObjInsertion> records;
  // Asked for only when the standard chain is complete, since each record names the element it
  // goes behind. Records are handled in order, so a later one may use the new id of an earlier one
  // as its position.
  AddCustomFuncObjects(records);
  for (const FuncObjInsertion& record : records) InsertCustomFuncObject(record);
  NumberChain();
}

// Numbers the elements behind the device object from 0 on; the device object gets no number. These
// are positions and not the ids of the map: after an insertion behind number 0, the former number
// 1 becomes 2, which is why the whole chain is numbered again.
void CDriver::NumberChain() {
  uint16_t id = 0;
  for (CFuncObj* element = m_pDeviceFuncObj ? m_pDeviceFuncObj->GetSuccessor() : nullptr; element;
       element = element->GetSuccessor()) {
    element->SetChainId(id++);
  }
}

void CDriver::InsertCustomFuncObject(const FuncObjInsertion& record) {
  // Takes ownership at once, so a refused element is deleted on return.
  std::unique_ptr<CFuncObj> element(record.element);
  if (!element) {
    if (m_pLog) m_pLog->writeError("%s: Invalid custom filter pointer detected!\n", kInsert);
    return;
  }
  CFuncObj* anchor = GetFuncObj(record.insertAfter);
  if (!anchor) {
    if (m_pLog) {
      m_pLog->writeError("%s: Invalid insertion position(%d) for custom filter detected!\n", kInsert,
                         record.insertAfter);
    }
    return;
  }
  if (m_chain.count(record.newId) != 0) {
    // Refused: the element would stay linked without an owner in the map.
    if (m_pLog) {
      m_pLog->writeError("%s: Invalid id(%d) for custom filter detected: the id is in use already!\n", kInsert,
                         record.newId);
    }
    return;
  }
  CFuncObj* const raw = element.get();
  LinkAfter(anchor, raw);
  m_chain[record.newId] = std::move(element);
  // Comes after the entry was added to the map, because the check compares the number of linked
  // elements with the size of m_chain. It also moves m_pLastFuncObj if the new element is now the
  // last.
  VerifyChain(kInsert);
  NumberChain();
}

void CDriver::LinkAfter(CFuncObj* anchor, CFuncObj* element) {
  // Read before the links change, as the last statement overwrites it. Inserting X between A and B
  // sets X's links to A and B, then B's predecessor to X, then A's successor to X. Behind the last
  // element, next is null and X becomes the end.
  CFuncObj* const next = anchor->GetSuccessor();
  element->SetPredecessor(anchor);
  element->SetSuccessor(next);
  if (next) next->SetPredecessor(element);
  anchor->SetSuccessor(element);
}

// Walks forward from the device object, checks that each successor points back, and counts. The
// chain is sound if all back links match and the count, which starts at 1 for the device object,
// equals the size of the map. Otherwise the elements are written to the log, and the last element
// and the generation stay as they were.
void CDriver::VerifyChain(const char* function) {
  if (!m_pDeviceFuncObj) return;
  if (m_pDeviceFuncObj->GetPredecessor()) {
    if (m_pLog) {
      m_pLog->writeError("%s: Internal error: A device function object should NEVER have a predecessor!\n", function);
    }
    return;
  }
  size_t count = 1;
  CFuncObj* current = m_pDeviceFuncObj;
  bool consistent = true;
  while (CFuncObj* next = current->GetSuccessor()) {
    if (next->GetPredecessor() != current) {
      consistent = false;
      break;
    }
    current = next;
    ++count;
  }
  if (consistent && count == m_chain.size()) {
    m_pLastFuncObj = current;
    m_preparationGeneration.fetch_add(1);
    return;
  }
  if (!m_pLog) return;
  m_pLog->writeError("%s: List of function objects has been corrupted! Dump:\n", function);
  for (const auto& [id, element] : m_chain) {
    m_pLog->writeError("%s: %d: %p %s %p\n", function, id, static_cast<void*>(element->GetPredecessor()),
                       element->GetName().c_str(), static_cast<void*>(element->GetSuccessor()));
  }
}

// Only closes the elements; they stay in the map until CDriverCleanup() clears it.
void CDriver::ShutdownFuncObjects() {
  for (auto& [id, element] : m_chain) element->Close();
}

void CDriver::UpdateFuncObjects() {
  for (auto& [id, element] : m_chain) element->Update();
  m_preparationGeneration.fetch_add(1);
}

bool CDriver::SetBufferAlignment(int memoryMode, int32_t alignment) { return m_pMemMGR->SetAlignment(memoryMode, alignment); }

// ---------------------------------------------------------------------------------------------
// Buffer installation

bool CDriver::InstallNewBuffer(CImageLayout2D* layout, int pixelFormat, int width, int height, int memoryMode,
                               int dataOffset, bool lock) {
  std::unique_ptr<CBuffer> buffer = m_pMemMGR->CreateBuffer(memoryMode);
  // Turned into an exception, since InstallBuffer() uses the layout's buffer without a null test
  // after this call returns.
  if (!buffer) throw ENoBufferAvailable();
  if (lock) buffer->Lock();
  buffer->SetDataOffset(size_t(dataOffset));
  // Kept because the unique_ptr is empty after the move, while the size request and the error path
  // still need the buffer.
  CBuffer* const raw = buffer.get();
  try {
    layout->Allocate(pixelFormat, width, height);
    layout->AttachBuffer(std::move(buffer));
    // Has to come after Allocate(), which is given the format and the dimensions, and after the
    // caller has set the footer size. With 1000 bytes of data and a footer of 64, the buffer is
    // asked for 1064 bytes.
    return raw->EnsureSize(layout->GetDataSize() + layout->GetFooterSize());
  } catch (...) {
    // True only if the exception came after the buffer was attached. The layout then goes back to
    // having no buffer; before that point the unique_ptr still owns it and deletes it.
    if (layout->GetBuffer() == raw) layout->DetachBuffer();
    throw;
  }
}

bool CDriver::InstallBuffer(CImageLayout2D* layout, int pixelFormat, int width, int height, uint8_t deletionMode,
                            int memoryMode, int dataOffset, int footerSize, bool lock) {
  if (!layout) {
    if (m_pLog) {
      m_pLog->writeError("%s: ERROR!!! Invalid image layout pointer(%p, %d, %d).\n", "zo::CDriver::InstallBuffer",
                         static_cast<void*>(layout), memoryMode, dataOffset);
    }
    return false;
  }
  // Set before the buffer is sized, because InstallNewBuffer() adds the footer to the data size.
  layout->SetFooterSize(size_t(footerSize));
  bool result = false;
  // A buffer that is already in the layout is used again. The parameter memoryMode has an effect
  // only when a new one is created.
  if (CBuffer* buffer = layout->GetBuffer()) {
    if (lock) buffer->Lock();
    buffer->SetDataOffset(size_t(dataOffset));
    result = layout->Allocate(pixelFormat, width, height);
  } else {
    result = InstallNewBuffer(layout, pixelFormat, width, height, memoryMode, dataOffset, lock);
  }
  // The deletion mode is set only where the buffer owns its memory; for foreign memory it is left
  // alone.
  if (layout->GetBuffer()->OwnsMemory()) layout->GetBuffer()->SetDeletionMode(deletionMode);
  if (m_memoryInitEnabled) InitialiseBufferMemory(*layout);
  return result;
}

// The variant for layouts without image geometry: the caller gives the size in bytes, and the
// buffer is locked in every case.
bool CDriver::InstallBuffer(CImageLayout* layout, size_t dataSize, uint8_t deletionMode, int memoryMode, int dataOffset,
                            int footerSize) {
  if (!layout) {
    if (m_pLog) {
      m_pLog->writeError("%s: ERROR!!! Invalid image layout pointer(%p, %d, %d).\n", "zo::CDriver::InstallBuffer",
                         static_cast<void*>(layout), memoryMode, dataOffset);
    }
    return false;
  }
  layout->SetFooterSize(size_t(footerSize));
  layout->SetDataSize(dataSize);
  CBuffer* buffer = layout->GetBuffer();
  const bool created = buffer == nullptr;
  if (created) {
    std::unique_ptr<CBuffer> fresh = m_pMemMGR->CreateBuffer(memoryMode);
    if (!fresh) throw ENoBufferAvailable();
    buffer = fresh.get();
    layout->AttachBuffer(std::move(fresh));
  }
  buffer->Lock();
  buffer->SetDataOffset(size_t(dataOffset));
  bool result = false;
  try {
    result = buffer->EnsureSize(dataSize + size_t(footerSize));
  } catch (...) {
    // Only a buffer created by this call is taken out again; one that the layout brought along
    // stays.
    if (created) layout->DetachBuffer();
    throw;
  }
  if (buffer->OwnsMemory()) buffer->SetDeletionMode(deletionMode);
  if (m_memoryInitEnabled) InitialiseBufferMemory(*layout);
  return result;
}

// Chooses the layout first and then installs in the usual way. The layout pointer is a reference:
// when the request has a user buffer whose turn has come, the caller's pointer is switched to the
// user layout held by the request.
bool CDriver::InstallBuffer(CProcHead& request, CImageLayout2D*& layout, int pixelFormat, int width, int height,
                            uint8_t deletionMode, int memoryMode, int dataOffset, int footerSize) {
  if (request.HasUserBuffer()) {
    if (request.IsUserBufferUsed() && m_pLog) {
      m_pLog->writeError(
          "%s: Internal error: The driver tried to install a user supplied buffer more than once for the current "
          "acquisition into request number %d.\n",
          "zo::CDriver::InstallBuffer", int(request.GetSequenceNumber()));
    }
    // Lets a number of installations pass before the user buffer is used. With a count of 2, the
    // first two calls keep the layout they were given and the third gets the user buffer.
    if (request.GetInstallsToSkip() > 0) {
      request.SetInstallsToSkip(request.GetInstallsToSkip() - 1);
    } else {
      // The buffer of the previous layout is given back first, because the pointer to that layout
      // is overwritten on the next line.
      if (layout) layout->ReleaseBuffer();
      layout = &request.GetUserLayout();
      request.SetUserBufferUsed(true);
    }
  }
  return InstallBuffer(layout, pixelFormat, width, height, deletionMode, memoryMode, dataOffset, footerSize, true);
}

}  // namespace zo
