// The UART, the serial interface manager and the two lens protocols through the host port, pcikmd
// and the simulated camera's UART with a lens on it.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "camcore/entry_points.h"
#include "camcore/fpgauio.h"
#include "camcore/liquid_lens.h"
#include "camcore/oe_stepper.h"
#include "camcore/osutils.h"
#include "camcore/serial_interface_manager.h"
#include "fpga_fixture.h"
#include "sim/pcie/liquid_lens.h"
#include "sim/pcie/stepper_lens.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Answers each request (a run ending in the terminator byte, or of a fixed length) with the next
// scripted reply; records what it got. The UART's thread calls Receive while the test scripts it.
class Scripted final : public sim::pcie::SerialDevice {
 public:
  // A requestBytes of 0 selects framing by the carriage return; any other value counts bytes, so 1
  // makes every received byte a request of its own.
  Scripted(uint32_t baud, size_t requestBytes) : m_baud(baud), m_requestBytes(requestBytes) {}
  uint32_t BaudRate() const override { return m_baud; }
  Bytes Receive(uint8_t byte) override {
    // Taken for the whole exchange, since the test thread replaces the script and reads the
    // requests while the UART's thread delivers bytes.
    std::lock_guard<std::mutex> guard(m_lock);
    m_request.push_back(byte);
    // With m_requestBytes 7, six bytes return nothing and the seventh completes the request; with
    // 0, "*-25\r" completes at its fifth byte.
    if (m_requestBytes ? m_request.size() < m_requestBytes : byte != '\r') return {};
    m_requests.push_back(m_request);
    m_request.clear();
    // Once the script has run out, a request is still recorded but gets no answer. An empty
    // scripted reply looks the same on the line but uses up one entry.
    if (m_replies.empty()) return {};
    Bytes r = m_replies.front();
    m_replies.erase(m_replies.begin());
    return r;
  }
  // Replaces replies that were not consumed rather than adding to them. A half-received request in
  // m_request is kept.
  void SetReplies(std::vector<Bytes> replies) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replies = std::move(replies);
  }
  // Returns an empty run until a first request is complete; bytes of an unfinished request are not
  // shown.
  Bytes LastRequest() {
    std::lock_guard<std::mutex> guard(m_lock);
    return m_requests.empty() ? Bytes{} : m_requests.back();
  }

 private:
  uint32_t m_baud;
  size_t m_requestBytes;
  std::mutex m_lock;
  Bytes m_request;
  std::vector<Bytes> m_replies, m_requests;
};

Bytes Text(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Gives the manager three plain buffers as its register segments. A test puts values into them
// through Word and then tells the manager about the access with SerialInterfaceSetConfig, so
// storing a word alone triggers nothing.
class SerialInterface : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    // The manager is handed raw pointers into the vectors, so these must not be resized or
    // reassigned while a test runs.
    ASSERT_EQ(SerialInterfaceManagerInitialize(readOnly.data(), commonRw.data(), zoW.data(), nullptr), 0);
  }
  void TearDown() override {
    // Reverse order of SetUp: the manager stops before the base fixture is torn down.
    SerialInterfaceManagerShutdown();
    FpgaFixture::TearDown();
  }
  // Turns a register address into a reference into one of the buffers. The highest base is tested
  // first, so 0x1070004 fails the first test and lands at commonRw[4]. The address must lie within
  // 0x600, 0x800 or 0x100 bytes of its base.
  uint32_t& Word(uint32_t address) {
    if (address >= 0x10B0000) return *reinterpret_cast<uint32_t*>(&zoW[address - 0x10B0000]);
    if (address >= 0x1070000) return *reinterpret_cast<uint32_t*>(&commonRw[address - 0x1070000]);
    return *reinterpret_cast<uint32_t*>(&readOnly[address - 0x1000000]);
  }
  // The value has to be in the segment before the service runs, because the call passes only
  // address and length. The service may change the word afterwards: command registers go back to
  // 0xFFFFFFFF.
  int Write(uint32_t address, uint32_t value) {
    Word(address) = value;
    return SerialInterfaceSetConfig(1, address, 4);
  }
  // Opposite order to Write: operation 2 lets the manager refresh the word first, and only then is
  // it fetched. The word is returned even when the status reports a failure.
  uint32_t Read(uint32_t address, int* status = nullptr) {
    const int s = SerialInterfaceSetConfig(2, address, 4);
    if (status) *status = s;
    return Word(address);
  }
  void Enable(uint32_t mode, std::shared_ptr<sim::pcie::SerialDevice> device) {
    // Attached before the enable, because the lens modes already talk to the device while being
    // enabled and would otherwise find nobody to answer.
    camera->SerialPort().Attach(std::move(device));
    // Stored without a service call; the mode takes effect with the write of SI_ENABLE below.
    Word(SI_MODE) = mode;
    ASSERT_EQ(Write(SI_ENABLE, 1), 0);
    // Drops the start-up requests of the lens modes, so that the first Sent() of a test holds only
    // what the test caused.
    camera->SerialPort().ClearSent();
  }
  // Waits for the receive thread to hand n bytes to the manager.
  bool Buffered(uint32_t n) { return SerialInterfaceWaitForData(n, 500) == 1; }
  uint8_t* Buffer() { return &commonRw[SI_BUFFER - 0x1070000]; }
  // Reading empties the record, so each call returns the bytes sent since the previous one. Some
  // tests call it just to discard traffic.
  Bytes Sent() {
    Bytes s = camera->SerialPort().Sent();
    camera->SerialPort().ClearSent();
    return s;
  }

  std::vector<uint8_t> readOnly = std::vector<uint8_t>(0x600);
  std::vector<uint8_t> commonRw = std::vector<uint8_t>(0x800);
  std::vector<uint8_t> zoW = std::vector<uint8_t>(0x100);
};

TEST_F(SerialInterface, UartDivisorAndTransmitThroughTheFifo) {
  UartContext* uart = nullptr;
  ASSERT_EQ(UartInit(nullptr, &uart, nullptr), 0);
  EXPECT_EQ(camera->SerialPort().Divisor(), 1084u);
  // Each divisor plus one, times its rate, comes to about 125 million: 1085 x 115200 and 2170 x
  // 57600 both give 124,992,000, and 26041 x 4800 gives 124,996,800.
  for (auto [baud, divisor] : {std::pair{4800, 26040u}, {57600, 2169u}, {115200, 1084u}}) {
    EXPECT_EQ(UartConfig(uart, baud, 8, 1), 0);
    EXPECT_EQ(camera->SerialPort().Divisor(), divisor) << baud;
  }
  // An unsupported rate is refused before the hardware is touched: the divisor keeps the 1084 of
  // the last accepted rate.
  EXPECT_EQ(UartConfig(uart, 1200, 8, 1), -1);
  EXPECT_EQ(camera->SerialPort().Divisor(), 1084u);
  EXPECT_EQ(UartConfig(nullptr, 9600, 8, 1), -1);

  // Forty bytes do not fit one burst of 16, and giving each byte its index as value lets the write
  // log show where a burst begins.
  Bytes forty(40);
  for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<uint8_t>(i);
  int32_t sent = 0;
  // Cleared here so that the log holds the writes of this transmission alone, without those of the
  // configuration above.
  camera->Registers().ClearLog();
  ASSERT_EQ(UartTransmit(uart, forty.data(), 40, &sent), 0);
  EXPECT_EQ(sent, 40);
  EXPECT_EQ(camera->SerialPort().Sent(), forty);
  EXPECT_TRUE(camera->SerialPort().Faults().empty()) << "written into a full FIFO";
  // 16, then the rest as the FIFO drains.
  std::vector<int> bursts;
  // Only writes to the transmit register at 0xC0004 count. The values 0, 16 and 32 each open a new
  // group, so bytes written in order give groups of 16, 16 and 8. The first value must be 0, as it
  // opens the group that the increment needs.
  for (auto& [offset, value] : camera->Registers().WriteLog()) {
    if (offset != 0xC0004) continue;
    if (value % 16 == 0) bursts.push_back(0);
    ++bursts.back();
  }
  EXPECT_EQ(bursts, (std::vector<int>{16, 16, 8}));
  // A length of zero is an error, not an empty success.
  EXPECT_EQ(UartTransmit(uart, forty.data(), 0, &sent), -1);
  EXPECT_EQ(UartDeInit(&uart), 0);
  // UartDeInit takes the address of the pointer and clears it, so the caller is left without a
  // dangling context.
  EXPECT_EQ(uart, nullptr);
}

