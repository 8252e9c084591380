// Fuzz target: formulas of any content compile or fail with invalid_argument; compiled ones
// evaluate in integer and float modes or fail with domain_error.
#include "fuzz_target.h"

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "../../src/formula.h"

using platform::genapi::detail::Formula;
using platform::genapi::detail::Number;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string constant = "-3", expression = "X*2+Y";
  Formula::Names names;
  names.variable = [](const std::string& id) { return id == "X" ? 0 : (id == "Y" ? 1 : (id == "X.Max" ? 2 : -1)); };
  names.constant = [&](const std::string& id) { return id == "C" ? &constant : nullptr; };
  names.expression = [&](const std::string& id) { return id == "EXPR" ? &expression : nullptr; };
  for (bool integer : {true, false}) {
    try {
      const Formula f = Formula::Compile(text, names, integer);
      f.Evaluate([](int slot) { return slot == 1 ? Number::ofDouble(-2.5) : Number::ofInt(slot == 0 ? 7 : INT64_MAX); });
    } catch (const std::invalid_argument&) {
    } catch (const std::domain_error&) {
    }
  }
  return 0;
}
