// The UART, the serial interface manager and the two lens protocols through the host port, pcikmd
// and the simulated camera's UART with a lens on it.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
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
  Scripted(uint32_t baud, size_t requestBytes) : m_baud(baud), m_requestBytes(requestBytes) {}
  uint32_t BaudRate() const override { return m_baud; }
  Bytes Receive(uint8_t byte) override {
    std::lock_guard<std::mutex> guard(m_lock);
    m_request.push_back(byte);
    if (m_requestBytes ? m_request.size() < m_requestBytes : byte != '\r') return {};
    m_requests.push_back(m_request);
    m_request.clear();
    if (m_replies.empty()) return {};
    Bytes r = m_replies.front();
    m_replies.erase(m_replies.begin());
    return r;
  }
  void SetReplies(std::vector<Bytes> replies) {
    std::lock_guard<std::mutex> guard(m_lock);
    m_replies = std::move(replies);
  }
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

class SerialInterface : public fpgatest::FpgaFixture {
 protected:
  void SetUp() override {
    FpgaFixture::SetUp();
    ASSERT_EQ(SerialInterfaceManagerInitialize(readOnly.data(), commonRw.data(), zoW.data(), nullptr), 0);
  }
  void TearDown() override {
    SerialInterfaceManagerShutdown();
    FpgaFixture::TearDown();
  }
  uint32_t& Word(uint32_t address) {
    if (address >= 0x10B0000) return *reinterpret_cast<uint32_t*>(&zoW[address - 0x10B0000]);
    if (address >= 0x1070000) return *reinterpret_cast<uint32_t*>(&commonRw[address - 0x1070000]);
    return *reinterpret_cast<uint32_t*>(&readOnly[address - 0x1000000]);
  }
  int Write(uint32_t address, uint32_t value) {
    Word(address) = value;
    return SerialInterfaceSetConfig(1, address, 4);
  }
  uint32_t Read(uint32_t address, int* status = nullptr) {
    const int s = SerialInterfaceSetConfig(2, address, 4);
    if (status) *status = s;
    return Word(address);
  }
  void Enable(uint32_t mode, std::shared_ptr<sim::pcie::SerialDevice> device) {
    camera->SerialPort().Attach(std::move(device));
    Word(SI_MODE) = mode;
    ASSERT_EQ(Write(SI_ENABLE, 1), 0);
    camera->SerialPort().ClearSent();
  }
  // Waits for the receive thread to hand n bytes to the manager.
  bool Buffered(uint32_t n) { return SerialInterfaceWaitForData(n, 500) == 1; }
  uint8_t* Buffer() { return &commonRw[SI_BUFFER - 0x1070000]; }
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
  for (auto [baud, divisor] : {std::pair{4800, 26040u}, {57600, 2169u}, {115200, 1084u}}) {
    EXPECT_EQ(UartConfig(uart, baud, 8, 1), 0);
    EXPECT_EQ(camera->SerialPort().Divisor(), divisor) << baud;
  }
  EXPECT_EQ(UartConfig(uart, 1200, 8, 1), -1);
  EXPECT_EQ(camera->SerialPort().Divisor(), 1084u);
  EXPECT_EQ(UartConfig(nullptr, 9600, 8, 1), -1);

  Bytes forty(40);
  for (size_t i = 0; i < forty.size(); ++i) forty[i] = static_cast<uint8_t>(i);
  int32_t sent = 0;
  camera->Registers().ClearLog();
  ASSERT_EQ(UartTransmit(uart, forty.data(), 40, &sent), 0);
  EXPECT_EQ(sent, 40);
  EXPECT_EQ(camera->SerialPort().Sent(), forty);
  EXPECT_TRUE(camera->SerialPort().Faults().empty()) << "written into a full FIFO";
  // 16, then the rest as the FIFO drains.
  std::vector<int> bursts;
  for (auto& [offset, value] : camera->Registers().WriteLog()) {
    if (offset != 0xC0004) continue;
    if (value % 16 == 0) bursts.push_back(0);
    ++bursts.back();
  }
  EXPECT_EQ(bursts, (std::vector<int>{16, 16, 8}));
  EXPECT_EQ(UartTransmit(uart, forty.data(), 0, &sent), -1);
  EXPECT_EQ(UartDeInit(&uart), 0);
  EXPECT_EQ(uart, nullptr);
}