// With two cameras on the bus the UART opens the driver of the one the core is bound to.
TEST_F(SerialInterface, UartOpensTheBoundCameraByItsInstance) {
  auto second = std::make_shared<sim::pcie::Camera>();
  fpgatest::k::RegisterPciDevice("pcikmd", second);
  const std::string instance = fpgatest::k::PciDeviceInstanceId("pcikmd", second.get());
  ASSERT_FALSE(instance.empty());
  // Called before the binding globals change and once more before they are put back, so neither
  // camera's open state is carried over to the other.
  fpgauio_cleanup();
  const uint32_t index = g_devIndex;
  // The index and the instance id are process-wide globals that select the camera; both are put
  // back at the end so that later tests bind to the fixture's camera.
  g_devIndex = 1;
  zo_strncpy_s(g_devInstanceID, instance.c_str(), sizeof(g_devInstanceID));
  UartContext* uart = nullptr;
  ASSERT_EQ(UartInit(nullptr, &uart, nullptr), 0);
  const Bytes hello = Text("hello");
  int32_t sent = 0;
  ASSERT_EQ(UartTransmit(uart, hello.data(), static_cast<int>(hello.size()), &sent), 0);
  // Both ports are checked: the bytes must be on the second camera and none may have reached the
  // first.
  EXPECT_EQ(second->SerialPort().Sent(), hello);
  EXPECT_TRUE(camera->SerialPort().Sent().empty());
  EXPECT_EQ(UartDeInit(&uart), 0);
  fpgauio_cleanup();
  g_devIndex = index;
  g_devInstanceID[0] = '\0';
  fpgatest::k::UnregisterPciDevice("pcikmd", second.get());
}

TEST_F(SerialInterface, ReadAndWriteCommands) {
  // One-byte framing: each transmitted byte can draw a reply. Nothing is scripted yet, so the
  // writes before SetReplies stay unanswered.
  auto echo = std::make_shared<Scripted>(115200, 1);
  Enable(SI_MODE_PLAIN, echo);

  // One more than the 32 bytes a transfer may have. The command is refused with nothing sent, yet
  // its register still returns to 0xFFFFFFFF.
  Word(SI_BYTES_TO_WRITE) = 33;
  EXPECT_EQ(Write(SI_WRITE, 0), 0x8002);
  EXPECT_EQ(Word(SI_WRITE), 0xFFFFFFFFu);
  EXPECT_TRUE(Sent().empty());

  // Three bytes are copied to include the terminating zero: a count of 0 sends the buffer as a
  // string, so exactly "AB" goes out.
  memcpy(Buffer(), "AB", 3);
  Word(SI_BYTES_TO_WRITE) = 0;
  EXPECT_EQ(Write(SI_WRITE, 0), 0);
  EXPECT_EQ(Sent(), Text("AB"));

  echo->SetReplies({Text("WXYZ")});
  // Sends just the "A" left in the buffer, which as a one-byte request draws the four scripted
  // characters.
  Word(SI_BYTES_TO_WRITE) = 1;
  ASSERT_EQ(Write(SI_WRITE, 0), 0);
  // The answer arrives on the receive thread, so the available count may only be checked after
  // this wait.
  ASSERT_TRUE(Buffered(4));
  EXPECT_EQ(Read(SI_BYTES_AVAILABLE), 4u);
  // Fills the buffer with a value the answer does not contain. The comparison below then proves
  // that the read clears the 28 bytes after "WXYZ" instead of leaving them.
  memset(Buffer(), 0xEE, 32);
  // Asking for more than is buffered is no error: the command delivers 4 bytes and writes 4 back
  // into the count register.
  Word(SI_BYTES_TO_READ) = 10;
  EXPECT_EQ(Write(SI_READ, 0), 0);
  EXPECT_EQ(Word(SI_BYTES_TO_READ), 4u);
  EXPECT_EQ(Bytes(Buffer(), Buffer() + 32), [] { Bytes b(32); memcpy(b.data(), "WXYZ", 4); return b; }());
  EXPECT_EQ(Word(SI_READ), 0xFFFFFFFFu);
  EXPECT_EQ(Read(SI_BYTES_AVAILABLE), 0u);

  // On the read side too 33 is out of range; here the count register is set to 0 to say that
  // nothing was delivered.
  Word(SI_BYTES_TO_READ) = 33;
  EXPECT_EQ(Write(SI_READ, 0), 0x8002);
  EXPECT_EQ(Word(SI_BYTES_TO_READ), 0u);
}

TEST_F(SerialInterface, ErrorWordIsDroppedAndReported) {
  auto echo = std::make_shared<Scripted>(115200, 1);
  Enable(SI_MODE_PLAIN, echo);
  camera->SerialPort().InjectReceiveWord(0x800 | 'x');  // bit 11: dropped
  camera->SerialPort().InjectReceiveWord('y');
  ASSERT_TRUE(Buffered(1));  // the same callback took the status
  Word(SI_BYTES_TO_READ) = 32;
  // The error code does not withhold data: the intact "y" is still delivered and counted, although
  // the command reports 0x8FFF.
  EXPECT_EQ(Write(SI_READ, 0), 0x8FFF) << "a pending receive error";
  EXPECT_EQ(Word(SI_BYTES_TO_READ), 1u);
  EXPECT_EQ(Buffer()[0], 'y');
  // Read-to-clear: the first read returns 0x4 and resets the status, so the second returns 0.
  EXPECT_EQ(Read(SI_RECEIVE_STATUS), 0x4u) << "the read that clears still shows the bits";
  EXPECT_EQ(Read(SI_RECEIVE_STATUS), 0u);
}

