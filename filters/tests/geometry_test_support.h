// Test support of the geometry filters: a stand-in driver with guarded output buffers and padded images.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "driver_framework/buffer.h"
#include "driver_framework/driver_services.h"
#include "driver_framework/filter.h"
#include "driver_framework/image_layout_2d.h"
#include "support/exceptions.h"
#include "test_images.h"

namespace zo::test {

// Heap memory with a guard zone of guard bytes behind the requested size (the output layouts, whose
// tests check what a filter writes past them), or of none (the input images: then AddressSanitizer sees
// a read past them); new memory reads 0xCD.
class GuardBuffer : public CBuffer {
 public:
  explicit GuardBuffer(size_t guard = kGuardBytes) : CBuffer(0, 0), m_guard(guard) {}
  ~GuardBuffer() override { ReleaseMemory(); }
  void* Allocate(size_t size, size_t& allocated) override {
    if (outOfMemory) throw ENoBufferAvailable();
    auto* p = new std::uint8_t[size + m_guard];
    std::memset(p, 0xCD, size);
    std::memset(p + size, 0xEE, m_guard);
    allocated = size;
    return p;
  }
  void Free(void* memory) override { delete[] static_cast<std::uint8_t*>(memory); }
  bool IsFromVariableSizePool() const override { return false; }
  bool GuardIntact() const {
    const auto* p = static_cast<const std::uint8_t*>(GetMemory()) + GetAllocatedSize();
    for (size_t i = 0; i < m_guard; ++i)
      if (p[i] != 0xEE) return false;
    return true;
  }
  bool outOfMemory = false;  // the next allocation fails as a pool with no memory left does

 private:
  size_t m_guard;
};

// Stand-in driver: buffers from the heap, guarded; no log writer, no object model.
class GeometryDriver : public DriverServices {
 public:
  LogMsgWriter* GetLogWriter() const override { return nullptr; }
  CFuncObj* GetDeviceFuncObj() const override { return nullptr; }
  HOBJ GetDefaultSetting() const override { return -1; }
  HOBJ GetInfoList() const override { return -1; }
  HOBJ GetBufferPartTemplate() const override { return -1; }
  HOBJ GetImageBufferTemplate() const override { return -1; }
  bool InstallBuffer(CImageLayout2D* layout, int format, int width, int height, uint8_t deletionMode, int, int,
                     int, bool lock) override {
    if (!layout) return false;
    ++installs;
    if (!layout->GetBuffer()) layout->AttachBuffer(std::make_unique<GuardBuffer>());
    if (auto* guarded = dynamic_cast<GuardBuffer*>(layout->GetBuffer())) guarded->outOfMemory = outOfMemory;
    if (lock) layout->GetBuffer()->Lock();
    layout->GetBuffer()->SetDeletionMode(deletionMode);
    layout->Allocate(format, width, height);
    return layout->GetBuffer()->EnsureSize(layout->GetDataSize());
  }
  bool InstallBuffer(CProcHead&, CImageLayout2D*& layout, int format, int width, int height, uint8_t deletionMode,
                     int memoryMode, int dataOffset, int footerSize) override {
    return InstallBuffer(layout, format, width, height, deletionMode, memoryMode, dataOffset, footerSize, true);
  }
  int GetImageProcessingOptimization() const override { return 0; }
  int QueueRequestReturn(int, CProcHead*, bool) override { return 0; }

  int installs = 0;
  bool outOfMemory = false;  // installs fail to allocate their memory
};

inline bool GuardIntact(const CImageLayout2D& layout) {
  const auto* b = dynamic_cast<const GuardBuffer*>(layout.GetBuffer());
  return b && b->GuardIntact();
}

inline std::uint8_t Pattern(size_t i) { return static_cast<std::uint8_t>((i * 37 + 11) % 251); }

// An input image of format and size with `pad` extra bytes per line (packed formats), filled with
// a pattern, of exactly its size; padding bytes read 0x5A.
class TestImage {
 public:
  TestImage(GeometryDriver& driver, int format, int width, int height, int pad = 0)
      : m_layout(std::make_unique<CImageLayout2D>(format)) {
    m_layout->AttachBuffer(std::make_unique<GuardBuffer>(0));
    driver.InstallBuffer(m_layout.get(), format, width, height, 0, 0, 0, 0, true);
    m_used = m_layout->GetLinePitch(0);
    if (pad > 0) {
      for (int c = 0; c < m_layout->GetChannelCountOfLayout(); ++c)
        m_layout->SetLinePitch(m_layout->GetLinePitch(c) + pad, c);
      m_layout->SetDataSize(static_cast<size_t>(m_layout->GetLinePitch(0)) * height);
      m_layout->GetBuffer()->EnsureSize(m_layout->GetDataSize());
    }
    std::uint8_t* d = Bytes(*m_layout);
    const size_t pitch = m_layout->GetLinePitch(0);
    for (size_t i = 0; i < m_layout->GetDataSize(); ++i) d[i] = (pad > 0 && i % pitch >= size_t(m_used)) ? 0x5A : Pattern(i);
    m_copy.assign(d, d + m_layout->GetDataSize());
  }
  CImageLayout2D* get() const { return m_layout.get(); }
  CImageLayout2D& operator*() const { return *m_layout; }
  CImageLayout2D* operator->() const { return m_layout.get(); }
  // The pixel data as it was filled in.
  const std::vector<std::uint8_t>& original() const { return m_copy; }
  bool PaddingIntact() const {
    const std::uint8_t* d = Bytes(*m_layout);
    const size_t pitch = m_layout->GetLinePitch(0);
    if (pitch == size_t(m_used)) return true;
    for (size_t i = 0; i < m_layout->GetDataSize(); ++i)
      if (i % pitch >= size_t(m_used) && d[i] != 0x5A) return false;
    return true;
  }

 private:
  std::unique_ptr<CImageLayout2D> m_layout;
  int m_used = 0;
  std::vector<std::uint8_t> m_copy;
};

inline constexpr int kApplied = 1;
inline constexpr int kFailed = 2;

}  // namespace zo::test
