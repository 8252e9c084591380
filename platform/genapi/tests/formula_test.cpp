// The formula language: operators, precedence, functions, names and its error cases.
#include "../src/formula.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <stdexcept>

using platform::genapi::detail::Formula;
using platform::genapi::detail::Number;

namespace {

// Supplies the names a formula may use and evaluates it. compile hands out a slot number for each
// variable it resolves, and eval turns that number back into a name and then a value. Slots are
// only appended, so one Vars can compile several formulas and earlier numbers stay valid.
struct Vars {
  std::map<std::string, Number> values{{"X", Number::ofInt(10)}, {"Y", Number::ofInt(-3)}, {"F", Number::ofDouble(2.5)}};
  std::vector<std::string> slots;
  std::map<std::string, std::string> constants{{"C", "7"}, {"NC", "-2.5"}};
  // Expressions are formula text: with X = 10, EX is 20 and "EX+1" gives 21. SELF refers to itself
  // and must be rejected by compile.
  std::map<std::string, std::string> expressions{{"EX", "X*2"}, {"SELF", "SELF+1"}};

  Formula compile(const std::string& text, bool integer) {
    Formula::Names names;
    names.variable = [this](const std::string& id) -> int {
      // -1 tells the compiler that the name is not a variable; a null pointer says the same in the
      // two lookups below.
      if (!values.count(id)) return -1;
      slots.push_back(id);
      return static_cast<int>(slots.size() - 1);
    };
    names.constant = [this](const std::string& id) -> const std::string* {
      auto it = constants.find(id);
      return it == constants.end() ? nullptr : &it->second;
    };
    names.expression = [this](const std::string& id) -> const std::string* {
      auto it = expressions.find(id);
      return it == expressions.end() ? nullptr : &it->second;
    };
    return Formula::Compile(text, names, integer);
  }
  Number eval(const std::string& text, bool integer) {
    Formula f = compile(text, integer);
    // The checked at() calls throw if the formula asks for a slot that was never handed out.
    return f.Evaluate([this](int slot) { return values.at(slots.at(static_cast<size_t>(slot))); });
  }
};

struct IntCase {
  const char* text;
  int64_t expected;
};

TEST(Formula, IntegerOperatorsAndPrecedence) {
  // Some cases fix the grouping: "2**3**2" is 2**9 = 512, "-2**2" is -(2**2) = -4, and "X<<1|1" is
  // 20|1 = 21. Integer division drops the fraction toward zero, so "-7/2" is -3. In the nested
  // conditional Y is -3, so the outer test holds, the inner one fails, and the result is 2.
  const IntCase cases[] = {
      {"1+2*3", 7},          {"(1+2)*3", 9},        {"7/2", 3},           {"-7/2", -3},
      {"7%3", 1},            {"2**10", 1024},       {"2**3**2", 512},     {"-2**2", -4},
      {"1<<4", 16},          {"256>>4", 16},        {"0xF0|0x0F", 255},   {"0xFF&0x0F", 15},
      {"0xFF^0x0F", 0xF0},   {"~0", -1},            {"!0", 1},            {"!5", 0},
      {"3=3", 1},            {"3<>3", 0},           {"2<3", 1},           {"3<=3", 1},
      {"4>=5", 0},           {"1&&0", 0},           {"1||0", 1},          {"1+1=2&&2*2=4", 1},
      {"X>5?X:Y", 10},       {"X<5?X:Y", -3},       {"X=0?0:100/X", 10},  {"Y<0?Y<-5?1:2:3", 2},
      {"X+Y*2", 4},          {"ABS(Y)", 3},         {"SGN(Y)", -1},       {"NEG(X)", -10},
      {"C+1", 8},            {"EX+1", 21},           {"X*C", 70},          {"0x10+0X10", 32},
      {"(((((1)))))", 1},    {"3 - -2", 5},         {"X<<1|1", 21},       {"10/3*3", 9},
  };
  for (const auto& c : cases) {
    Vars v;
    EXPECT_EQ(v.eval(c.text, true).asInt(), c.expected) << c.text;
  }
}

// The same text can differ by mode: "7/2" is 3.5 here and 3 in the integer test. Bit operators
// still work on whole numbers, so "3&5" is 1, and a comparison yields 1 or 0 that can be
// multiplied.
TEST(Formula, FloatFunctionsAndConstants) {
  struct Case {
    const char* text;
    double expected;
  } cases[] = {
      {"7/2", 3.5},          {"F*2", 5.0},           {"SQRT(16)", 4.0},    {"ROUND(2.5)", 3.0},
      {"ROUND(1.23456,2)", 1.23}, {"FLOOR(-1.5)", -2.0}, {"CEIL(1.2)", 2.0}, {"TRUNC(-1.7)", -1.0},
      {"LG(1000)", 3.0},     {"LN(EXP(2))", 2.0},    {"COS(0)", 1.0},      {"SIN(PI/2)", 1.0},
      {"ATAN(1)*4", M_PI},   {"ASIN(1)", M_PI / 2},  {"ACOS(1)", 0.0},     {"TAN(0)", 0.0},
      {"E", M_E},            {"1.5e3", 1500.0},      {"NC*2", -5.0},       {"ABS(-2.5)", 2.5},
      {"2**0.5", std::sqrt(2.0)}, {"(F>2)*10", 10.0}, {"3&5", 1.0},        {".5+.25", 0.75},
  };
  for (const auto& c : cases) {
    Vars v;
    EXPECT_NEAR(v.eval(c.text, false).asDouble(), c.expected, 1e-9) << c.text;
  }
}

TEST(Formula, RejectsMalformedText) {
  const char* bad[] = {"",      "1+",    "(1",     "1)",    "UNKNOWN+1", "FOO(1)", "1 2",  "?1:2",
                       "1?2",   "X.",    "0x",     "1$",    "SELF",      "ROUND(1,", "3abc", "1**"};
  // Only compile is called, so the error must appear before any variable is read.
  for (const char* text : bad) {
    Vars v;
    EXPECT_THROW(v.compile(text, true), std::invalid_argument) << text;
  }
}

// Accepts 40 nested levels and 4001 characters but rejects 5000 levels and 70000 characters,
// leaving the exact limits open between them.
TEST(Formula, BoundsNestingAndLength) {
  Vars v;
  EXPECT_THROW(v.compile(std::string(5000, '(') + "1" + std::string(5000, ')'), true), std::invalid_argument);
  EXPECT_THROW(Formula::Compile(std::string(70000, '1'), {}, true), std::invalid_argument);
  // A long flat formula is fine and evaluates with a large stack.
  std::string longSum = "1";
  for (int i = 0; i < 2000; ++i) longSum += "+1";
  EXPECT_EQ(v.eval(longSum, true).asInt(), 2001);
  std::string deepRight = "1";
  // Each turn adds 1 and one more level, so 40 turns give 41. Every left operand has to wait until
  // the inner parentheses are done.
  for (int i = 0; i < 40; ++i) deepRight = "1+(" + deepRight + ")";
  EXPECT_EQ(v.eval(deepRight, true).asInt(), 41);
}

TEST(Formula, IntegerEdgeCasesDoNotTrap) {
  Vars v;
  // The text is well formed, so the failure comes from evaluation and has a different type than a
  // syntax error.
  EXPECT_THROW(v.eval("1/0", true), std::domain_error);
  EXPECT_THROW(v.eval("1%0", true), std::domain_error);
  // The smallest int64 is built by subtraction because its magnitude does not fit a positive
  // int64. Dividing it by -1 overflows, which is undefined in plain C++; the formula must wrap to
  // INT64_MIN.
  EXPECT_EQ(v.eval("(0-9223372036854775807-1)/(0-1)", true).asInt(), INT64_MIN);
  EXPECT_EQ(v.eval("9223372036854775807+1", true).asInt(), INT64_MIN);
  // C++ leaves shifts of 64 or more undefined, so the results are fixed here: a left shift gives 0
  // and a right shift keeps the sign, giving -1.
  EXPECT_EQ(v.eval("1<<64", true).asInt(), 0);
  EXPECT_EQ(v.eval("(0-1)>>70", true).asInt(), -1);
  // The exact result 0.5 loses its fraction.
  EXPECT_EQ(v.eval("2**-1", true).asInt(), 0);
  // In float mode a zero divisor gives infinity, not an exception.
  EXPECT_TRUE(std::isinf(v.eval("1/0", false).asDouble()));
  EXPECT_EQ(v.eval("1e300*1e300", true).asInt(), INT64_MAX);  // saturates instead of overflowing
}

}  // namespace