TEST_F(SerialInterface, ModesSetTheirBaudRate) {
  // A rate that neither lens mode uses, so the 57600 read below must come from the mode and not
  // from the register's earlier value.
  Word(SI_BAUD_RATE) = 9600;
  Enable(SI_MODE_LIQUID_LENS, std::make_shared<sim::pcie::LiquidLens>());
  EXPECT_EQ(Word(SI_BAUD_RATE), 57600u);
  EXPECT_EQ(camera->SerialPort().Divisor(), 2169u);
  EXPECT_EQ(Write(SI_ENABLE, 0), 0);
  Enable(SI_MODE_STEPPER, std::make_shared<sim::pcie::StepperLens>());
  EXPECT_EQ(Word(SI_BAUD_RATE), 115200u);
  EXPECT_EQ(camera->SerialPort().Divisor(), 1084u);
  EXPECT_EQ(Write(SI_ENABLE, 0), 0);
  // Starts an empty log so that the check below sees only what enabling mode 3 writes: the call
  // succeeds without touching a register.
  camera->Registers().ClearLog();
  Word(SI_MODE) = 3;
  EXPECT_EQ(Write(SI_ENABLE, 1), 0);
  EXPECT_TRUE(WritesFrom(0).empty()) << "mode 3 does nothing";
}

TEST_F(SerialInterface, LiquidLensFrames) {
  auto lens = std::make_shared<sim::pcie::LiquidLens>();
  lens->registers[0] = 0x10;  // focus 16 at start-up
  Enable(SI_MODE_LIQUID_LENS, lens);
  // Enabling reads the focus back from the lens, so the register shows the 16 stored there before
  // the start.
  EXPECT_EQ(Word(LL_SET_FOCUS_VALUE), 16u);

  int status = -1;
  EXPECT_EQ(Read(LL_FIRMWARE_VERSION, &status), 0x21u);
  EXPECT_EQ(status, 0);
  // A read request carries register 5 and length 1, and ends in the low byte of the sum of the
  // bytes before it: 02 + 38 + 05 + 01 = 40.
  EXPECT_EQ(Sent(), (Bytes{0x02, 0x38, 0x05, 0x01, 0x40}));

  EXPECT_EQ(Write(LL_SET_FOCUS_VALUE, 1000), 0);
  // The value goes out low byte first, 1000 being 0x03E8. The bytes sum to 0x126, of which 26 is
  // sent.
  EXPECT_EQ(Sent(), (Bytes{0x02, 0x37, 0x00, 0x02, 0xE8, 0x03, 0x26}));
  EXPECT_EQ(Word(LL_STATUS), 0u);
  uint32_t value = 0;
  EXPECT_EQ(InveniosLiquidLens_ReadRegister(0, 2, &value), 0u);
  EXPECT_EQ(value, 1000u);
  // Discards the request of the register read above, which would otherwise lead the standby
  // sequence checked next.
  Sent();

  // Standby: read register 3, write it with bit 0, write the focus again.
  EXPECT_EQ(Write(LL_POWER_MODE, 1), 0);
  // Three frames back to back. The first two both end in 3E, since 02 + 38 + 03 + 01 and 02 + 37 +
  // 03 + 01 + 01 have the same sum.
  EXPECT_EQ(Sent(), (Bytes{0x02, 0x38, 0x03, 0x01, 0x3E, 0x02, 0x37, 0x03, 0x01, 0x01, 0x3E, 0x02, 0x37, 0x00, 0x02,
                           0xE8, 0x03, 0x26}));
  EXPECT_EQ(lens->registers[3], 1);

  EXPECT_EQ(Write(LL_SAVE_FOCUS_VALUE, 0), 0);
  // Saving is a bit in a lens register: bit 0 of register 2 is set, and the command register then
  // reads idle again.
  EXPECT_EQ(lens->registers[2] & 1, 1);
  EXPECT_EQ(Word(LL_SAVE_FOCUS_VALUE), 0xFFFFFFFFu);

  // From here the lens accepts requests without answering. The read returns 0 instead of the
  // earlier 0x21, and the error count of exactly 1 shows that none of the transfers before had
  // failed.
  lens->silent = true;
  EXPECT_EQ(Read(LL_FIRMWARE_VERSION, &status), 0u);
  EXPECT_EQ(status, 0x8FFF);
  EXPECT_EQ(Word(LL_STATUS), LL_STATUS_NO_ANSWER);
  EXPECT_EQ(Word(LL_ERROR_COUNT), 1u);
}

TEST_F(SerialInterface, LiquidLensBadAnswers) {
  auto lens = std::make_shared<Scripted>(57600, 0);
  // Plain mode sends no lens requests of its own, so the scripted replies are left for the lens
  // functions called directly below.
  Enable(SI_MODE_PLAIN, lens);
  Write(SI_ENABLE, 0);
  // In plain mode the rate comes from this register, so it is set while the interface is disabled
  // and taken up by the next enable.
  Word(SI_BAUD_RATE) = 57600;
  Enable(SI_MODE_PLAIN, lens);
  // A good acknowledgement is 02 37 06 with the sum 3F, so 40 is a checksum error. A third byte of
  // 15 counts as a refusal only when 06 follows; with 07, or with a wrong first byte, the answer
  // is invalid.
  struct Case {
    Bytes answer;
    uint32_t status;
  } cases[] = {
      {{0x02, 0x37, 0x06, 0x3F}, 0},
      {{0x02, 0x37, 0x15, 0x06}, LL_STATUS_NAK},
      {{0x02, 0x37, 0x06, 0x40}, LL_STATUS_CRC},
      {{0x02, 0x37, 0x15, 0x07}, LL_STATUS_INVALID},
      {{0x03, 0x37, 0x06, 0x3F}, LL_STATUS_INVALID},
  };
  // Fixed-length requests: a 7-byte write.
  auto scripted = std::make_shared<Scripted>(57600, 7);
  // Replaces the device on the port. The write of 1000 is the seven-byte frame 02 37 00 02 E8 03
  // 26, so the reply comes only after its last byte.
  camera->SerialPort().Attach(scripted);
  uint32_t errors = 0;
  for (const Case& c : cases) {
    scripted->SetReplies({c.answer});
    const uint32_t r = InveniosLiquidLens_WriteRegister(0, 2, 1000);
    EXPECT_EQ(Word(LL_STATUS), c.status);
    // All failures share the result 0x8FFF; only LL_STATUS tells them apart. The error count grows
    // by one per failure and keeps its value on success.
    EXPECT_EQ(r, c.status ? 0x8FFFu : 0u);
    if (c.status) ++errors;
    EXPECT_EQ(Word(LL_ERROR_COUNT), errors);
  }
  // A length of 5 is refused with 0x8002 before anything is sent, which is why the count stays.
  EXPECT_EQ(InveniosLiquidLens_WriteRegister(0, 5, 1), 0x8002u);
  EXPECT_EQ(Word(LL_ERROR_COUNT), errors) << "a bad length is not a transfer";

  // Read requests are five bytes long, so a device with that framing takes over.
  auto reads = std::make_shared<Scripted>(57600, 5);
  camera->SerialPort().Attach(reads);
  // 02 + 38 + E8 + 03 = 0x125, so an answer ending in 25 is good and the same answer ending in 26
  // fails its checksum.
  reads->SetReplies({{0x02, 0x38, 0xE8, 0x03, 0x25}, {0x02, 0x38, 0xE8, 0x03, 0x26}});
  uint32_t value = 0;
  EXPECT_EQ(InveniosLiquidLens_ReadRegister(0, 2, &value), 0u);
  EXPECT_EQ(value, 1000u);
  EXPECT_EQ(InveniosLiquidLens_ReadRegister(0, 2, &value), 0x8FFFu);
  EXPECT_EQ(Word(LL_STATUS), LL_STATUS_CRC);
}

