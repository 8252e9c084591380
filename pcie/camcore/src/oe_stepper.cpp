// The stepper lens controller's ASCII protocol: "*" + request + CR, answers "*" + fields + CR.
#include "camcore/oe_stepper.h"

#include <cstdio>
#include <cstring>

#include "camcore/osutils.h"
#include "camcore/serial_interface_manager.h"

namespace {

constexpr char kCr = '\r';
constexpr int kAnswerMax = 128;

UartContext* g_uart;
SerialSegments g_segments;

uint32_t& Word(uint32_t address) { return g_segments.Word(address); }
uint32_t& Word(uint32_t address, uint32_t motor) { return Word(address + 4 * motor); }
bool Covers(uint32_t address, uint64_t length, uint32_t reg, uint32_t words = 1) {
  return SerialRangeCovers(address, length, reg, words);
}

struct Answer {
  char text[kAnswerMax + 1];
  int length;
};

// An integer field of 1 to 6 characters ending in a space or CR; its length, 0 when none.
int OEStepper_ParseInt(const Answer& a, int at, int32_t* out) {
  int i = at;
  bool negative = false;
  if (i < a.length && a.text[i] == '-') {
    negative = true;
    ++i;
  }
  int32_t v = 0;
  int digits = 0;
  for (; i < a.length && a.text[i] >= '0' && a.text[i] <= '9' && i - at < 6; ++i, ++digits) v = v * 10 + (a.text[i] - '0');
  if (digits == 0 || i >= a.length || (a.text[i] != ' ' && a.text[i] != kCr && a.text[i] != '.')) return 0;
  *out = negative ? -v : v;
  return i - at;
}

// A decimal field: integer part, optionally "." and 1 to 6 digits.
int OEStepper_ParseFloat(const Answer& a, int at, double* out) {
  int32_t whole = 0;
  int n = OEStepper_ParseInt(a, at, &whole);
  if (n == 0) return 0;
  double v = whole;
  int i = at + n;
  if (a.text[i] == '.') {
    int j = i + 1;
    double scale = 0.1, fraction = 0;
    for (; j < a.length && a.text[j] >= '0' && a.text[j] <= '9' && j - i <= 6; ++j, scale /= 10) fraction += (a.text[j] - '0') * scale;
    if (j > i + 1 && j < a.length && (a.text[j] == ' ' || a.text[j] == kCr)) {
      v = whole < 0 || a.text[at] == '-' ? v - fraction : v + fraction;
      n = j - at;
    } else {
      return 0;
    }
  }
  *out = v;
  return n;
}

// count fields from index at, stepping over one separator after each.
template <typename T>
bool ParseFields(const Answer& a, T* values, int count, int at, int (*parse)(const Answer&, int, T*)) {
  for (int k = 0; k < count; ++k) {
    const int n = parse(a, at, &values[k]);
    if (n == 0) return false;
    at += n + 1;
  }
  return true;
}
bool ParseFloats(const Answer& a, double* values, int count, int at = 1) { return ParseFields(a, values, count, at, OEStepper_ParseFloat); }
bool ParseInts(const Answer& a, int32_t* values, int count, int at = 1) { return ParseFields(a, values, count, at, OEStepper_ParseInt); }

void AppendFixed(char* out, size_t size, double value) {
  const bool negative = value < 0;
  const double magnitude = (negative ? -value : value) + 0.005;
  const unsigned whole = static_cast<unsigned>(magnitude);
  const unsigned cents = static_cast<unsigned>((magnitude - whole) * 100);
  const size_t used = strlen(out);
  snprintf(out + used, size - used, "%s%u.%02u", negative ? "-" : "", whole, cents);
}

// Status 8, clear, send, collect until CR, tries sleeps of 1 ms or stopAt characters.
bool Transfer(const char* request, int tries, int stopAt, Answer* a) {
  Word(OES_RECEIVE_STATUS) = OES_RECEIVE_INVALID;
  SerialInterfaceClearReceiveBuffer();
  int32_t sent = 0;
  UartTransmit(g_uart, reinterpret_cast<const uint8_t*>(request), static_cast<int32_t>(strlen(request)), &sent);
  a->length = 0;
  bool done = false;
  for (int t = 0; t < tries && !done; ++t) {
    osSleep(1);
    uint8_t c;
    while (a->length < kAnswerMax && SerialInterfaceGetData(&c, 1) == 1) {
      a->text[a->length++] = static_cast<char>(c);
      if (c == kCr) {
        done = true;
        break;
      }
    }
    if (a->length >= stopAt) done = true;
  }
  a->text[a->length] = 0;
  if (a->length == 0) Word(OES_RECEIVE_STATUS) = OES_RECEIVE_NO_ANSWER;
  return a->length > 0;
}

uint32_t Fail() {
  ++Word(OES_ERROR_COUNT);
  return SI_STATUS_INVALID_PARAMETER;
}
uint32_t Succeed() {
  Word(OES_RECEIVE_STATUS) = 0;
  return 0;
}
uint32_t Result(bool ok) { return ok ? Succeed() : Fail(); }

}  // namespace

