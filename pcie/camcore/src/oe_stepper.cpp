// The stepper lens controller's ASCII protocol: "*" + request + CR, answers "*" + fields + CR.
#include "camcore/oe_stepper.h"

#include <cstring>

#include "camcore/osutils.h"
#include "camcore/serial_interface_manager.h"

namespace {

constexpr char kCr = '\r';
constexpr int kAnswerMax = 128;
constexpr int kFieldMax = 6;               // characters of an integer field or of a fraction
constexpr uint32_t kPositionMax = 9999999;  // positions go out with at most 7 digits

UartContext* g_uart;
SerialSegments g_segments;

uint32_t& Word(uint32_t address) { return g_segments.Word(address); }
uint32_t& Word(uint32_t address, uint32_t motor) { return Word(address + 4 * motor); }
bool Covers(uint32_t address, uint64_t length, uint32_t reg, uint32_t words = 1) {
  return SerialRangeCovers(address, length, reg, words);
}

struct Answer {
  char text[kAnswerMax];
  int length;
  bool Is(const char* expected, int n) const { return length == n && memcmp(text, expected, n) == 0; }
  bool Is(const char* expected) const { return Is(expected, static_cast<int>(strlen(expected))); }
  bool StartsWith(char c) const { return length > 0 && text[0] == c; }
  bool Ends(int at) const { return at < length && (text[at] == ' ' || text[at] == kCr); }
};

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

// An optional "-" and digits, 1 to 6 characters together; its length, 0 when none. The sign is
// reported apart so that "-0" keeps it for a fraction.
int IntegerPart(const Answer& a, int at, int32_t* out, bool* negative) {
  int i = at;
  *negative = i < a.length && a.text[i] == '-';
  if (*negative) ++i;
  int32_t v = 0;
  const int first = i;
  for (; i < a.length && IsDigit(a.text[i]) && i - at < kFieldMax; ++i) v = v * 10 + (a.text[i] - '0');
  if (i == first) return 0;
  *out = *negative ? -v : v;
  return i - at;
}

// An integer field ending in a space or CR; its length, 0 when none.
int OEStepper_ParseInt(const Answer& a, int at, int32_t* out) {
  bool negative = false;
  int32_t v = 0;
  const int n = IntegerPart(a, at, &v, &negative);
  if (n == 0 || !a.Ends(at + n)) return 0;
  *out = v;
  return n;
}

// A decimal field: an integer part ending in a space, CR or "."; after "." 1 to 6 digits ending in
// a space or CR, any other form leaving just the integer part. Its length, 0 when none.
int OEStepper_ParseFloat(const Answer& a, int at, double* out) {
  bool negative = false;
  int32_t whole = 0;
  const int n = IntegerPart(a, at, &whole, &negative);
  const int dot = at + n;
  if (n == 0 || (!a.Ends(dot) && !(dot < a.length && a.text[dot] == '.'))) return 0;
  *out = whole;
  if (a.text[dot] != '.') return n;
  int j = dot + 1;
  double fraction = 0, scale = 0.1;
  for (; j < a.length && IsDigit(a.text[j]); ++j, scale /= 10) fraction += (a.text[j] - '0') * scale;
  const int digits = j - dot - 1;
  if (digits < 1 || digits > kFieldMax || !a.Ends(j)) return n;
  *out = negative ? whole - fraction : whole + fraction;
  return j - at;
}

// count fields from index at; each field is followed by one separator character.
template <typename T>
bool ParseFields(const Answer& a, T* values, int count, int at, int (*parse)(const Answer&, int, T*)) {
  for (int k = 0; k < count; ++k) {
    const int n = parse(a, at, &values[k]);
    if (n == 0) return false;
    at += n + 1;
  }
  return true;
}
bool ParseFloats(const Answer& a, double* values, int count, int at = 1) {
  return a.StartsWith('*') && ParseFields(a, values, count, at, OEStepper_ParseFloat);
}
bool ParseInts(const Answer& a, int32_t* values, int count, int at = 1) {
  return a.StartsWith('*') && ParseFields(a, values, count, at, OEStepper_ParseInt);
}

// The unsigned decimal digits of value, left-padded with "0" to minimum digits; the characters
// written (at most 10, and no terminator).
int OEStepper_FormatUInt(char* buffer, uint32_t value, int minimum) {
  char digits[10];
  int n = 0;
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value != 0);
  int w = 0;
  for (; w < minimum - n && w < 10 - n; ++w) buffer[w] = '0';
  while (n > 0) buffer[w++] = digits[--n];
  return w;
}