TEST_F(SerialInterface, StepperRequestsAndAnswers) {
  auto lens = std::make_shared<sim::pcie::StepperLens>();
  // Index 2 turns up in the register of motor 3, at OES_STATUS + 12: this array counts motors from
  // 0, whereas speed[2] further down belongs to motor 2.
  lens->status[2] = 'G';
  Enable(SI_MODE_STEPPER, lens);
  // The start-up has filled these from the lens. Each per-motor register block has four words,
  // with motor m at offset 4 * m and word 0 for all motors together.
  EXPECT_EQ(Word(OES_CURRENT_POSITION + 4), 100u);
  EXPECT_EQ(Word(OES_DESIRED_POSITION + 8), 200u);
  EXPECT_EQ(Word(OES_POSITION_MAX + 12), 3000u);
  EXPECT_EQ(Word(OES_SPEED_MANUAL + 8), 50u);
  EXPECT_EQ(Word(OES_SPEED_MAX + 4), 1000u);
  EXPECT_EQ(Word(OES_STATUS + 12), uint32_t('G'));

  int status = -1;
  EXPECT_EQ(Read(OES_FIRMWARE_VERSION, &status), 12u);
  EXPECT_EQ(Sent(), Text("*-25\r"));

  Word(OES_MOTOR_SELECTOR) = 1;
  EXPECT_EQ(Write(OES_DESIRED_POSITION + 4, 500), 0);
  // Spelled out, this is "*1 1 500\r": the absolute move, motor 1, position 500.
  EXPECT_EQ(Sent(), (Bytes{0x2A, 0x31, 0x20, 0x31, 0x20, 0x35, 0x30, 0x30, 0x0D}));
  EXPECT_EQ(Word(OES_CURRENT_POSITION + 4), 500u);

  Word(OES_MOTOR_SELECTOR) = 2;
  // Put in place without a service call, since speed and acceleration travel in one command. The
  // acceleration write then sends both, after "*15" has fetched the manual speed that the command
  // also needs.
  Word(OES_SPEED + 8) = 300;
  EXPECT_EQ(Write(OES_ACCELERATION + 8, 400), 0);
  EXPECT_EQ(Sent(), Text("*15\r*9 2 50.00 300.00 400.00\r"));
  EXPECT_EQ(lens->speed[2], 300.0);

  // The selector counts from 0 and the lens from 1, so 4 addresses set 5.
  Word(OES_POSITION_SET_SELECTOR) = 4;
  EXPECT_EQ(Write(OES_POSITION_SET_SAVE, 0), 0);
  EXPECT_EQ(Sent(), Text("*12 5\r"));
  // Moves the lens away from the saved 500 behind the manager's back, so that the load has
  // something to restore.
  lens->position[1] = 7;
  EXPECT_EQ(Write(OES_POSITION_SET_LOAD, 0), 0);
  EXPECT_EQ(Sent(), Text("*13 5\r"));
  EXPECT_EQ(Word(OES_CURRENT_POSITION + 4), 500u);
  // Loading a set updates the desired position as well as the current one, so the two agree
  // afterwards.
  EXPECT_EQ(Word(OES_DESIRED_POSITION + 4), 500u);

  // A 1 in this register stops all motors, a 0 sends them home with "*8 0".
  EXPECT_EQ(Write(OES_HOME_OR_STOP_ALL, 1), 0);
  EXPECT_EQ(Sent(), Text("*7 0\r"));
  EXPECT_EQ(Word(OES_HOME_OR_STOP_ALL), 0xFFFFFFFFu);

  EXPECT_EQ(Write(OES_AUTOSAVE_ENABLE, 1), 0);
  EXPECT_TRUE(lens->autosave);
  EXPECT_EQ(Write(OES_AUTOSAVE_ENABLE, 0), 0);
  // The command is a bare toggle with no argument. Each write needed one only, because the lens's
  // answer already named the wanted state.
  EXPECT_EQ(Sent(), Text("*14\r*14\r")) << "one toggle each";

  // A selector outside 0..3 indexes nothing and sends nothing.
  const uint32_t errors = Word(OES_ERROR_COUNT);
  // The selector is checked ahead of any request, for writes and reads alike, so the error count,
  // which stands for transfers, does not move.
  Word(OES_MOTOR_SELECTOR) = 7;
  EXPECT_EQ(Write(OES_DESIRED_POSITION + 4, 5), 0x8002);
  Read(OES_STATUS, &status);
  EXPECT_EQ(status, 0x8002);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Word(OES_ERROR_COUNT), errors);
}

// Mode 2 after the start-up against the simulated controller, then a scripted controller on the
// port. Each case scripts the answers, runs one step and checks what went out and what it left.
class Stepper : public SerialInterface {
 protected:
  // The last three values are the step's return value, OES_RECEIVE_STATUS and OES_ERROR_COUNT
  // after it. The check is optional and looks at registers the step should have changed or left
  // alone.
  struct Case {
    const char* name;
    std::vector<std::string> answers;  // one per request; "" for none
    std::function<uint32_t()> step;
    std::string sent;
    uint32_t result, receiveStatus, errors;
    std::function<void()> check = nullptr;
  };

  void SetUp() override {
    SerialInterface::SetUp();
    Enable(SI_MODE_STEPPER, std::make_shared<sim::pcie::StepperLens>());
    // Swapped in only after the enable: the simulated lens has answered the start-up requests, so
    // none of them consumes a scripted answer.
    camera->SerialPort().Attach(peer);
  }
  // Runs the cases in order on one set of registers. Only the replies, the error count and the
  // sent bytes are reset in between, so a selector or position left by one case is seen by the
  // next, and several cases rely on that.
  void Run(const std::vector<Case>& cases) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.name);
      std::vector<Bytes> answers;
      // An empty string becomes an empty reply: it uses up its turn and leaves the request
      // unanswered.
      for (const std::string& a : c.answers) answers.push_back(Text(a));
      peer->SetReplies(answers);
      Word(OES_ERROR_COUNT) = 0;
      Sent();
      EXPECT_EQ(c.step(), c.result);
      const Bytes sent = Sent();
      EXPECT_EQ(std::string(sent.begin(), sent.end()), c.sent);
      EXPECT_EQ(Word(OES_RECEIVE_STATUS), c.receiveStatus);
      EXPECT_EQ(Word(OES_ERROR_COUNT), c.errors);
      if (c.check) c.check();
    }
  }
  // The register service's result of a write or a read.
  uint32_t Wrote(uint32_t address, uint32_t value) { return static_cast<uint32_t>(Write(address, value)); }
  uint32_t ReadStatus(uint32_t address) {
    int status = -1;
    Read(address, &status);
    return static_cast<uint32_t>(status);
  }
  // Motor 0 is the word for all motors, 1 to 3 are the single ones.
  uint32_t& Motor(uint32_t address, uint32_t motor) { return Word(address + 4 * motor); }
  // Selects the motor without a request.
  void Select(uint32_t motor) { Word(OES_MOTOR_SELECTOR) = motor; }

  static constexpr uint32_t kInvalid = 0x8002;
  // Framed by the carriage return, as stepper requests end in one.
  std::shared_ptr<Scripted> peer = std::make_shared<Scripted>(115200, 0);
};