void OEStepper_InitData(UartContext* context, uint8_t* commonReadOnly, uint8_t* commonRw) {
  g_uart = context;
  g_segments = {commonReadOnly, commonRw, nullptr};
}

uint32_t OEStepper_GetStatus(uint32_t motor) {
  if (motor > 3) return SI_STATUS_INVALID_PARAMETER;
  char request[8];
  snprintf(request, sizeof(request), "*4 %u\r", motor);
  Answer a;
  if (!Transfer(request, 100, 30, &a)) return Fail();
  if (motor > 0) {
    if (a.length != 5 || a.text[0] != '*' || a.text[1] != char('0' + motor) || a.text[2] != ' ' || a.text[4] != kCr)
      return Fail();
    Word(OES_STATUS, motor) = static_cast<uint8_t>(a.text[3]);
    return Succeed();
  }
  if (a.length <= 6 || a.text[0] != '*') return Fail();
  Word(OES_STATUS, 1) = static_cast<uint8_t>(a.text[1]);
  Word(OES_STATUS, 2) = static_cast<uint8_t>(a.text[4]);
  if (a.length > 10) Word(OES_STATUS, 3) = static_cast<uint8_t>(a.text[10]);
  return Succeed();
}

uint32_t OEStepper_GetCurrentPosition(uint32_t motor) {
  if (motor > 3) return SI_STATUS_INVALID_PARAMETER;
  char request[8];
  snprintf(request, sizeof(request), "*3 %u\r", motor);
  Answer a;
  if (!Transfer(request, 100, 30, &a)) return Fail();
  int32_t v[6];
  if (motor > 0) {
    if (a.length < 4 || a.text[0] != '*' || a.text[1] != char('0' + motor) || a.text[2] != ' ' || !ParseInts(a, v, 2, 3))
      return Fail();
    Word(OES_CURRENT_POSITION, motor) = static_cast<uint32_t>(v[0]);
    Word(OES_POSITION_MAX, motor) = static_cast<uint32_t>(v[1]);
    return Succeed();
  }
  if (a.length <= 9 || a.text[0] != '*' || !ParseInts(a, v, 6)) return Fail();
  for (uint32_t m = 1; m <= 3; ++m) {
    Word(OES_CURRENT_POSITION, m) = static_cast<uint32_t>(v[m - 1]);
    Word(OES_POSITION_MAX, m) = static_cast<uint32_t>(v[m + 2]);
  }
  return Succeed();
}

namespace {
bool ReadParameters(Answer* a) {
  double v[9];
  if (!Transfer("*15\r", 250, 80, a) || a->text[0] != '*' || !ParseFloats(*a, v, 9)) return false;
  for (uint32_t m = 1; m <= 3; ++m) {
    Word(OES_SPEED_MANUAL, m) = static_cast<uint32_t>(static_cast<int32_t>(v[3 * (m - 1)]));
    Word(OES_SPEED, m) = static_cast<uint32_t>(static_cast<int32_t>(v[3 * (m - 1) + 1]));
    Word(OES_ACCELERATION, m) = static_cast<uint32_t>(static_cast<int32_t>(v[3 * (m - 1) + 2]));
  }
  return true;
}
}  // namespace

uint32_t OEStepper_GetCurrentParameters() {
  Answer a;
  return Result(ReadParameters(&a));
}

