// The line of the statement that calls into the wrapper, for the origin of the exceptions it raises.
// std::source_location where the standard library has it (C++20); before that the compiler's
// __builtin_LINE() (GCC and clang), which a default argument evaluates at the call as well.
#pragma once

#if __has_include(<version>)
#include <version>
#endif
#if defined(__cpp_lib_source_location)
#include <source_location>
#endif

namespace zoORVANT::duzudav::detail {

#if defined(__cpp_lib_source_location)
using CallSite = std::source_location;
#else
// The part of std::source_location the wrapper uses: current() as a default argument, and line().
class CallSite {
 public:
#if defined(__GNUC__) || defined(__clang__)
  static constexpr CallSite current(unsigned line = __builtin_LINE()) noexcept { return CallSite(line); }
#else
  static constexpr CallSite current() noexcept { return CallSite(0); }
#endif
  constexpr unsigned line() const noexcept { return m_line; }

 private:
  constexpr explicit CallSite(unsigned line) noexcept : m_line(line) {}
  unsigned m_line;
};
#endif

}  // namespace zoORVANT::duzudav::detail