// A request being built; long enough for "*9 n m s a" with three 10-digit integer parts.
class Request {
 public:
  Request& Text(const char* s) {
    const size_t n = strlen(s);
    if (m_length + n < sizeof(m_text)) {
      memcpy(m_text + m_length, s, n);
      m_length += n;
    }
    return *this;
  }
  Request& UInt(uint32_t value, int minimum = 1) {
    if (m_length + 10 < sizeof(m_text)) m_length += OEStepper_FormatUInt(m_text + m_length, value, minimum);
    return *this;
  }
  Request& Int(int32_t value) {
    if (value < 0) Text("-");
    return UInt(value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value));
  }
  // Integer part, ".", two digits, rounded by adding 0.005.
  Request& Fixed(double value) {
    if (value < 0) Text("-");
    double magnitude = (value < 0 ? -value : value) + 0.005;
    if (!(magnitude < 4294967295.0)) magnitude = 4294967295.0;
    const uint32_t whole = static_cast<uint32_t>(magnitude);
    uint32_t cents = static_cast<uint32_t>((magnitude - whole) * 100);
    if (cents > 99) cents = 99;
    return UInt(whole).Text(".").UInt(cents, 2);
  }
  Request& Cr() { return Text("\r"); }
  const uint8_t* Bytes() const { return reinterpret_cast<const uint8_t*>(m_text); }
  int32_t Length() const { return static_cast<int32_t>(m_length); }

 private:
  char m_text[64];
  size_t m_length = 0;
};

// Status 8, clear, send, then up to tries sleeps of 1 ms: take the buffered bytes up to the first CR,
// and after draining end once stopAt characters are collected. Nothing collected: status 4.
bool Transfer(const Request& request, int tries, int stopAt, Answer* a) {
  Word(OES_RECEIVE_STATUS) = OES_RECEIVE_INVALID;
  SerialInterfaceClearReceiveBuffer();
  a->length = 0;
  int32_t sent = 0;
  // A request that did not go out whole stays "started" (8) and waits for nothing.
  if (UartTransmit(g_uart, request.Bytes(), request.Length(), &sent) != 0) return false;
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
  if (a->length == 0) Word(OES_RECEIVE_STATUS) = OES_RECEIVE_NO_ANSWER;
  return a->length > 0;
}

uint32_t Fail() {
  ++Word(OES_ERROR_COUNT);
  return SI_STATUS_INVALID_PARAMETER;
}
uint32_t Fail(uint32_t status) {
  Word(OES_RECEIVE_STATUS) = status;
  return Fail();
}
uint32_t Succeed() {
  Word(OES_RECEIVE_STATUS) = 0;
  return 0;
}
uint32_t Result(bool ok) { return ok ? Succeed() : Fail(); }

// "*" + motor digit + " ".
bool MotorPrefix(const Answer& a, uint32_t motor) {
  return a.length >= 3 && a.text[0] == '*' && a.text[1] == char('0' + motor) && a.text[2] == ' ';
}

}  // namespace

void OEStepper_InitData(UartContext* context, uint8_t* commonReadOnly, uint8_t* commonRw) {
  g_uart = context;
  g_segments = {commonReadOnly, commonRw, nullptr};
}

