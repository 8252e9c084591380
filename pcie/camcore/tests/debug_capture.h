// Collects the system debug output of this process while it lives.
#pragma once

#include <mutex>
#include <string>
#include <string_view>

#include "platform/debug_output.h"

namespace pcietest {

class DebugCapture {
 public:
  DebugCapture() {
    m_previous = platform::SetDebugOutputSink([this](std::string_view text) {
      std::lock_guard<std::mutex> guard(m_lock);
      m_text.append(text);
    });
  }
  ~DebugCapture() { platform::SetDebugOutputSink(m_previous); }
  DebugCapture(const DebugCapture&) = delete;
  DebugCapture& operator=(const DebugCapture&) = delete;
  std::string text() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_text;
  }

 private:
  platform::DebugOutputSink m_previous;
  std::mutex m_lock;  // guards m_text
  std::string m_text;
};

}  // namespace pcietest
