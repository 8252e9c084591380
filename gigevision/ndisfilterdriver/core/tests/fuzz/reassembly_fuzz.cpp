// Fuzz target of block reassembly and resend requests: a bound stream with settings taken from the
// input, three read requests queued through the control codes, then a sequence of GVSP packets
// described by the input. Request areas and image buffers are allocated to their exact sizes, so
// any write past them is caught by the address sanitizer.
#include "fuzz_target.h"

#include <cstdint>
#include <cstring>
#include <memory>
#include <vector>

#include "capcore/capture_core.h"
#include "platform/kernel/io_manager.h"

namespace {

namespace k = platform::kernel;

// Reads the input byte by byte; zeros once it is used up.
struct Input {
  const uint8_t* data;
  size_t size;
  size_t at = 0;
  // A short input still yields complete settings and a complete last frame, because reading past
  // the end is harmless.
  uint8_t Byte() { return at < size ? data[at++] : 0; }
  bool More() const { return at < size; }
};

// Reporting success means taking the frame over, so it has to be freed here or pool memory would
// grow with every resend request.
k::NTSTATUS DropFrame(gvcap::CaptureAdapter*, uint8_t* frame, uint32_t) {
  k::ExFreePoolWithTag(frame, gvcap::kPoolTagDriver);
  return k::STATUS_SUCCESS;
}

// The adapter is created and looked up by this address, and NextFrame writes it as the destination
// of each frame.
constexpr uint8_t kMac[6] = {2, 0, 0, 0, 0, 1};
constexpr char16_t kAdapterName[] = u"\\DEVICE\\{00000000-0000-0000-0000-00000000F022}";

// Driver and adapter are set up once and shared by all runs, so each run has to end its own
// requests and close its stream.
gvcap::CaptureDriver& Driver() {
  static gvcap::CaptureDriver driver;
  static int binding = 0;
  static bool ready = [] {
    gvcap::EdgeServices services;
    services.sendFrame = DropFrame;
    gvcap::InitializeCaptureDriver(driver, gvcap::EdgeKind::Ndis6, services);
    gvcap::CaptureAdapter* adapter = gvcap::FindOrCreateAdapter(driver, kMac);
    adapter->binding = &binding;
    // The bind request at the start of each run names the adapter by this same string.
    adapter->bindName = kAdapterName;
    return true;
  }();
  (void)ready;
  return driver;
}

// One control code on the file object, buffered: input and output share the buffer.
k::NTSTATUS Control(k::FILE_OBJECT& file, uint32_t code, void* buffer, uint32_t inLength, uint32_t outLength = 0) {
  // This IRP lives on the stack, so only codes that complete before the dispatch call returns may
  // go through here. Read requests, which can stay pending, go through Start.
  k::IRP irp;
  irp.stack.MajorFunction = k::IRP_MJ_DEVICE_CONTROL;
  irp.stack.FileObject = &file;
  irp.stack.DeviceIoControl.IoControlCode = code;
  irp.stack.DeviceIoControl.InputBufferLength = inLength;
  irp.stack.DeviceIoControl.OutputBufferLength = outLength;
  irp.SystemBuffer = buffer;
  return gvcap::DispatchDeviceControl(Driver(), &irp);
}

// The size of T becomes the input length, which is why callers spell out uint16_t or uint32_t. The
// status is dropped, so a refused value doesn't end the run.
template <typename T>
void Set(k::FILE_OBJECT& file, uint32_t code, T value) {
  Control(file, code, &value, sizeof value);
}

// The core may hold on to the IRP, the buffer and the image address while a request is pending, so
// a Request must stay in place until its IRP has completed.
struct Request {
  Request(uint32_t area3Size, uint32_t imageSize)
      : image(new uint8_t[imageSize]), buffer(new uint8_t[80 + 8192 + 8320 + area3Size]) {
    length = 80 + 8192 + 8320 + area3Size;
    gvcap::CaptureRequestHeader h = {};
    h.signature = gvcap::kRequestSignature;
    h.headerSize = 80;
    h.imageBufferAddress = reinterpret_cast<uintptr_t>(image.get());
    h.imageBufferSize = imageSize;
    // The areas follow the 80-byte header without gaps: area 1 at 80, area 2 at 8272, area 3 at
    // 16592. With an area3Size of 48 the buffer ends at 16640, exactly the allocated length.
    h.area1Size = 8192;
    h.area1Offset = 80;
    h.area2Size = 8320;
    h.area2Offset = 80 + 8192;
    h.area3Size = area3Size;
    h.area3Offset = 80 + 8192 + 8320;
    std::memcpy(buffer.get(), &h, sizeof h);
  }
  std::unique_ptr<uint8_t[]> image;
  std::unique_ptr<uint8_t[]> buffer;
  uint32_t length = 0;
  k::IRP irp;
};

// The status isn't looked at, since a request may pend or end at once; the check after the packet
// loop covers both.
void Start(k::FILE_OBJECT& file, Request& r) {
  r.irp.stack.MajorFunction = k::IRP_MJ_DEVICE_CONTROL;
  r.irp.stack.FileObject = &file;
  r.irp.stack.DeviceIoControl.IoControlCode = gvcap::IOCTL_GVCAP_READ_BLOCK;
  r.irp.stack.DeviceIoControl.InputBufferLength = r.length;
  r.irp.stack.DeviceIoControl.OutputBufferLength = r.length;
  r.irp.SystemBuffer = r.buffer.get();
  gvcap::DispatchDeviceControl(Driver(), &r.irp);
}

// Writes the low bytes of value, highest first: 50000 in two bytes becomes 0xC3, 0x50. Bits that
// don't fit are cut off.
void PutBe(std::vector<uint8_t>& f, size_t at, uint64_t value, int bytes) {
  for (int i = 0; i < bytes; ++i) f[at + i] = static_cast<uint8_t>(value >> (8 * (bytes - 1 - i)));
}

// One packet: kind (extended 0x80, format low nibble), status choice, block, packet id, body.
std::vector<uint8_t> NextFrame(Input& in) {
  static const uint16_t kStatuses[4] = {0, 0x0100, 0x800C, 0x8010};
  const uint8_t kind = in.Byte();
  const bool extended = (kind & 0x80) != 0;
  const uint8_t statusChoice = in.Byte();
  // Only block ids 1 to 4 occur, so inputs easily repeat a block, go back to an older one or skip
  // ahead.
  const uint64_t block = 1 + in.Byte() % 4;
  const uint8_t idByte = in.Byte();
  // Byte 0xFF stands for the largest id the header format can hold, so the extreme is reachable
  // from one input byte; other ids run from 0 to 254.
  const uint32_t packetId = idByte == 0xFF ? (extended ? 0xFFFFFFFF : 0xFFFFFF) : idByte;
  const size_t bodyBytes = in.Byte();
  const size_t header = extended ? 20 : 8;
  // The 42 bytes are the Ethernet (14), IPv4 (20) and UDP (8) headers. Unset fields stay zero, and
  // the longest frame is 42 + 20 + 255 = 317 bytes.
  std::vector<uint8_t> f(42 + header + bodyBytes, 0);
  std::memcpy(&f[0], kMac, 6);
  f[12] = 0x08;
  f[14] = 0x45;
  f[23] = 17;
  const uint8_t camera[4] = {10, 77, 0, 2};
  std::memcpy(&f[26], camera, 4);
  PutBe(f, 36, 50000, 2);
  PutBe(f, 38, f.size() - 34, 2);
  // The low two bits pick the status and, in extended packets, the next three the flags: 0x0E
  // gives status 0x800C and flags 3.
  PutBe(f, 42, kStatuses[statusChoice & 3], 2);
  if (extended) {
    PutBe(f, 44, statusChoice >> 2 & 7, 2);  // flags bits 0 ... 2
    f[46] = static_cast<uint8_t>(0x80 | (kind & 0x0F));
    PutBe(f, 50, block, 8);
    PutBe(f, 58, packetId, 4);
  } else {
    PutBe(f, 44, block, 2);
    f[46] = kind & 0x0F;
    PutBe(f, 47, packetId, 3);
  }
  for (size_t i = 0; i < bodyBytes; ++i) f[42 + header + i] = in.Byte();
  // A whole IPv4 header, as the classifier takes only those.
  PutBe(f, 16, f.size() - 14, 2);
  // The checksum field at 24 is still zero here, and all other header fields must already be in
  // place, the total length included.
  uint32_t sum = 0;
  for (size_t i = 14; i < 34; i += 2) sum += uint32_t(f[i]) << 8 | f[i + 1];
  while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
  PutBe(f, 24, ~sum & 0xFFFF, 2);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  Input in{data, size};
  gvcap::CaptureDriver& driver = Driver();
  gvcap::CaptureAdapter& adapter = *gvcap::FindAdapterByMac(driver, kMac);
  k::FILE_OBJECT file;
  // A writable copy, because the control call may use its buffer for output too. The length passed
  // below leaves out the terminating zero.
  char16_t name[sizeof kAdapterName / 2];
  std::memcpy(name, kAdapterName, sizeof name);
  if (Control(file, gvcap::IOCTL_GVCAP_BIND_NEW_STREAM, name, sizeof kAdapterName - 2) != k::STATUS_SUCCESS) return 0;

  const uint32_t area3Size = 1 + in.Byte() % 48;
  const uint32_t imageSize = 1 + (uint32_t(in.Byte()) << 8 | in.Byte()) % 2048;
  // Braced initializers are evaluated left to right, so each input byte always lands in the same
  // field.
  gvcap::ResendParameters resend{36, in.Byte() & 1u, in.Byte() & 0x7Fu, in.Byte() % 64u, 1, in.Byte() % 40u,
                                 in.Byte() % 16u, 0, 0};  // no timer-driven checks: runs stay reproducible
  gvcap::ResendTestParameters test{28, in.Byte() % 5, in.Byte() % 16u, in.Byte() % 34u, in.Byte() % 8u,
                                   static_cast<int8_t>(in.Byte())};
  // The remainder reaches 33 at most; that one value is turned into the largest count, next to the
  // small ones from 0 to 32.
  if (test.count == 33) test.count = 0xFFFFFFFF;
  Set<uint16_t>(file, gvcap::IOCTL_GVCAP_SET_STREAM_PORT, 50000);
  Set<uint16_t>(file, gvcap::IOCTL_GVCAP_SET_STREAM_MODE, static_cast<uint16_t>(2 + in.Byte() % 3));
  Set<uint32_t>(file, gvcap::IOCTL_GVCAP_SET_PACKET_SIZE, in.Byte() * 8u);
  Set(file, gvcap::IOCTL_GVCAP_SET_RESEND_PARAMS, resend);
  Set(file, gvcap::IOCTL_GVCAP_SET_TIMING_PARAMS, test);

  Request requests[3] = {{area3Size, imageSize}, {area3Size, imageSize}, {area3Size, imageSize}};
  for (Request& r : requests) Start(file, r);
  for (int packets = 0; in.More() && packets < 64; ++packets) {
    // The frame is destroyed at the end of each pass, so the core must have copied what it needs
    // by the time ClassifyFrame returns.
    const std::vector<uint8_t> frame = NextFrame(in);
    gvcap::FrameSegment segment{frame.data(), static_cast<uint32_t>(frame.size())};
    gvcap::FrameView view{&segment, 1};
    gvcap::AcquireAdapterLock(adapter);
    gvcap::ClassifyFrame(adapter, view);
    gvcap::ReleaseAdapterLock(adapter);
  }
  // Requests the packets didn't finish are ended here, before the checks below and before their
  // memory goes out of scope.
  Control(file, gvcap::IOCTL_GVCAP_CANCEL_READS, nullptr, 0);
  for (Request& r : requests) {
    if (!k::IrpCompleted(&r.irp)) __builtin_trap();  // every request ends exactly once
  }
  if (k::PoolBytesInUse(gvcap::kPoolTagReadContext) != 0) __builtin_trap();  // and is freed
  // The file object is a local, so the stream bound to it has to be closed before this function
  // returns; the driver lives on into the next run.
  k::IRP close;
  close.stack.MajorFunction = k::IRP_MJ_CLOSE;
  close.stack.FileObject = &file;
  gvcap::DispatchClose(driver, &close);
  return 0;
}