uint32_t OEStepper_GetStatus(uint32_t motor) {
  if (motor > 3) return SI_STATUS_INVALID_PARAMETER;
  Answer a;
  if (!Transfer(Request().Text("*4 ").UInt(motor).Cr(), 100, 30, &a)) return Fail();
  if (motor > 0) {
    if (a.length != 5 || !MotorPrefix(a, motor) || a.text[4] != kCr) return Fail();
    Word(OES_STATUS, motor) = static_cast<uint8_t>(a.text[3]);
    return Succeed();
  }
  if (a.length <= 6 || !a.StartsWith('*')) return Fail();
  Word(OES_STATUS, 1) = static_cast<uint8_t>(a.text[1]);
  Word(OES_STATUS, 2) = static_cast<uint8_t>(a.text[4]);
  if (a.length > 10) Word(OES_STATUS, 3) = static_cast<uint8_t>(a.text[10]);
  return Succeed();
}

uint32_t OEStepper_GetCurrentPosition(uint32_t motor) {
  if (motor > 3) return SI_STATUS_INVALID_PARAMETER;
  Answer a;
  if (!Transfer(Request().Text("*3 ").UInt(motor).Cr(), 100, 30, &a)) return Fail();
  int32_t v[6];
  if (motor > 0) {
    if (!MotorPrefix(a, motor) || !ParseInts(a, v, 2, 3)) return Fail();
    Word(OES_CURRENT_POSITION, motor) = static_cast<uint32_t>(v[0]);
    Word(OES_POSITION_MAX, motor) = static_cast<uint32_t>(v[1]);
    return Succeed();
  }
  if (a.length <= 9 || !ParseInts(a, v, 6)) return Fail();
  for (uint32_t m = 1; m <= 3; ++m) {
    Word(OES_CURRENT_POSITION, m) = static_cast<uint32_t>(v[m - 1]);
    Word(OES_POSITION_MAX, m) = static_cast<uint32_t>(v[m + 2]);
  }
  return Succeed();
}

namespace {
uint32_t Truncated(double v) { return static_cast<uint32_t>(static_cast<int32_t>(v)); }

// "*15": manual speed, speed and acceleration of motors 1-3, stored only when all nine parse.
bool ReadParameters() {
  Answer a;
  double v[9];
  if (!Transfer(Request().Text("*15").Cr(), 250, 80, &a) || !ParseFloats(a, v, 9)) return false;
  for (uint32_t m = 1; m <= 3; ++m) {
    Word(OES_SPEED_MANUAL, m) = Truncated(v[3 * (m - 1)]);
    Word(OES_SPEED, m) = Truncated(v[3 * (m - 1) + 1]);
    Word(OES_ACCELERATION, m) = Truncated(v[3 * (m - 1) + 2]);
  }
  return true;
}
}  // namespace

uint32_t OEStepper_GetCurrentParameters() { return Result(ReadParameters()); }

uint32_t OEStepper_GetFirmwareVersion() {
  Answer a;
  const bool ok = Transfer(Request().Text("*-25").Cr(), 100, 4, &a) && a.length == 4 && a.text[0] == '*' &&
                  a.text[3] == kCr;
  Word(OES_FIRMWARE_VERSION) = ok ? (a.text[1] & 0xF) * 10u + (a.text[2] & 0xF) : 0;
  return Result(ok);
}

uint32_t OEStepper_GetMaxMotorSpeedOrAcceleration(bool speeds) {
  Answer a;
  double v[3];
  if (!Transfer(Request().Text(speeds ? "*-20" : "*-21").Cr(), 100, 35, &a) || !ParseFloats(a, v, 3)) return Fail();
  for (uint32_t m = 1; m <= 3; ++m) Word(speeds ? OES_SPEED_MAX : OES_ACCELERATION_MAX, m) = Truncated(v[m - 1]);
  return Succeed();
}