uint32_t OEStepper_GetFirmwareVersion() {
  Answer a;
  const bool ok = Transfer("*-25\r", 100, 4, &a) && a.length == 4 && a.text[0] == '*' && a.text[3] == kCr;
  Word(OES_FIRMWARE_VERSION) = ok ? (a.text[1] & 0xF) * 10u + (a.text[2] & 0xF) : 0;
  return Result(ok);
}

uint32_t OEStepper_GetMaxMotorSpeedOrAcceleration(bool speeds) {
  Answer a;
  double v[3];
  if (!Transfer(speeds ? "*-20\r" : "*-21\r", 100, 35, &a) || a.text[0] != '*' || !ParseFloats(a, v, 3)) return Fail();
  for (uint32_t m = 1; m <= 3; ++m)
    Word(speeds ? OES_SPEED_MAX : OES_ACCELERATION_MAX, m) = static_cast<uint32_t>(static_cast<int32_t>(v[m - 1]));
  return Succeed();
}

uint32_t OEStepper_MoveMotorStepsOrPosition(uint32_t motor, int32_t value, bool absolute) {
  if (motor > 3) return SI_STATUS_INVALID_PARAMETER;
  // Positions go out with at most 7 digits.
  if (value > 9999999 || value < -999999) return Fail();
  char request[32];
  snprintf(request, sizeof(request), "*%c %u %d\r", absolute ? '1' : '2', motor, value);
  Answer a;
  if (!Transfer(request, 250, 16, &a)) return Fail();
  int32_t p = 0;
  if (motor == 0 || a.length < 4 || a.text[0] != '*' || a.text[1] != char('0' + motor) || a.text[2] != ' ' ||
      OEStepper_ParseInt(a, 3, &p) == 0)
    return Fail();
  if (absolute) {
    Word(OES_CURRENT_POSITION, motor) = static_cast<uint32_t>(p);
  } else {
    const int64_t q = int64_t(p) + static_cast<int32_t>(Word(OES_CURRENT_POSITION, motor));
    if (q < 0 || q > int64_t(Word(OES_POSITION_MAX, motor))) return OEStepper_GetCurrentPosition(motor);
    Word(OES_CURRENT_POSITION, motor) = static_cast<uint32_t>(q);
  }
  if (p != value) return OEStepper_GetCurrentPosition(motor);
  return Succeed();
}

namespace {
uint32_t Command(char code, uint32_t motor, char reply, int tries) {
  if (motor > 3) return SI_STATUS_INVALID_PARAMETER;
  char request[8], expected[8];
  snprintf(request, sizeof(request), "*%c %u\r", code, motor);
  if (motor > 0) snprintf(expected, sizeof(expected), "*%u %c\r", motor, reply);
  else snprintf(expected, sizeof(expected), "*%c\r", reply);
  Answer a;
  return Result(Transfer(request, tries, 5, &a) && strcmp(a.text, expected) == 0);
}

bool SetAnswer(const Answer& a, uint32_t set) {
  int32_t k = 0;
  const int n = a.text[0] == '*' ? OEStepper_ParseInt(a, 1, &k) : 0;
  if (n == 0) return false;
  if (k != static_cast<int32_t>(set)) Word(OES_RECEIVE_STATUS) = OES_RECEIVE_MISMATCH;
  return k == static_cast<int32_t>(set);
}
}  // namespace

uint32_t OEStepper_MoveToHome(uint32_t motor) { return Command('8', motor, 'H', 250); }
uint32_t OEStepper_StopMotor(uint32_t motor) { return Command('7', motor, 'S', 8000); }

uint32_t OEStepper_PositionSetLoad(uint32_t set) {
  char request[16];
  snprintf(request, sizeof(request), "*13 %u\r", set);
  Answer a;
  if (!Transfer(request, 250, 25, &a) || !SetAnswer(a, set)) return Fail();
  int32_t k = 0;
  double v[3];
  if (!ParseFloats(a, v, 3, 1 + OEStepper_ParseInt(a, 1, &k) + 1)) {
    Word(OES_RECEIVE_STATUS) = OES_RECEIVE_INVALID;
    return Fail();
  }
  for (uint32_t m = 1; m <= 3; ++m) {
    Word(OES_CURRENT_POSITION, m) = static_cast<uint32_t>(static_cast<int32_t>(v[m - 1]));
    Word(OES_DESIRED_POSITION, m) = Word(OES_CURRENT_POSITION, m);
  }
  return Succeed();
}

