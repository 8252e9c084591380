// Streams over a device's files through the standard file-access features (FileSelector,
// FileOperationSelector, FileOpenMode, FileAccessOffset, FileAccessLength, FileAccessBuffer,
// FileOperationExecute, FileOperationStatus, FileOperationResult).
#pragma once

#include <cstdint>
#include <ios>
#include <istream>
#include <memory>
#include <ostream>
#include <streambuf>
#include <string>
#include <vector>

#include "platform/genapi/interfaces.h"

namespace platform::genapi {

// One open device file; raises GenericException when the device refuses an operation.
class FileProtocolAdapter {
 public:
  explicit FileProtocolAdapter(INodeMap* nodeMap);
  bool openFile(const char* fileName, std::ios_base::openmode mode);
  bool closeFile();
  // Bytes written or read; fewer when the device stops early.
  int64_t write(const char* data, int64_t offset, int64_t length);
  int64_t read(char* data, int64_t offset, int64_t length);
  int64_t getBufSize();

 private:
  bool execute(const char* operation);
  // Not owned: the node map must outlive the adapter and any stream that uses it.
  INodeMap* m_map;
  std::string m_file;
};

// Bridges the standard stream calls to FileProtocolAdapter. Seeking is not overridden, so seekg,
// seekp, tellg and tellp fail as the std::streambuf defaults do.
class DevFileStreamBuf : public std::streambuf {
 public:
  DevFileStreamBuf() = default;
  ~DevFileStreamBuf() override;
  DevFileStreamBuf* open(INodeMap* nodeMap, const char* fileName, std::ios_base::openmode mode);
  DevFileStreamBuf* close();
  bool is_open() const { return m_adapter != nullptr; }

 protected:
  // The stream library calls this when the put area has no room, sync on a flush, and underflow
  // when the get area is empty.
  int_type overflow(int_type c) override;
  int sync() override;
  int_type underflow() override;

 private:
  bool flushOut();
  // Doubles as the open flag: is_open is true exactly while an adapter is held. It also makes the
  // buffer non-copyable.
  std::unique_ptr<FileProtocolAdapter> m_adapter;
  std::vector<char> m_buffer;
  int64_t m_offset = 0;
  bool m_writing = false;
};

class ODevFileStream : public std::ostream {
 public:
  // The base is built before m_buf, so it gets only an address to store; no character may pass
  // through until m_buf is constructed.
  ODevFileStream() : std::ostream(&m_buf) {}
  ODevFileStream(INodeMap* nodeMap, const char* fileName, std::ios_base::openmode mode = std::ios_base::out | std::ios_base::trunc)
      : std::ostream(&m_buf) {
    // Runs in the body because m_buf exists only from here on.
    open(nodeMap, fileName, mode);
  }
  void open(INodeMap* nodeMap, const char* fileName, std::ios_base::openmode mode = std::ios_base::out | std::ios_base::trunc);
  bool is_open() const { return m_buf.is_open(); }
  void close();

 private:
  DevFileStreamBuf m_buf;
};

class IDevFileStream : public std::istream {
 public:
  IDevFileStream() : std::istream(&m_buf) {}
  IDevFileStream(INodeMap* nodeMap, const char* fileName, std::ios_base::openmode mode = std::ios_base::in)
      : std::istream(&m_buf) {
    open(nodeMap, fileName, mode);
  }
  void open(INodeMap* nodeMap, const char* fileName, std::ios_base::openmode mode = std::ios_base::in);
  bool is_open() const { return m_buf.is_open(); }
  void close();

 private:
  DevFileStreamBuf m_buf;
};

}  // namespace platform::genapi