// Three values per motor in turn: manual speed, speed, acceleration.
constexpr const char* kParameters = "*50.00 100.00 100.00 50.00 100.00 100.00 50.00 100.00 100.00\r";

TEST_F(Stepper, EdgeCases) {
  // The second move has no Select of its own and uses motor 1 from the case before. Its answer of
  // 480 differs from the 500 sent, which makes the manager ask for the position with "*3 1".
  Run({
      {"firmware 2A 31 32 0D", {"*12\r"}, [&] { return ReadStatus(OES_FIRMWARE_VERSION); }, "*-25\r", 0, 0, 0,
       [&] { EXPECT_EQ(Word(OES_FIRMWARE_VERSION), 12u); }},
      {"status of motor 2", {"*2 G\r"}, [&] { Select(2); return ReadStatus(OES_STATUS + 8); }, "*4 2\r", 0, 0, 0,
       [&] { EXPECT_EQ(Motor(OES_STATUS, 2), 0x47u); }},
      {"move answered with the position sent", {"*1 500\r"},
       [&] { Select(1); return Wrote(OES_DESIRED_POSITION + 4, 500); }, "\x2A\x31\x20\x31\x20\x35\x30\x30\x0D", 0, 0, 0,
       [&] { EXPECT_EQ(Motor(OES_CURRENT_POSITION, 1), 500u); }},
      {"move answered with another position re-reads", {"*1 480\r", "*1 480 1000\r"},
       [&] { return Wrote(OES_DESIRED_POSITION + 4, 500); }, "*1 1 500\r*3 1\r", 0, 0, 0,
       [&] { EXPECT_EQ(Motor(OES_CURRENT_POSITION, 1), 480u); }},
      {"speed and acceleration with manual speed 50", {kParameters, "*50.00 300.00 400.00\r"},
       [&] {
         Select(2);
         // The parameters answer names 100.00 for motor 2's speed and acceleration, but the
         // command must carry the 300 and 400 of the registers; only the manual speed 50 is taken
         // from the answer.
         Motor(OES_SPEED, 2) = 300;
         return Wrote(OES_ACCELERATION + 8, 400);
       },
       "*15\r*9 2 50.00 300.00 400.00\r", 0, 0, 0,
       [&] {
         EXPECT_EQ(Motor(OES_SPEED_MANUAL, 2), 50u);
         EXPECT_EQ(Motor(OES_SPEED, 2), 300u);
         EXPECT_EQ(Motor(OES_ACCELERATION, 2), 400u);
       }},
      {"position set 5 answered with set 6", {"*6 1.00 2.00 3.00\r"},
       [&] {
         Word(OES_POSITION_SET_SELECTOR) = 4;
         // A marker that no answer contains: if set 6's positions were stored in spite of the
         // mismatch, it would be overwritten.
         Motor(OES_DESIRED_POSITION, 1) = 77;
         return Wrote(OES_POSITION_SET_LOAD, 0);
       },
       "*13 5\r", kInvalid, OES_RECEIVE_MISMATCH, 1,
       [&] {
         EXPECT_EQ(Motor(OES_DESIRED_POSITION, 1), 77u) << "nothing of the answer stored";
         EXPECT_EQ(Word(OES_POSITION_SET_LOAD), 0xFFFFFFFFu);
       }},
      {"autosave disable answered disable", {"*autosave disable\r"}, [&] { return Wrote(OES_AUTOSAVE_ENABLE, 0); },
       "*14\r", 0, 0, 0},
      {"autosave enable answered disable toggles once more", {"*autosave disable\r", "*autosave enable\r"},
       [&] { return Wrote(OES_AUTOSAVE_ENABLE, 1); }, "*14\r*14\r", 0, 0, 0},
      {"stop all answered 2A 53 0D", {"*S\r"}, [&] { return Wrote(OES_HOME_OR_STOP_ALL, 1); }, "*7 0\r", 0, 0, 0,
       [&] { EXPECT_EQ(Word(OES_HOME_OR_STOP_ALL), 0xFFFFFFFFu); }},
  });
}

// Integer fields: an optional "-" and digits, 1 to 6 characters, then a space or CR; fields one
// separator apart. Read as motor 1's position and maximum through the register map.
TEST_F(Stepper, IntegerFields) {
  // The sign counts among the six characters, so -12345 passes and -123456 does not. One space
  // after the last field is allowed. The answer must also begin with the star, the requested motor
  // and a space, which "*15 0" lacks.
  struct Field {
    const char* answer;
    bool good;
    int32_t position, maximum;
  } fields[] = {
      {"*1 500 1000\r", true, 500, 1000},
      {"*1 -12345 0\r", true, -12345, 0},
      {"*1 123456 999999\r", true, 123456, 999999},
      {"*1 7 -1 \r", true, 7, -1},
      {"*1 1234567 0\r", false, 0, 0},
      {"*1 -123456 0\r", false, 0, 0},
      {"*1 - 0\r", false, 0, 0},
      {"*1 12.5 0\r", false, 0, 0},
      {"*1 12x 0\r", false, 0, 0},
      {"*1 +5 0\r", false, 0, 0},
      {"*1 5  0\r", false, 0, 0},
      {"*1 5,0\r", false, 0, 0},
      {"*1 5\r", false, 0, 0},
      {"*1 5 0", false, 0, 0},
      {"*1 5\r0\r", false, 0, 0},
      {"*2 5 0\r", false, 0, 0},
      {"*15 0\r", false, 0, 0},
      {"1 5 0\r", false, 0, 0},
  };
  std::vector<Case> cases;
  for (const Field& f : fields) {
    // The answer doubles as the case name, so a failure shows the text that caused it. The field
    // is copied into the check, which runs only after this loop has ended.
    cases.push_back({f.answer, {f.answer},
                     [&] {
                       Select(1);
                       // Two different markers show whether a refused answer changed anything. In
                       // "*1 5\r" the position is readable, yet 77 must remain because the maximum
                       // is missing: both are stored or neither.
                       Motor(OES_CURRENT_POSITION, 1) = 77;
                       Motor(OES_POSITION_MAX, 1) = 88;
                       return ReadStatus(OES_CURRENT_POSITION + 4);
                     },
                     "*3 1\r", f.good ? 0 : kInvalid, f.good ? 0 : OES_RECEIVE_INVALID, f.good ? 0u : 1u, [&, f] {
                       // Registers are unsigned words, so an accepted -1 is compared as
                       // 0xFFFFFFFF.
                       EXPECT_EQ(Motor(OES_CURRENT_POSITION, 1), static_cast<uint32_t>(f.good ? f.position : 77));
                       EXPECT_EQ(Motor(OES_POSITION_MAX, 1), static_cast<uint32_t>(f.good ? f.maximum : 88));
                     }});
  }
  Run(cases);
}