uint32_t OEStepper_PositionSetSave(uint32_t set) {
  char request[16];
  snprintf(request, sizeof(request), "*12 %u\r", set);
  Answer a;
  return Result(Transfer(request, 250, 10, &a) && SetAnswer(a, set));
}

namespace {
// The state text, then CR, allowing one more character before the CR (18 and 19 characters).
bool AutosaveAnswer(const Answer& a, const char* text) {
  const int n = static_cast<int>(strlen(text));
  return (a.length == n + 1 || a.length == n + 2) && strncmp(a.text, text, n) == 0 && a.text[a.length - 1] == kCr;
}
}  // namespace

uint32_t OEStepper_SetAutoSavePosition(bool enable) {
  uint32_t status = OES_RECEIVE_INVALID;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Answer a;
    if (!Transfer("*14\r", 100, 25, &a)) {
      status = OES_RECEIVE_NO_ANSWER;
      continue;
    }
    const bool enabled = AutosaveAnswer(a, "*autosave enable");
    const bool disabled = AutosaveAnswer(a, "*autosave disable");
    if (!enabled && !disabled) {
      status = OES_RECEIVE_INVALID;
      continue;
    }
    if (enabled == enable) {
      status = 0;
      break;
    }
    status = OES_RECEIVE_MISMATCH;
    if (enable) break;
  }
  Word(OES_RECEIVE_STATUS) = status;
  if (status == 0) return 0;
  if (status != OES_RECEIVE_MISMATCH) ++Word(OES_ERROR_COUNT);
  return SI_STATUS_INVALID_PARAMETER;
}

uint32_t OEStepper_SetMotorSpeedAndAcceleration(uint32_t motor, double speed, double acceleration) {
  if (motor < 1 || motor > 3) return Fail();
  Answer a;
  const bool read = ReadParameters(&a);
  Word(OES_SPEED, motor) = static_cast<uint32_t>(static_cast<int32_t>(speed));
  Word(OES_ACCELERATION, motor) = static_cast<uint32_t>(static_cast<int32_t>(acceleration));
  if (!read) return Fail();
  const double m = static_cast<int32_t>(Word(OES_SPEED_MANUAL, motor));
  char request[96];
  snprintf(request, sizeof(request), "*9 %u ", motor);
  AppendFixed(request, sizeof(request), m);
  strcat(request, " ");
  AppendFixed(request, sizeof(request), speed);
  strcat(request, " ");
  AppendFixed(request, sizeof(request), acceleration);
  strcat(request, "\r");
  double v[3];
  if (!Transfer(request, 250, 35, &a) || a.text[0] != '*' || !ParseFloats(a, v, 3)) return Fail();
  const double want[3] = {m, speed, acceleration};
  for (int i = 0; i < 3; ++i) {
    const double d = v[i] - want[i];
    if (d > 0.006 || d < -0.006) return Fail();
  }
  return Succeed();
}

uint32_t OEStepper_StartUp() {
  for (uint32_t m = 1; m <= 3; ++m) {
    Word(OES_SPEED_MAX, m) = 100;
    Word(OES_ACCELERATION_MAX, m) = 100;
    Word(OES_SPEED, m) = 100;
    Word(OES_ACCELERATION, m) = 100;
  }
  Word(OES_MOTOR_SELECTOR) = 1;
  Word(OES_POSITION_SET_SELECTOR) = 0;
  EnableDisableSerialInterface(0);
  Word(0x1070034) = 115200;  // the serial interface's baud rate
  EnableDisableSerialInterface(1);
  OEStepper_GetStatus(0);
  OEStepper_GetCurrentPosition(0);
  OEStepper_GetCurrentParameters();
  OEStepper_GetMaxMotorSpeedOrAcceleration(true);
  OEStepper_GetMaxMotorSpeedOrAcceleration(false);
  for (uint32_t m = 1; m <= 3; ++m) Word(OES_DESIRED_POSITION, m) = Word(OES_CURRENT_POSITION, m);
  return 0;
}