// With two cameras on the bus the UART opens the driver of the one the core is bound to.
TEST_F(SerialInterface, UartOpensTheBoundCameraByItsInstance) {
  auto second = std::make_shared<sim::pcie::Camera>();
  fpgatest::k::RegisterPciDevice("pcikmd", second);
  const std::string instance = fpgatest::k::PciDeviceInstanceId("pcikmd", second.get());
  ASSERT_FALSE(instance.empty());
  fpgauio_cleanup();
  const uint32_t index = g_devIndex;
  g_devIndex = 1;
  zo_strncpy_s(g_devInstanceID, instance.c_str(), sizeof(g_devInstanceID));
  UartContext* uart = nullptr;
  ASSERT_EQ(UartInit(nullptr, &uart, nullptr), 0);
  const Bytes hello = Text("hello");
  int32_t sent = 0;
  ASSERT_EQ(UartTransmit(uart, hello.data(), static_cast<int>(hello.size()), &sent), 0);
  EXPECT_EQ(second->SerialPort().Sent(), hello);
  EXPECT_TRUE(camera->SerialPort().Sent().empty());
  EXPECT_EQ(UartDeInit(&uart), 0);
  fpgauio_cleanup();
  g_devIndex = index;
  g_devInstanceID[0] = '\0';
  fpgatest::k::UnregisterPciDevice("pcikmd", second.get());
}

TEST_F(SerialInterface, ReadAndWriteCommands) {
  auto echo = std::make_shared<Scripted>(115200, 1);
  Enable(SI_MODE_PLAIN, echo);

  Word(SI_BYTES_TO_WRITE) = 33;
  EXPECT_EQ(Write(SI_WRITE, 0), 0x8002);
  EXPECT_EQ(Word(SI_WRITE), 0xFFFFFFFFu);
  EXPECT_TRUE(Sent().empty());

  memcpy(Buffer(), "AB", 3);
  Word(SI_BYTES_TO_WRITE) = 0;
  EXPECT_EQ(Write(SI_WRITE, 0), 0);
  EXPECT_EQ(Sent(), Text("AB"));

  echo->SetReplies({Text("WXYZ")});
  Word(SI_BYTES_TO_WRITE) = 1;
  ASSERT_EQ(Write(SI_WRITE, 0), 0);
  ASSERT_TRUE(Buffered(4));
  EXPECT_EQ(Read(SI_BYTES_AVAILABLE), 4u);
  memset(Buffer(), 0xEE, 32);
  Word(SI_BYTES_TO_READ) = 10;
  EXPECT_EQ(Write(SI_READ, 0), 0);
  EXPECT_EQ(Word(SI_BYTES_TO_READ), 4u);
  EXPECT_EQ(Bytes(Buffer(), Buffer() + 32), [] { Bytes b(32); memcpy(b.data(), "WXYZ", 4); return b; }());
  EXPECT_EQ(Word(SI_READ), 0xFFFFFFFFu);
  EXPECT_EQ(Read(SI_BYTES_AVAILABLE), 0u);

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
  EXPECT_EQ(Write(SI_READ, 0), 0x8FFF) << "a pending receive error";
  EXPECT_EQ(Word(SI_BYTES_TO_READ), 1u);
  EXPECT_EQ(Buffer()[0], 'y');
  EXPECT_EQ(Read(SI_RECEIVE_STATUS), 0x4u) << "the read that clears still shows the bits";
  EXPECT_EQ(Read(SI_RECEIVE_STATUS), 0u);
}

TEST_F(SerialInterface, ModesSetTheirBaudRate) {
  Word(SI_BAUD_RATE) = 9600;
  Enable(SI_MODE_LIQUID_LENS, std::make_shared<sim::pcie::LiquidLens>());
  EXPECT_EQ(Word(SI_BAUD_RATE), 57600u);
  EXPECT_EQ(camera->SerialPort().Divisor(), 2169u);
  EXPECT_EQ(Write(SI_ENABLE, 0), 0);
  Enable(SI_MODE_STEPPER, std::make_shared<sim::pcie::StepperLens>());
  EXPECT_EQ(Word(SI_BAUD_RATE), 115200u);
  EXPECT_EQ(camera->SerialPort().Divisor(), 1084u);
  EXPECT_EQ(Write(SI_ENABLE, 0), 0);
  camera->Registers().ClearLog();
  Word(SI_MODE) = 3;
  EXPECT_EQ(Write(SI_ENABLE, 1), 0);
  EXPECT_TRUE(WritesFrom(0).empty()) << "mode 3 does nothing";
}