uint32_t OEStepper_MoveMotorStepsOrPosition(uint32_t motor, int32_t value, bool absolute) {
  if (motor > 3) return SI_STATUS_INVALID_PARAMETER;
  const uint32_t magnitude = value < 0 ? 0u - static_cast<uint32_t>(value) : static_cast<uint32_t>(value);
  // Neither a position below 0 nor more than 7 digits has a form on the wire.
  if (magnitude > kPositionMax || (absolute && value < 0)) return Fail(OES_RECEIVE_INVALID);
  Answer a;
  if (!Transfer(Request().Text(absolute ? "*1 " : "*2 ").UInt(motor).Text(" ").Int(value).Cr(), 250, 16, &a))
    return Fail();
  // All motors at once: the answer has no form that is accepted.
  int32_t p = 0;
  if (motor == 0 || !MotorPrefix(a, motor) || OEStepper_ParseInt(a, 3, &p) == 0) return Fail();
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
// "*" + code + " " + motor + CR, confirmed by exactly "*" + motor + " " + reply + CR, or "*" + reply
// + CR for all motors.
uint32_t Command(char code, uint32_t motor, char reply, int tries) {
  if (motor > 3) return SI_STATUS_INVALID_PARAMETER;
  const char request[] = {'*', code, ' ', '\0'};
  Answer a;
  if (!Transfer(Request().Text(request).UInt(motor).Cr(), tries, 5, &a)) return Fail();
  const char all[] = {'*', reply, kCr};
  const char one[] = {'*', char('0' + motor), ' ', reply, kCr};
  return Result(motor == 0 ? a.Is(all, sizeof(all)) : a.Is(one, sizeof(one)));
}

// "*" then the set number; a different number does not confirm the request (status 2). The
// field's length, 0 when the answer does not confirm.
int SetNumber(const Answer& a, uint32_t set) {
  int32_t k = 0;
  const int n = a.StartsWith('*') ? OEStepper_ParseInt(a, 1, &k) : 0;
  if (n == 0) return 0;
  if (k != static_cast<int32_t>(set)) {
    Word(OES_RECEIVE_STATUS) = OES_RECEIVE_MISMATCH;
    return 0;
  }
  return n;
}
}  // namespace

uint32_t OEStepper_MoveToHome(uint32_t motor) { return Command('8', motor, 'H', 250); }
uint32_t OEStepper_StopMotor(uint32_t motor) { return Command('7', motor, 'S', 8000); }

uint32_t OEStepper_PositionSetLoad(uint32_t set) {
  Answer a;
  if (!Transfer(Request().Text("*13 ").UInt(set).Cr(), 250, 25, &a)) return Fail();
  const int n = SetNumber(a, set);
  if (n == 0) return Fail();
  double v[3];
  if (!ParseFloats(a, v, 3, 1 + n + 1)) return Fail();
  for (uint32_t m = 1; m <= 3; ++m) {
    Word(OES_CURRENT_POSITION, m) = Truncated(v[m - 1]);
    Word(OES_DESIRED_POSITION, m) = Word(OES_CURRENT_POSITION, m);
  }
  return Succeed();
}

uint32_t OEStepper_PositionSetSave(uint32_t set) {
  Answer a;
  return Result(Transfer(Request().Text("*12 ").UInt(set).Cr(), 250, 10, &a) && SetNumber(a, set) != 0);
}

uint32_t OEStepper_SetAutoSavePosition(bool enable) {
  uint32_t status = OES_RECEIVE_INVALID;
  for (int attempt = 0; attempt < 2; ++attempt) {
    Answer a;
    if (!Transfer(Request().Text("*14").Cr(), 100, 25, &a)) {
      status = OES_RECEIVE_NO_ANSWER;
      continue;
    }
    const bool enabled = a.Is("*autosave enable\r");
    if (!enabled && !a.Is("*autosave disable\r")) {
      status = OES_RECEIVE_INVALID;
      continue;
    }
    if (enabled == enable) {
      status = 0;
      break;
    }
    // The other state: enabling ends here; disabling toggles once more.
    status = OES_RECEIVE_MISMATCH;
    if (enable) break;
  }
  Word(OES_RECEIVE_STATUS) = status;
  if (status == 0) return 0;
  if (status != OES_RECEIVE_MISMATCH) ++Word(OES_ERROR_COUNT);
  return SI_STATUS_INVALID_PARAMETER;
}