// 0xFFFFFFFF when no lens register was written.
uint32_t OEStepper_OnWrite(uint32_t address, uint64_t length) {
  uint32_t result = 0xFFFFFFFFu;
  const uint32_t s = Word(OES_MOTOR_SELECTOR);
  const bool selectorValid = s <= 3;  // checked before it indexes a register or goes out
  if (Covers(address, length, OES_AUTOSAVE_ENABLE)) {
    const bool enable = Word(OES_AUTOSAVE_ENABLE) != 0;
    result = OEStepper_SetAutoSavePosition(enable);
    if (Word(OES_RECEIVE_STATUS) == OES_RECEIVE_MISMATCH) {
      osSleep(10);
      result = OEStepper_SetAutoSavePosition(enable);
      if (Word(OES_RECEIVE_STATUS) == OES_RECEIVE_MISMATCH) ++Word(OES_ERROR_COUNT);
    }
  }
  if (Covers(address, length, OES_HOME_OR_STOP_ALL)) {
    const uint32_t v = Word(OES_HOME_OR_STOP_ALL);
    result = v == 0 ? OEStepper_MoveToHome(0) : v == 1 ? OEStepper_StopMotor(0) : 0;
    Word(OES_HOME_OR_STOP_ALL) = 0xFFFFFFFFu;
  }
  const bool perMotor = Covers(address, length, OES_DESIRED_POSITION, 4) || Covers(address, length, OES_ACCELERATION, 4) ||
                        Covers(address, length, OES_SPEED, 4) || Covers(address, length, OES_MOTOR_SELECTOR);
  if (perMotor && !selectorValid) return SI_STATUS_INVALID_PARAMETER;
  if (Covers(address, length, OES_DESIRED_POSITION, 4))
    result = OEStepper_MoveMotorStepsOrPosition(s, static_cast<int32_t>(Word(OES_DESIRED_POSITION, s)), true);
  if (Covers(address, length, OES_ACCELERATION, 4))
    result = OEStepper_SetMotorSpeedAndAcceleration(s, static_cast<int32_t>(Word(OES_SPEED, s)),
                                                    static_cast<int32_t>(Word(OES_ACCELERATION, s)));
  if (Covers(address, length, OES_SPEED, 4))
    result = OEStepper_SetMotorSpeedAndAcceleration(s, static_cast<int32_t>(Word(OES_SPEED, s)),
                                                    static_cast<int32_t>(Word(OES_ACCELERATION, s)));
  if (Covers(address, length, OES_POSITION_SET_LOAD)) {
    result = Word(OES_POSITION_SET_LOAD) == 0 ? OEStepper_PositionSetLoad(Word(OES_POSITION_SET_SELECTOR) + 1) : 0;
    Word(OES_POSITION_SET_LOAD) = 0xFFFFFFFFu;
  }
  if (Covers(address, length, OES_POSITION_SET_SAVE)) {
    result = Word(OES_POSITION_SET_SAVE) == 0 ? OEStepper_PositionSetSave(Word(OES_POSITION_SET_SELECTOR) + 1) : 0;
    Word(OES_POSITION_SET_SAVE) = 0xFFFFFFFFu;
  }
  if (Covers(address, length, OES_MOTOR_SELECTOR)) result = OEStepper_GetCurrentPosition(s) | OEStepper_GetStatus(s);
  return result;
}

uint32_t OEStepper_OnRead(uint32_t address, uint64_t length) {
  uint32_t result = 0xFFFFFFFFu;
  const uint32_t s = Word(OES_MOTOR_SELECTOR);
  if (Covers(address, length, OES_FIRMWARE_VERSION)) result = OEStepper_GetFirmwareVersion();
  if (Covers(address, length, OES_STATUS, 4)) result = s <= 3 ? OEStepper_GetStatus(s) : SI_STATUS_INVALID_PARAMETER;
  if (Covers(address, length, OES_CURRENT_POSITION, 4))
    result = s <= 3 ? OEStepper_GetCurrentPosition(s) : SI_STATUS_INVALID_PARAMETER;
  return result;
}