// Decimal fields: an integer part, then a space, CR or "."; after "." 1 to 6 digits then a space or
// CR, any other form leaving the integer part alone, which the walk to the next field then meets.
// Read as the three speed maxima (truncated).
TEST_F(Stepper, DecimalFields) {
  // Seven decimals spoil only the fraction: "3.1234567" as the last field still gives 3, while
  // "1.1234567" as the first fails because the next field is looked for at the ".". Truncation is
  // toward zero, so -2.75 gives -2 and -0.5 gives 0.
  struct Field {
    const char* answer;
    bool good;
    int32_t v[3];
  } fields[] = {
      {"*100.00 200.5 300\r", true, {100, 200, 300}},
      {"*1.123456 -2.75 -0.5\r", true, {1, -2, 0}},
      {"*123456.999999 -12345.5 0\r", true, {123456, -12345, 0}},
      {"*1 2 3.\r", true, {1, 2, 3}},
      {"*1 2 3.1234567\r", true, {1, 2, 3}},
      {"*1 2 3.x\r", true, {1, 2, 3}},
      {"*1.1234567 2 3\r", false, {}},
      {"*1. 2 3\r", false, {}},
      {"*1..5 2 3\r", false, {}},
      {"*.5 2 3\r", false, {}},
      {"*1234567 2 3\r", false, {}},
      {"*1234567.0 2 3\r", false, {}},
      {"*1 2 3x\r", false, {}},
      {"*1,2,3\r", false, {}},
      {"*1 2\r", false, {}},
      {"1 2 3\r", false, {}},
  };
  std::vector<Case> cases;
  for (const Field& f : fields) {
    cases.push_back({f.answer, {f.answer},
                     [&] {
                       // None of the good answers holds a 9, so finding it afterwards means that
                       // nothing was stored.
                       for (uint32_t m = 1; m <= 3; ++m) Motor(OES_SPEED_MAX, m) = 9;
                       return OEStepper_GetMaxMotorSpeedOrAcceleration(true);
                     },
                     "*-20\r", f.good ? 0 : kInvalid, f.good ? 0 : OES_RECEIVE_INVALID, f.good ? 0u : 1u, [&, f] {
                       for (uint32_t m = 1; m <= 3; ++m)
                         EXPECT_EQ(Motor(OES_SPEED_MAX, m), static_cast<uint32_t>(f.good ? f.v[m - 1] : 9)) << m;
                     }});
  }
  Run(cases);
}