TEST_F(SerialInterface, LiquidLensFrames) {
  auto lens = std::make_shared<sim::pcie::LiquidLens>();
  lens->registers[0] = 0x10;  // focus 16 at start-up
  Enable(SI_MODE_LIQUID_LENS, lens);
  EXPECT_EQ(Word(LL_SET_FOCUS_VALUE), 16u);

  int status = -1;
  EXPECT_EQ(Read(LL_FIRMWARE_VERSION, &status), 0x21u);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(Sent(), (Bytes{0x02, 0x38, 0x05, 0x01, 0x40}));

  EXPECT_EQ(Write(LL_SET_FOCUS_VALUE, 1000), 0);
  EXPECT_EQ(Sent(), (Bytes{0x02, 0x37, 0x00, 0x02, 0xE8, 0x03, 0x26}));
  EXPECT_EQ(Word(LL_STATUS), 0u);
  uint32_t value = 0;
  EXPECT_EQ(InveniosLiquidLens_ReadRegister(0, 2, &value), 0u);
  EXPECT_EQ(value, 1000u);
  Sent();

  // Standby: read register 3, write it with bit 0, write the focus again.
  EXPECT_EQ(Write(LL_POWER_MODE, 1), 0);
  EXPECT_EQ(Sent(), (Bytes{0x02, 0x38, 0x03, 0x01, 0x3E, 0x02, 0x37, 0x03, 0x01, 0x01, 0x3E, 0x02, 0x37, 0x00, 0x02,
                           0xE8, 0x03, 0x26}));
  EXPECT_EQ(lens->registers[3], 1);

  EXPECT_EQ(Write(LL_SAVE_FOCUS_VALUE, 0), 0);
  EXPECT_EQ(lens->registers[2] & 1, 1);
  EXPECT_EQ(Word(LL_SAVE_FOCUS_VALUE), 0xFFFFFFFFu);

  lens->silent = true;
  EXPECT_EQ(Read(LL_FIRMWARE_VERSION, &status), 0u);
  EXPECT_EQ(status, 0x8FFF);
  EXPECT_EQ(Word(LL_STATUS), LL_STATUS_NO_ANSWER);
  EXPECT_EQ(Word(LL_ERROR_COUNT), 1u);
}

TEST_F(SerialInterface, LiquidLensBadAnswers) {
  auto lens = std::make_shared<Scripted>(57600, 0);
  Enable(SI_MODE_PLAIN, lens);
  Write(SI_ENABLE, 0);
  Word(SI_BAUD_RATE) = 57600;
  Enable(SI_MODE_PLAIN, lens);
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
  camera->SerialPort().Attach(scripted);
  uint32_t errors = 0;
  for (const Case& c : cases) {
    scripted->SetReplies({c.answer});
    const uint32_t r = InveniosLiquidLens_WriteRegister(0, 2, 1000);
    EXPECT_EQ(Word(LL_STATUS), c.status);
    EXPECT_EQ(r, c.status ? 0x8FFFu : 0u);
    if (c.status) ++errors;
    EXPECT_EQ(Word(LL_ERROR_COUNT), errors);
  }
  EXPECT_EQ(InveniosLiquidLens_WriteRegister(0, 5, 1), 0x8002u);
  EXPECT_EQ(Word(LL_ERROR_COUNT), errors) << "a bad length is not a transfer";

  auto reads = std::make_shared<Scripted>(57600, 5);
  camera->SerialPort().Attach(reads);
  reads->SetReplies({{0x02, 0x38, 0xE8, 0x03, 0x25}, {0x02, 0x38, 0xE8, 0x03, 0x26}});
  uint32_t value = 0;
  EXPECT_EQ(InveniosLiquidLens_ReadRegister(0, 2, &value), 0u);
  EXPECT_EQ(value, 1000u);
  EXPECT_EQ(InveniosLiquidLens_ReadRegister(0, 2, &value), 0x8FFFu);
  EXPECT_EQ(Word(LL_STATUS), LL_STATUS_CRC);
}

