// The SwissKnife and Converter formula language, compiled once into postfix code.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::genapi::detail {

// One value of a formula: an integer or a double.
struct Number {
  bool isInt = true;
  int64_t i = 0;
  double d = 0;
  static Number ofInt(int64_t v) { return {true, v, static_cast<double>(v)}; }
  static Number ofDouble(double v) { return {false, 0, v}; }
  double asDouble() const { return isInt ? static_cast<double>(i) : d; }
  int64_t asInt() const;
};

// Saturating, NaN-safe conversion of a double to int64 (truncates towards zero).
int64_t DoubleToInt64(double v);

class Formula {
 public:
  // Resolves an identifier: a variable slot (>= 0), or -1 when unknown. Named constants and
  // sub-expressions are looked up through the other two callbacks (nullptr: none).
  struct Names {
    std::function<int(const std::string&)> variable;
    std::function<const std::string*(const std::string&)> constant;
    std::function<const std::string*(const std::string&)> expression;
  };
  // Raises std::invalid_argument with a message on any syntax error, unknown name, or when
  // the text or its nesting is too long.
  static Formula Compile(const std::string& text, const Names& names, bool integer, size_t maxLength = 65536);

  // Variables are fetched on demand through read(slot).
  Number Evaluate(const std::function<Number(int)>& read) const;
  int64_t EvaluateInt(const std::function<Number(int)>& read) const { return Evaluate(read).asInt(); }
  double EvaluateFloat(const std::function<Number(int)>& read) const { return Evaluate(read).asDouble(); }
  bool empty() const { return m_code.empty(); }
  // Variable slots used, in order of first use.
  const std::vector<int>& slots() const { return m_slots; }

  enum class Op : uint8_t {
    Push, Var, Neg, Not, BitNot, Add, Sub, Mul, Div, Mod, Pow, Shl, Shr, And, Or, Xor, LogAnd,
    LogOr, Eq, Ne, Lt, Gt, Le, Ge, Jz, Jmp, Func1, Round2, Keep
  };
  enum class Fn : uint8_t { Sgn, Neg, Atan, Cos, Sin, Tan, Abs, Exp, Ln, Lg, Sqrt, Trunc, Floor, Ceil, Round, Asin, Acos };
  struct Instr {
    Op op;
    Fn fn = Fn::Sgn;
    int32_t arg = 0;  // variable slot or jump target
    Number value;
  };

 private:
  friend class FormulaParser;
  std::vector<Instr> m_code;
  std::vector<int> m_slots;
  size_t m_maxStack = 0;
  bool m_integer = false;
};

}  // namespace platform::genapi::detail