namespace {
// Whether an echoed decimal is the one sent with two places.
bool SameFixed(double echoed, double sent) {
  const double d = echoed - sent;
  return d < 0.0051 && d > -0.0051;
}
}  // namespace

uint32_t OEStepper_SetMotorSpeedAndAcceleration(uint32_t motor, double speed, double acceleration) {
  if (motor > 3) return SI_STATUS_INVALID_PARAMETER;
  const bool read = ReadParameters();
  Word(OES_SPEED, motor) = Truncated(speed);
  Word(OES_ACCELERATION, motor) = Truncated(acceleration);
  if (!read) return Fail();
  // No manual speed stands for all motors: "*9 0" would set each motor's to a value never read.
  if (motor == 0) return Fail(OES_RECEIVE_INVALID);
  const double m = static_cast<int32_t>(Word(OES_SPEED_MANUAL, motor));
  Request request;
  request.Text("*9 ").UInt(motor).Text(" ").Fixed(m).Text(" ").Fixed(speed).Text(" ").Fixed(acceleration).Cr();
  Answer a;
  double v[3];
  if (!Transfer(request, 250, 35, &a) || !ParseFloats(a, v, 3)) return Fail();
  if (!SameFixed(v[0], m) || !SameFixed(v[1], speed) || !SameFixed(v[2], acceleration)) return Fail();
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
  Word(SI_BAUD_RATE) = 115200;
  EnableDisableSerialInterface(1);
  OEStepper_GetStatus(0);
  OEStepper_GetCurrentPosition(0);
  OEStepper_GetCurrentParameters();
  OEStepper_GetMaxMotorSpeedOrAcceleration(true);
  OEStepper_GetMaxMotorSpeedOrAcceleration(false);
  for (uint32_t m = 1; m <= 3; ++m) Word(OES_DESIRED_POSITION, m) = Word(OES_CURRENT_POSITION, m);
  return 0;
}

namespace {
uint32_t SetSpeedAndAcceleration(uint32_t s) {
  return OEStepper_SetMotorSpeedAndAcceleration(s, static_cast<int32_t>(Word(OES_SPEED, s)),
                                                static_cast<int32_t>(Word(OES_ACCELERATION, s)));
}
}  // namespace

// 0xFFFFFFFF when no lens register was written. A selector outside 0..3 gives 0x8002 for each
// per-motor step before it indexes a register or goes out.
uint32_t OEStepper_OnWrite(uint32_t address, uint64_t length) {
  uint32_t result = 0xFFFFFFFFu;
  const uint32_t s = Word(OES_MOTOR_SELECTOR);
  const bool valid = s <= 3;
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
  if (Covers(address, length, OES_DESIRED_POSITION, 4)) {
    result = valid ? OEStepper_MoveMotorStepsOrPosition(s, static_cast<int32_t>(Word(OES_DESIRED_POSITION, s)), true)
                   : SI_STATUS_INVALID_PARAMETER;
  }
  if (Covers(address, length, OES_ACCELERATION, 4)) result = valid ? SetSpeedAndAcceleration(s) : SI_STATUS_INVALID_PARAMETER;
  if (Covers(address, length, OES_SPEED, 4)) result = valid ? SetSpeedAndAcceleration(s) : SI_STATUS_INVALID_PARAMETER;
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
  if (Covers(address, length, OES_STATUS, 4)) result = OEStepper_GetStatus(s);
  if (Covers(address, length, OES_CURRENT_POSITION, 4)) result = OEStepper_GetCurrentPosition(s);
  return result;
}