TEST_F(SerialInterface, StepperRequestsAndAnswers) {
  auto lens = std::make_shared<sim::pcie::StepperLens>();
  lens->status[2] = 'G';
  Enable(SI_MODE_STEPPER, lens);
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
  EXPECT_EQ(Sent(), (Bytes{0x2A, 0x31, 0x20, 0x31, 0x20, 0x35, 0x30, 0x30, 0x0D}));
  EXPECT_EQ(Word(OES_CURRENT_POSITION + 4), 500u);

  Word(OES_MOTOR_SELECTOR) = 2;
  Word(OES_SPEED + 8) = 300;
  EXPECT_EQ(Write(OES_ACCELERATION + 8, 400), 0);
  EXPECT_EQ(Sent(), Text("*15\r*9 2 50.00 300.00 400.00\r"));
  EXPECT_EQ(lens->speed[2], 300.0);

  Word(OES_POSITION_SET_SELECTOR) = 4;
  EXPECT_EQ(Write(OES_POSITION_SET_SAVE, 0), 0);
  EXPECT_EQ(Sent(), Text("*12 5\r"));
  lens->position[1] = 7;
  EXPECT_EQ(Write(OES_POSITION_SET_LOAD, 0), 0);
  EXPECT_EQ(Sent(), Text("*13 5\r"));
  EXPECT_EQ(Word(OES_CURRENT_POSITION + 4), 500u);
  EXPECT_EQ(Word(OES_DESIRED_POSITION + 4), 500u);

  EXPECT_EQ(Write(OES_HOME_OR_STOP_ALL, 1), 0);
  EXPECT_EQ(Sent(), Text("*7 0\r"));
  EXPECT_EQ(Word(OES_HOME_OR_STOP_ALL), 0xFFFFFFFFu);

  EXPECT_EQ(Write(OES_AUTOSAVE_ENABLE, 1), 0);
  EXPECT_TRUE(lens->autosave);
  EXPECT_EQ(Write(OES_AUTOSAVE_ENABLE, 0), 0);
  EXPECT_EQ(Sent(), Text("*14\r*14\r")) << "one toggle each";

  // A selector outside 0..3 indexes nothing and sends nothing.
  const uint32_t errors = Word(OES_ERROR_COUNT);
  Word(OES_MOTOR_SELECTOR) = 7;
  EXPECT_EQ(Write(OES_DESIRED_POSITION + 4, 5), 0x8002);
  Read(OES_STATUS, &status);
  EXPECT_EQ(status, 0x8002);
  EXPECT_TRUE(Sent().empty());
  EXPECT_EQ(Word(OES_ERROR_COUNT), errors);
}

TEST_F(SerialInterface, StepperBadAnswers) {
  auto lens = std::make_shared<sim::pcie::StepperLens>();
  Enable(SI_MODE_STEPPER, lens);
  auto scripted = std::make_shared<Scripted>(115200, 0);
  camera->SerialPort().Attach(scripted);
  Word(OES_ERROR_COUNT) = 0;

  scripted->SetReplies({Text("*2 G\r")});
  EXPECT_EQ(OEStepper_GetStatus(2), 0u);
  EXPECT_EQ(Word(OES_STATUS + 8), 0x47u);
  scripted->SetReplies({Text("*6\r")});
  EXPECT_EQ(OEStepper_PositionSetLoad(5), 0x8002u);
  EXPECT_EQ(Word(OES_RECEIVE_STATUS), OES_RECEIVE_MISMATCH);
  EXPECT_EQ(Word(OES_ERROR_COUNT), 1u);
  scripted->SetReplies({Text("*S\r")});
  EXPECT_EQ(OEStepper_StopMotor(0), 0u);
  Word(OES_CURRENT_POSITION + 4) = 0;
  scripted->SetReplies({Text("*1 480\r"), Text("*1 480 1000\r")});
  EXPECT_EQ(OEStepper_MoveMotorStepsOrPosition(1, 500, true), 0u);
  EXPECT_EQ(Word(OES_CURRENT_POSITION + 4), 480u);
  EXPECT_EQ(scripted->LastRequest(), Text("*3 1\r")) << "re-read";
  scripted->SetReplies({});
  EXPECT_EQ(OEStepper_GetFirmwareVersion(), 0x8002u);
  EXPECT_EQ(Word(OES_RECEIVE_STATUS), OES_RECEIVE_NO_ANSWER);
  EXPECT_EQ(Word(OES_FIRMWARE_VERSION), 0u);
  // Enabling when the controller answers "disable": mismatch, one toggle more after 10 ms.
  scripted->SetReplies({Text("*autosave disable\r"), Text("*autosave enable\r")});
  EXPECT_EQ(Write(OES_AUTOSAVE_ENABLE, 1), 0);
  EXPECT_EQ(Word(OES_RECEIVE_STATUS), 0u);
}

}  // namespace
