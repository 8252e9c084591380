// The stepper lens controller model.
#include "sim/pcie/stepper_lens.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

namespace sim::pcie {

namespace {
std::string Fixed(double v) {
  char text[32];
  snprintf(text, sizeof(text), "%.2f", v);
  return text;
}
}  // namespace

// Bytes gather in m_line until a carriage return, which is not stored; the whole answer is then
// returned at once, or nothing if Answer gives an empty string.
std::vector<uint8_t> StepperLens::Receive(uint8_t byte) {
  if (byte != '\r') {
    m_line.push_back(static_cast<char>(byte));
    return {};
  }
  std::string line = std::move(m_line);
  // A moved-from string has no guaranteed content, so it is emptied before the next request.
  m_line.clear();
  // Each finished line is recorded, even an empty or unanswered one.
  requests.push_back(line);
  const std::string answer = Answer(line);
  return answer.empty() ? std::vector<uint8_t>{} : std::vector<uint8_t>(answer.begin(), answer.end());
}

std::string StepperLens::Answer(const std::string& request) {
  if (request.empty() || request[0] != '*') return {};
  std::istringstream in(request.substr(1));
  std::string command;
  in >> command;
  // A missing number leaves n at 0, which commands 3, 4, 7 and 8 take as all motors: "*3" equals
  // "*3 0". Motors count from 1.
  int n = 0;
  auto motor = [&] { return n >= 1 && n <= 3; };
  if (command == "-25") return "*12\r";
  if (command == "-20" || command == "-21") return "*1000.00 1000.00 1000.00\r";
  if (command == "14") {
    // The command carries no on or off value; it flips the state and answers with the new one.
    autosave = !autosave;
    return autosave ? "*autosave enable\r" : "*autosave disable\r";
  }
  if (command == "15") {
    std::string a = "*";
    for (int m = 1; m <= 3; ++m) a += Fixed(manual[m]) + " " + Fixed(speed[m]) + " " + Fixed(acceleration[m]) + (m < 3 ? " " : "");
    return a + "\r";
  }
  in >> n;
  if (command == "4") {
    if (n == 0) return std::string("*") + status[1] + "  " + status[2] + "     " + status[3] + "\r";
    return motor() ? "*" + std::to_string(n) + " " + status[n] + "\r" : "";
  }
  if (command == "3") {
    if (n == 0) {
      std::string a = "*";
      for (int m = 1; m <= 3; ++m) a += std::to_string(position[m]) + " ";
      return a + std::to_string(maximum[1]) + " " + std::to_string(maximum[2]) + " " + std::to_string(maximum[3]) + "\r";
    }
    return motor() ? "*" + std::to_string(n) + " " + std::to_string(position[n]) + " " + std::to_string(maximum[n]) + "\r" : "";
  }
  if (command == "1" || command == "2") {
    int value = 0;
    in >> value;
    if (!motor()) return "*E\r";
    const int target = command == "1" ? value : position[n] + value;
    // Moves finish at once and stop at the limits; maximum[n] must not be negative.
    position[n] = std::clamp(target, 0, maximum[n]);
    // Command 1 answers with the position reached, command 2 with the step requested: at 90 of
    // 100, "*2 1 20" moves to 100 but answers "*1 20".
    return "*" + std::to_string(n) + " " + std::to_string(command == "1" ? position[n] : value) + "\r";
  }
  if (command == "7" || command == "8") {
    const char c = command == "7" ? 'S' : 'H';
    if (command == "8") {
      // Command 8 zeroes the positions; command 7 changes nothing, as no move is ever under way.
      for (int m = 1; m <= 3; ++m)
        if (n == 0 || n == m) position[m] = 0;
    }
    return n == 0 ? std::string("*") + c + "\r" : "*" + std::to_string(n) + " " + c + "\r";
  }
  if (command == "9") {
    double m = 0, s = 0, a = 0;
    in >> m >> s >> a;
    // An unknown motor must return before the arrays are indexed. Values missing from the request
    // are stored as 0.
    if (!motor()) return {};
    manual[n] = m;
    speed[n] = s;
    acceleration[n] = a;
    return "*" + Fixed(m) + " " + Fixed(s) + " " + Fixed(a) + "\r";
  }
  // Sets are numbered 1 to 100 but stored from index 0; other numbers get no answer.
  if ((command == "12" || command == "13") && n >= 1 && n <= 100) {
    if (command == "12") {
      sets[n - 1] = position;
      return "*" + std::to_string(n) + "\r";
    }
    // The stored positions replace all current ones without a check against maximum. They are
    // answered with two decimals, so 50 reads "50.00".
    position = sets[n - 1];
    std::string a = "*" + std::to_string(n);
    for (int m = 1; m <= 3; ++m) a += " " + Fixed(position[m]);
    return a + "\r";
  }
  return {};
}

}  // namespace sim::pcie
