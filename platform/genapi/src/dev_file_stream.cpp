// The device file protocol over the file-access features, and the streams on top of it.
#include "platform/genapi/dev_file_stream.h"

#include <algorithm>

namespace platform::genapi {

namespace {

// Transfers files to and from a device through its file-access nodes, and wraps that in a stream
// buffer and two iostream classes. A stream's open builds an adapter, which selects the file and
// runs Open. After that, overflow, sync and close push buffered bytes through write, and underflow
// refills the buffer through read. The buffer works in one direction per open and keeps the file
// position itself in m_offset. Every operation ends in execute, which runs one command and judges
// its status.
constexpr int kMaxDonePolls = 100000;

// Turns a missing node, or one that lacks interface T, into an exception, so callers can use the
// result without a null check.
template <class T>
CPointer<T> Feature(INodeMap* map, const char* name) {
  CPointer<T> p = map->GetNode(name);
  if (!p) throw LogicalErrorException(std::string("The device has no file access feature ") + name);
  return p;
}

}  // namespace

FileProtocolAdapter::FileProtocolAdapter(INodeMap* nodeMap) : m_map(nodeMap) {
  if (!m_map) throw InvalidArgumentException("No node map for the device file");
}

// The file and the operation are selected anew on each call, so no caller depends on what the
// selectors held before.
bool FileProtocolAdapter::execute(const char* operation) {
  Feature<IEnumeration>(m_map, "FileSelector")->FromString(m_file);
  Feature<IEnumeration>(m_map, "FileOperationSelector")->FromString(operation);
  CCommandPtr run = Feature<ICommand>(m_map, "FileOperationExecute");
  run->Execute();
  // The wait is bounded by a poll count, so a command that never reports done cannot hang the
  // host.
  for (int i = 0; i < kMaxDonePolls && !run->IsDone(); ++i) {
  }
  // The status node is optional: if it is absent or unreadable, the operation counts as
  // successful.
  CEnumerationPtr status = m_map->GetNode("FileOperationStatus");
  return !status || !IsReadable(status) || status->ToString() == "Success";
}

bool FileProtocolAdapter::openFile(const char* fileName, std::ios_base::openmode mode) {
  if (!fileName || !*fileName) throw InvalidArgumentException("No device file name");
  // Kept for later calls, because execute selects this file again for Write, Read and Close.
  m_file = fileName;
  Feature<IEnumeration>(m_map, "FileSelector")->FromString(m_file);
  const bool in = (mode & std::ios_base::in) != 0, out = (mode & std::ios_base::out) != 0;
  // With neither in nor out set, the file is opened for reading.
  const char* openMode = in && out ? "ReadWrite" : (out ? "Write" : "Read");
  Feature<IEnumeration>(m_map, "FileOpenMode")->FromString(openMode);
  if (execute("Open")) return true;
  // A host that ended without closing the file (killed, or its control timed out) leaves it open on the
  // device: a close that succeeds proves it, and the open is tried once more.
  if (!execute("Close")) return false;
  Feature<IEnumeration>(m_map, "FileOpenMode")->FromString(openMode);
  return execute("Open");
}

bool FileProtocolAdapter::closeFile() { return execute("Close"); }

int64_t FileProtocolAdapter::getBufSize() { return Feature<IRegister>(m_map, "FileAccessBuffer")->GetLength(); }

// Sends the data in pieces no larger than the device's buffer. With a 1024-byte buffer, 2500 bytes
// go out as 1024, 1024 and 452, at offsets 0, 1024 and 2048 from the start. A failure ends the
// loop, and the caller sees a count below length.
int64_t FileProtocolAdapter::write(const char* data, int64_t offset, int64_t length) {
  CRegisterPtr buffer = Feature<IRegister>(m_map, "FileAccessBuffer");
  CIntegerPtr at = Feature<IInteger>(m_map, "FileAccessOffset");
  CIntegerPtr count = Feature<IInteger>(m_map, "FileAccessLength");
  CIntegerPtr result = Feature<IInteger>(m_map, "FileOperationResult");
  int64_t done = 0;
  while (done < length) {
    const int64_t n = std::min<int64_t>(length - done, buffer->GetLength());
    at->SetValue(offset + done);
    count->SetValue(n);
    buffer->Set(reinterpret_cast<const uint8_t*>(data + done), n);
    if (!execute("Write")) break;
    const int64_t written = result->GetValue();
    // A result of zero would repeat the same piece forever, and one above n would move done past
    // bytes that were sent.
    if (written <= 0 || written > n) break;
    // Advances by what the device accepted, so a partly written piece continues from the first
    // unwritten byte.
    done += written;
  }
  return done;
}

int64_t FileProtocolAdapter::read(char* data, int64_t offset, int64_t length) {
  CRegisterPtr buffer = Feature<IRegister>(m_map, "FileAccessBuffer");
  CIntegerPtr at = Feature<IInteger>(m_map, "FileAccessOffset");
  CIntegerPtr count = Feature<IInteger>(m_map, "FileAccessLength");
  CIntegerPtr result = Feature<IInteger>(m_map, "FileOperationResult");
  int64_t done = 0;
  std::vector<uint8_t> chunk(static_cast<size_t>(buffer->GetLength()));
  while (done < length) {
    const int64_t n = std::min<int64_t>(length - done, static_cast<int64_t>(chunk.size()));
    at->SetValue(offset + done);
    count->SetValue(n);
    if (!execute("Read")) break;
    const int64_t got = result->GetValue();
    if (got <= 0 || got > n) break;
    // The whole register is fetched, but just the first got bytes are valid file content and are
    // copied out.
    buffer->Get(chunk.data(), static_cast<int64_t>(chunk.size()), false, true);
    std::copy(chunk.begin(), chunk.begin() + got, data + done);
    done += got;
  }
  return done;
}

DevFileStreamBuf::~DevFileStreamBuf() {
  try {
    close();
  } catch (...) {
    // A destructor cannot report the device's refusal; close() does.
  }
}

DevFileStreamBuf* DevFileStreamBuf::open(INodeMap* nodeMap, const char* fileName, std::ios_base::openmode mode) {
  if (m_adapter) return nullptr;
  auto adapter = std::make_unique<FileProtocolAdapter>(nodeMap);
  if (!adapter->openFile(fileName, mode)) return nullptr;
  // At least one byte is needed, because overflow stores a character right after flushing.
  m_buffer.assign(static_cast<size_t>(std::max<int64_t>(1, adapter->getBufSize())), 0);
  m_adapter = std::move(adapter);
  m_offset = 0;
  // With both in and out set, the buffer only writes; underflow then returns end of file.
  m_writing = (mode & std::ios_base::out) != 0;
  if (m_writing) setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
  else setg(m_buffer.data(), m_buffer.data(), m_buffer.data());
  return this;
}

bool DevFileStreamBuf::flushOut() {
  const int64_t n = pptr() - pbase();
  if (n == 0) return true;
  const int64_t written = m_adapter->write(pbase(), m_offset, n);
  m_offset += written;
  setp(m_buffer.data(), m_buffer.data() + m_buffer.size());
  return written == n;
}

// Runs when the put area is full. Flushing empties it, so c then fits at its start; an eof
// argument just flushes.
DevFileStreamBuf::int_type DevFileStreamBuf::overflow(int_type c) {
  if (!m_adapter || !m_writing || !flushOut()) return traits_type::eof();
  if (!traits_type::eq_int_type(c, traits_type::eof())) {
    *pptr() = traits_type::to_char_type(c);
    pbump(1);
  }
  // not_eof keeps a successful flush with an eof argument from looking like a failure.
  return traits_type::not_eof(c);
}

int DevFileStreamBuf::sync() {
  if (!m_adapter || !m_writing) return 0;
  return flushOut() ? 0 : -1;
}

DevFileStreamBuf::int_type DevFileStreamBuf::underflow() {
  if (!m_adapter || m_writing) return traits_type::eof();
  if (gptr() < egptr()) return traits_type::to_int_type(*gptr());
  const int64_t got = m_adapter->read(m_buffer.data(), m_offset, static_cast<int64_t>(m_buffer.size()));
  if (got <= 0) return traits_type::eof();
  m_offset += got;
  setg(m_buffer.data(), m_buffer.data(), m_buffer.data() + got);
  return traits_type::to_int_type(*gptr());
}

DevFileStreamBuf* DevFileStreamBuf::close() {
  if (!m_adapter) return nullptr;
  bool ok = !m_writing || flushOut();
  // closeFile stands first so that the file is closed on the device even when the flush fell
  // short.
  ok = m_adapter->closeFile() && ok;
  m_adapter.reset();
  setp(nullptr, nullptr);
  setg(nullptr, nullptr, nullptr);
  return ok ? this : nullptr;
}

void ODevFileStream::open(INodeMap* nodeMap, const char* fileName, std::ios_base::openmode mode) {
  if (!m_buf.open(nodeMap, fileName, mode | std::ios_base::out)) setstate(std::ios_base::failbit);
  else clear();
}

void ODevFileStream::close() {
  if (!m_buf.close()) setstate(std::ios_base::failbit);
}

void IDevFileStream::open(INodeMap* nodeMap, const char* fileName, std::ios_base::openmode mode) {
  // The out flag is removed because it would put the buffer into writing mode.
  if (!m_buf.open(nodeMap, fileName, (mode | std::ios_base::in) & ~std::ios_base::out)) setstate(std::ios_base::failbit);
  else clear();
}

void IDevFileStream::close() {
  if (!m_buf.close()) setstate(std::ios_base::failbit);
}

}  // namespace platform::genapi