// The exact answer of each request, the all-motors forms and the numbers sent.
TEST_F(Stepper, AnswerFormsAndNumbersSent) {
  // Expects one letter per motor. Going through uint8_t keeps a character above 0x7F from being
  // sign-extended, and a zero character stands for a status that was not written.
  auto statuses = [&](const char* s) {
    return [&, s] {
      for (uint32_t m = 1; m <= 3; ++m) EXPECT_EQ(Motor(OES_STATUS, m), uint32_t(uint8_t(s[m - 1]))) << m;
    };
  };
  // Clears the three words first, so that a status left by an earlier case cannot pass for a fresh
  // one.
  auto status0 = [&] {
    for (uint32_t m = 1; m <= 3; ++m) Motor(OES_STATUS, m) = 0;
    return OEStepper_GetStatus(0);
  };
  // Sends manual speed 50, speed 300 and acceleration 100. The echo is compared after rounding to
  // two places, so 99.995 counts as 100.00 while 100.01 does not.
  auto setManual = [&] {
    Select(1);
    Motor(OES_ACCELERATION, 1) = 100;
    return Wrote(OES_SPEED + 4, 300);
  };
  // Receive status 4 goes with no answer, 8 with a malformed one and 2 with another set's number,
  // all under the result 0x8002. In the status of all motors the letters stand at offsets 1, 4 and
  // 10, so a ten-character answer ends before motor 3's.
  Run({
      {"status: one space too many", {"*2 G \r"}, [] { return OEStepper_GetStatus(2); }, "*4 2\r", kInvalid, 8, 1},
      {"status: another motor", {"*1 G\r"}, [] { return OEStepper_GetStatus(2); }, "*4 2\r", kInvalid, 8, 1},
      {"status: no space", {"*2G\r"}, [] { return OEStepper_GetStatus(2); }, "*4 2\r", kInvalid, 8, 1},
      {"status: nothing", {""}, [] { return OEStepper_GetStatus(2); }, "*4 2\r", kInvalid, 4, 1},
      {"status of all motors", {"*A  B     C\r"}, status0, "*4 0\r", 0, 0, 0, statuses("ABC")},
      {"status of all: 10 characters leave motor 3", {"*A  B    \r"}, status0, "*4 0\r", 0, 0, 0,
       statuses("AB\0")},
      {"status of all: 6 characters", {"*A  B\r"}, status0, "*4 0\r", kInvalid, 8, 1, statuses("\0\0\0")},
      {"positions of all motors", {"*1 2 3 10 20 30\r"}, [] { return OEStepper_GetCurrentPosition(0); }, "*3 0\r", 0,
       0, 0,
       [&] {
         // Six integers: first the three positions, then the three maxima, which is why motor 2
         // gets 2 and 20.
         for (uint32_t m = 1; m <= 3; ++m) {
           EXPECT_EQ(Motor(OES_CURRENT_POSITION, m), m);
           EXPECT_EQ(Motor(OES_POSITION_MAX, m), 10 * m);
         }
       }},
      {"positions of all: 9 characters", {"*1 2 3 4\r"}, [] { return OEStepper_GetCurrentPosition(0); }, "*3 0\r",
       kInvalid, 8, 1},
      {"positions of all: five integers", {"*1 2 3 4 5\r"}, [] { return OEStepper_GetCurrentPosition(0); },
       "*3 0\r", kInvalid, 8, 1},
      {"firmware: three characters", {"*1\r"}, [&] { return ReadStatus(OES_FIRMWARE_VERSION); }, "*-25\r", kInvalid,
       8, 1, [&] { EXPECT_EQ(Word(OES_FIRMWARE_VERSION), 0u); }},
      {"firmware: five characters", {"*123\r"}, [] { return OEStepper_GetFirmwareVersion(); }, "*-25\r", kInvalid, 8,
       1},
      {"firmware: no star", {"#12\r"}, [] { return OEStepper_GetFirmwareVersion(); }, "*-25\r", kInvalid, 8, 1},
      {"home motor 3", {"*3 H\r"}, [] { return OEStepper_MoveToHome(3); }, "*8 3\r", 0, 0, 0},
      {"home motor 3 answered stop", {"*3 S\r"}, [] { return OEStepper_MoveToHome(3); }, "*8 3\r", kInvalid, 8, 1},
      {"home all", {"*H\r"}, [&] { return Wrote(OES_HOME_OR_STOP_ALL, 0); }, "*8 0\r", 0, 0, 0},
      {"home all answered per motor", {"*0 H\r"}, [] { return OEStepper_MoveToHome(0); }, "*8 0\r", kInvalid, 8, 1},
      {"stop motor 1", {"*1 S\r"}, [] { return OEStepper_StopMotor(1); }, "*7 1\r", 0, 0, 0},
      {"stop all answered with more", {"*S\r\r"}, [] { return OEStepper_StopMotor(0); }, "*7 0\r", 0, 0, 0},
      {"stop all answered S only", {"S\r"}, [] { return OEStepper_StopMotor(0); }, "*7 0\r", kInvalid, 8, 1},
      {"move of all motors is not confirmed", {"*0 500\r"},
       [&] { Select(0); return Wrote(OES_DESIRED_POSITION, 500); }, "*1 0 500\r", kInvalid, 8, 1},
      {"move of all motors unanswered", {""}, [&] { return Wrote(OES_DESIRED_POSITION, 500); }, "*1 0 500\r",
       kInvalid, 4, 1},
      {"position of 8 digits goes nowhere", {}, [&] { Select(1); return Wrote(OES_DESIRED_POSITION + 4, 10000000); },
       "", kInvalid, 8, 1},
      {"position below 0 goes nowhere", {}, [&] { return Wrote(OES_DESIRED_POSITION + 4, 0xFFFFFFFFu); }, "",
       kInvalid, 8, 1},
      {"position of 7 digits goes out; its echo is no integer field", {"*1 9999999\r"},
       [&] { return Wrote(OES_DESIRED_POSITION + 4, 9999999); }, "*1 1 9999999\r", kInvalid, 8, 1},
      {"save set 7", {"*7\r"}, [] { return OEStepper_PositionSetSave(7); }, "*12 7\r", 0, 0, 0},
      {"save set 7 answered 8", {"*8\r"}, [] { return OEStepper_PositionSetSave(7); }, "*12 7\r", kInvalid, 2, 1},
      {"save set 7 answered badly", {"*7x\r"}, [] { return OEStepper_PositionSetSave(7); }, "*12 7\r", kInvalid, 8,
       1},
      {"load set 100", {"*100 10.00 20.5 -30\r"},
       [&] { Word(OES_POSITION_SET_SELECTOR) = 99; return Wrote(OES_POSITION_SET_LOAD, 0); }, "*13 100\r", 0, 0, 0,
       [&] {
         for (uint32_t m = 1; m <= 3; ++m) {
           // The decimals are cut off, so 20.5 is stored as 20, and -30 is kept as its two's
           // complement word.
           const uint32_t want[] = {10, 20, static_cast<uint32_t>(-30)};
           EXPECT_EQ(Motor(OES_CURRENT_POSITION, m), want[m - 1]);
           EXPECT_EQ(Motor(OES_DESIRED_POSITION, m), want[m - 1]);
         }
       }},
      {"load without positions", {"*100\r"}, [&] { return Wrote(OES_POSITION_SET_LOAD, 0); }, "*13 100\r", kInvalid,
       8, 1},
      {"parameters", {"*1.5 2 3 4 5 6 7 8 9.99\r"}, [] { return OEStepper_GetCurrentParameters(); }, "*15\r", 0, 0, 0,
       [&] {
         // Values 1, 5 and 9 of the answer, one from each motor's group of three, with 1.5 and
         // 9.99 truncated. The next case sends eight values and expects this 1 to be still there.
         EXPECT_EQ(Motor(OES_SPEED_MANUAL, 1), 1u);
         EXPECT_EQ(Motor(OES_SPEED, 2), 5u);
         EXPECT_EQ(Motor(OES_ACCELERATION, 3), 9u);
       }},
      {"parameters: eight values", {"*1 2 3 4 5 6 7 8\r"}, [] { return OEStepper_GetCurrentParameters(); }, "*15\r",
       kInvalid, 8, 1, [&] { EXPECT_EQ(Motor(OES_SPEED_MANUAL, 1), 1u) << "nothing stored"; }},
      {"speed echoed within the two places", {kParameters, "*50.004 300.000001 99.995\r"}, setManual,
       "*15\r*9 1 50.00 300.00 100.00\r", 0, 0, 0},
      {"speed echoed with another acceleration", {kParameters, "*50.00 300.00 100.01\r"}, setManual,
       "*15\r*9 1 50.00 300.00 100.00\r", kInvalid, 8, 1},
      {"speed with unreadable parameters is stored and not sent", {"*1 2 3\r"},
       [&] { Motor(OES_SPEED, 1) = 250; return Wrote(OES_SPEED + 4, 250); }, "*15\r", kInvalid, 8, 1,
       [&] { EXPECT_EQ(Motor(OES_SPEED, 1), 250u); }},
      {"speed of all motors sends no manual speed", {kParameters},
       [&] { Select(0); return Wrote(OES_SPEED, 700); }, "*15\r", kInvalid, 8, 1,
       [&] { EXPECT_EQ(Motor(OES_SPEED, 0), 700u); }},
      {"speed below 0, rounding", {kParameters, "*0.00 -1.50 4.00\r"},
       [] { return OEStepper_SetMotorSpeedAndAcceleration(3, -1.5, 3.996); }, "*15\r*9 3 50.00 -1.50 4.00\r",
       kInvalid, 8, 1},
      {"rounding by adding 0.005", {"*0 0 0 0 0 0 0 0 0\r", "*0.00 2.99 4.00\r"},
       [] { return OEStepper_SetMotorSpeedAndAcceleration(1, 2.994, 3.996); }, "*15\r*9 1 0.00 2.99 4.00\r", 0, 0,
       0},
      {"speed from the register below 0", {"*0 0 0 0 0 0 0 0 0\r", "*0.00 -1.00 1234567.00\r"},
       [&] {
         Select(1);
         // The register is taken as signed, so all ones goes out as -1.00. The echo repeats the
         // numbers sent but is refused: 1234567 has more digits than a decimal field may have, as
         // DecimalFields shows.
         Motor(OES_SPEED, 1) = 0xFFFFFFFFu;
         return Wrote(OES_ACCELERATION + 4, 1234567);
       },
       "*15\r*9 1 0.00 -1.00 1234567.00\r", kInvalid, 8, 1},
  });
}

// Relative moves add the answer to the position, re-reading it when the sum leaves 0..maximum or
// the answer differs from the steps sent.
TEST_F(Stepper, MoveReReads) {
  // Starts each relative move at 100 with a maximum of 1000, whatever the case before left. The
  // last argument chooses the command: false sends "*2" with steps, true sends "*1" with a
  // position.
  auto from100 = [&](int32_t steps) {
    return [&, steps] {
      Motor(OES_CURRENT_POSITION, 1) = 100;
      Motor(OES_POSITION_MAX, 1) = 1000;
      return OEStepper_MoveMotorStepsOrPosition(1, steps, false);
    };
  };
  auto position = [&](uint32_t p) { return [&, p] { EXPECT_EQ(Motor(OES_CURRENT_POSITION, 1), p); }; };
  // 100 + 50 gives 150 without a second request. 100 - 200 and 100 + 950 leave the range and are
  // re-read. When the re-read goes unanswered, the sum 100 + 40 = 140 stays although the result is
  // an error, and the last case finds it unchanged.
  Run({
      {"steps within the range", {"*1 50\r"}, from100(50), "*2 1 50\r", 0, 0, 0, position(150)},
      {"steps below 0", {"*1 -200\r", "*1 0 1000\r"}, from100(-200), "*2 1 -200\r*3 1\r", 0, 0, 0, position(0)},
      {"steps past the maximum", {"*1 950\r", "*1 1000 1000\r"}, from100(950), "*2 1 950\r*3 1\r", 0, 0, 0,
       position(1000)},
      {"fewer steps taken", {"*1 40\r", "*1 141 1000\r"}, from100(50), "*2 1 50\r*3 1\r", 0, 0, 0, position(141)},
      {"re-read unanswered", {"*1 40\r", ""}, from100(50), "*2 1 50\r*3 1\r", kInvalid, 4, 1, position(140)},
      {"absolute answered badly", {"*1 50x\r"}, [] { return OEStepper_MoveMotorStepsOrPosition(1, 50, true); },
       "*1 1 50\r", kInvalid, 8, 1, position(140)},
  });
}

// At most two toggles; a mismatch (2) is not counted by the function, the register service counts
// it after its own second call.
TEST_F(Stepper, Autosave) {
  // Calls the function directly, without the register service and its second call. The flag is
  // captured by value because the step runs after this lambda has returned.
  auto set = [](bool enable) { return [enable] { return OEStepper_SetAutoSavePosition(enable); }; };
  // The two directions differ: a disable answered "enable" toggles again, an enable answered
  // "disable" ends at once. Through the register, with its second call, that makes two toggles for
  // the failed enable and 2 x 2 = 4 for the failed disable.
  Run({
      {"disable answered enable toggles again", {"*autosave enable\r", "*autosave disable\r"}, set(false),
       "*14\r*14\r", 0, 0, 0},
      {"disable answered enable twice", {"*autosave enable\r", "*autosave enable\r"}, set(false), "*14\r*14\r",
       kInvalid, 2, 0},
      {"enable answered disable ends", {"*autosave disable\r"}, set(true), "*14\r", kInvalid, 2, 0},
      {"no answer, then enable", {"", "*autosave enable\r"}, set(true), "*14\r*14\r", 0, 0, 0},
      {"other texts twice", {"*autosave enable \r", "*autosave enabled\r"}, set(true), "*14\r*14\r", kInvalid, 8, 1},
      {"no answer twice", {"", ""}, set(false), "*14\r*14\r", kInvalid, 4, 1},
      {"register: enable answered disable twice", {"*autosave disable\r", "*autosave disable\r"},
       [&] { return Wrote(OES_AUTOSAVE_ENABLE, 1); }, "*14\r*14\r", kInvalid, 2, 1},
      {"register: disable answered enable four times", std::vector<std::string>(4, "*autosave enable\r"),
       [&] { return Wrote(OES_AUTOSAVE_ENABLE, 0); }, "*14\r*14\r*14\r*14\r", kInvalid, 2, 1},
  });
}

// Tries are 1 ms sleeps: a stop waits seconds for the rest of its answer, a status read does not.
TEST_F(Stepper, TriesBoundTheWait) {
  // Wraps a step so that the scripted start "*1 " comes at once and the rest later. The step is
  // copied, since the argument is a temporary that is gone when Run calls the wrapper.
  auto late = [&](const char* rest, const std::function<uint32_t()>& step) {
    return [&, rest, step] {
      // Started before the step, which blocks this thread while it waits for the answer. The
      // characters go straight into the port, past the scripted device.
      std::thread rest_of_answer([&, rest] {
        std::this_thread::sleep_for(std::chrono::milliseconds(600));
        for (const char* c = rest; *c; ++c) camera->SerialPort().InjectReceiveWord(uint8_t(*c));
      });
      const uint32_t r = step();
      // Joined before returning, so that the status case's late characters have been injected
      // before the test moves on, and because destroying a running std::thread would end the
      // program.
      rest_of_answer.join();
      return r;
    };
  };
  // The same 600 ms delay lets the stop succeed and makes the status read give up. The latter
  // reports 8 and not 4, since "*1 " did arrive and is merely incomplete.
  Run({
      {"stop", {"*1 "}, late("S\r", [] { return OEStepper_StopMotor(1); }), "*7 1\r", 0, 0, 0},
      {"status", {"*1 "}, late("G\r", [] { return OEStepper_GetStatus(1); }), "*4 1\r", kInvalid, 8, 1},
  });
}

// One write or read covering several lens registers runs their steps in the service's order,
// against the simulated controller.
TEST_F(SerialInterface, StepperRegisterServiceOrder) {
  auto lens = std::make_shared<sim::pcie::StepperLens>();
  // Begins enabled, so that writing 0 below takes exactly one "*14".
  lens->autosave = true;
  Enable(SI_MODE_STEPPER, lens);
  // Status, positions and parameters come first, then the two lists of maxima; "*4 0" and "*3 0"
  // ask for all motors at once.
  EXPECT_EQ(lens->requests, (std::vector<std::string>{"*4 0", "*3 0", "*15", "*-20", "*-21"})) << "start-up";
  lens->requests.clear();

  // These words are only stored; nothing is sent until the single service call below covers them
  // all.
  Word(OES_AUTOSAVE_ENABLE) = 0;
  Word(OES_MOTOR_SELECTOR) = 1;
  Word(OES_DESIRED_POSITION + 4) = 600;
  Word(OES_SPEED + 4) = 300;
  Word(OES_ACCELERATION + 4) = 400;
  Word(OES_POSITION_SET_SELECTOR) = 4;
  Word(OES_POSITION_SET_LOAD) = 0;
  Word(OES_POSITION_SET_SAVE) = 0;
  Word(OES_HOME_OR_STOP_ALL) = 1;
  // The length runs from the first register to the end of the last one, hence the + 4.
  EXPECT_EQ(SerialInterfaceSetConfig(1, OES_AUTOSAVE_ENABLE, OES_HOME_OR_STOP_ALL + 4 - OES_AUTOSAVE_ENABLE), 0);
  const std::string speed = "*9 1 50.00 300.00 400.00";
  // Speed and acceleration each run their own "*15" and "*9", and both commands carry 300 and 400
  // because both words were stored beforehand. The stop precedes the move, the load precedes the
  // save, and motor 1's position and status are re-read last.
  EXPECT_EQ(lens->requests, (std::vector<std::string>{"*14", "*7 0", "*1 1 600", "*15", speed, "*15", speed, "*13 5",
                                                      "*12 5", "*3 1", "*4 1"}));
  EXPECT_FALSE(lens->autosave);
  EXPECT_EQ(Word(OES_POSITION_SET_LOAD), 0xFFFFFFFFu);
  EXPECT_EQ(Word(OES_POSITION_SET_SAVE), 0xFFFFFFFFu);
  EXPECT_EQ(Word(OES_HOME_OR_STOP_ALL), 0xFFFFFFFFu);

  lens->requests.clear();
  // The range takes in the words of every motor up to the current positions, but with selector 1
  // only motor 1 is asked, once for each kind of value.
  EXPECT_EQ(SerialInterfaceSetConfig(2, OES_FIRMWARE_VERSION, OES_CURRENT_POSITION + 16 - OES_FIRMWARE_VERSION), 0);
  EXPECT_EQ(lens->requests, (std::vector<std::string>{"*-25", "*4 1", "*3 1"}));
}

}  // namespace
