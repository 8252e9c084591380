// Formula parser (recursive descent with bounded nesting) and the postfix evaluator.
#include "formula.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <stdexcept>
#include <unordered_set>

namespace platform::genapi::detail {

// Compiles formula text into postfix instructions and runs them on a small stack of Numbers, each
// holding an int64_t or a double. Formula::Compile drives FormulaParser, which emits code while it
// parses, resolves names through caller-supplied lookups and records the deepest stack the code
// needs. Formula::Evaluate relies on that depth for its stack size and fetches variables through a
// callback by slot. The integer flag chosen at compile time decides whether literals and variables
// stay integers or become doubles. Syntax errors throw std::invalid_argument, and integer division
// by zero throws std::domain_error.
int64_t DoubleToInt64(double v) {
  if (std::isnan(v)) return 0;
  // As a double this literal is 2^63, one above the int64_t maximum. Casting a value outside the
  // range is undefined, so both ends saturate instead.
  if (v >= 9223372036854775807.0) return std::numeric_limits<int64_t>::max();
  if (v <= -9223372036854775808.0) return std::numeric_limits<int64_t>::min();
  return static_cast<int64_t>(v);
}

int64_t Number::asInt() const { return isInt ? i : DoubleToInt64(d); }

namespace {

constexpr int kMaxNesting = 200;

// A fresh token has kind End, which is how next reports the end of the text.
struct Token {
  enum Kind { End, Num, Ident, Sym } kind = End;
  std::string text;
  Number value;
};

bool identStart(char c) { return std::isalpha(static_cast<unsigned char>(c)) || c == '_'; }
// Dots are part of a name, so a dotted name reaches the lookups as one identifier.
bool identChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '.'; }

struct FunctionName {
  const char* name;
  Formula::Fn fn;
};
// Matched by exact, case-sensitive comparison in parseCall.
constexpr FunctionName kFunctions[] = {
    {"SGN", Formula::Fn::Sgn},     {"NEG", Formula::Fn::Neg},     {"ATAN", Formula::Fn::Atan},
    {"COS", Formula::Fn::Cos},     {"SIN", Formula::Fn::Sin},     {"TAN", Formula::Fn::Tan},
    {"ABS", Formula::Fn::Abs},     {"EXP", Formula::Fn::Exp},     {"LN", Formula::Fn::Ln},
    {"LG", Formula::Fn::Lg},       {"SQRT", Formula::Fn::Sqrt},   {"TRUNC", Formula::Fn::Trunc},
    {"FLOOR", Formula::Fn::Floor}, {"CEIL", Formula::Fn::Ceil},   {"ROUND", Formula::Fn::Round},
    {"ASIN", Formula::Fn::Asin},   {"ACOS", Formula::Fn::Acos},
};

}  // namespace

// Recursive descent with one token of lookahead in m_tok. A parse method that returns normally has
// consumed its construct and emitted code that leaves one more value on the evaluation stack.
class FormulaParser {
 public:
  FormulaParser(const std::string& text, const Formula::Names& names, Formula& out)
      : m_text(text), m_names(names), m_out(out) {}

  void parseAll() {
    next();
    parseTernary();
    // Leftover input is an error: in "1 2" the 2 is reported here.
    if (m_tok.kind != Token::End) fail("unexpected '" + m_tok.text + "'");
  }

 private:
  // Quotes the text being parsed at that moment, which inside a named expression is that
  // expression's own text.
  [[noreturn]] void fail(const std::string& why) const {
    throw std::invalid_argument("formula \"" + m_text.substr(0, 200) + "\": " + why);
  }

  void next() {
    while (m_pos < m_text.size() && std::isspace(static_cast<unsigned char>(m_text[m_pos]))) ++m_pos;
    m_tok = Token{};
    if (m_pos >= m_text.size()) return;
    const char c = m_text[m_pos];
    // A dot starts a number only when a digit follows, as in ".5".
    if (std::isdigit(static_cast<unsigned char>(c)) ||
        (c == '.' && m_pos + 1 < m_text.size() && std::isdigit(static_cast<unsigned char>(m_text[m_pos + 1])))) {
      lexNumber();
    } else if (identStart(c)) {
      size_t end = m_pos;
      while (end < m_text.size() && identChar(m_text[end])) ++end;
      m_tok.kind = Token::Ident;
      m_tok.text = m_text.substr(m_pos, end - m_pos);
      m_pos = end;
    } else {
      // Two-character symbols come first because the first match wins; otherwise "<<" would be
      // read as two "<".
      static const char* const kSyms[] = {"**", "<<", ">>", "<=", ">=", "<>", "==", "!=", "&&", "||",
                                          "(", ")", ",", "?", ":", "|", "^", "&", "=", "<", ">",
                                          "+", "-", "*", "/", "%", "~", "!"};
      for (const char* s : kSyms) {
        const size_t n = std::char_traits<char>::length(s);
        if (m_text.compare(m_pos, n, s) == 0) {
          m_tok.kind = Token::Sym;
          m_tok.text = s;
          m_pos += n;
          return;
        }
      }
      fail(std::string("unexpected character '") + c + "'");
    }
  }

  void lexNumber() {
    const char* begin = m_text.c_str() + m_pos;
    char* end = nullptr;
    m_tok.kind = Token::Num;
    if (begin[0] == '0' && (begin[1] == 'x' || begin[1] == 'X')) {
      errno = 0;
      const unsigned long long v = std::strtoull(begin + 2, &end, 16);
      if (end == begin + 2 || errno == ERANGE) fail("bad hexadecimal number");
      // Hexadecimal covers all 64 bits and keeps the bit pattern, so 0xFFFFFFFFFFFFFFFF becomes
      // -1.
      m_tok.value = Number::ofInt(static_cast<int64_t>(v));
    } else {
      size_t n = 0;
      bool isFloat = false;
      while (std::isdigit(static_cast<unsigned char>(begin[n]))) ++n;
      if (begin[n] == '.' || begin[n] == 'e' || begin[n] == 'E') isFloat = true;
      if (isFloat) {
        const double v = std::strtod(begin, &end);
        m_tok.value = Number::ofDouble(v);
      } else {
        errno = 0;
        const unsigned long long v = std::strtoull(begin, &end, 10);
        if (errno == ERANGE) fail("number out of range");
        // A decimal above the int64_t maximum that still fits 64 unsigned bits becomes a double:
        // 9223372036854775808 turns into 2^63 rather than a negative number.
        m_tok.value = v > static_cast<unsigned long long>(std::numeric_limits<int64_t>::max())
                          ? Number::ofDouble(static_cast<double>(v))
                          : Number::ofInt(static_cast<int64_t>(v));
      }
    }
    // Rejects a number that runs into letters, such as "12ab" or an exponent without digits like
    // "1e".
    if (end && identStart(*end)) fail("bad number");
    m_tok.text.assign(begin, static_cast<size_t>(end - begin));
    m_pos += static_cast<size_t>(end - begin);
  }

  bool isSym(const char* s) const { return m_tok.kind == Token::Sym && m_tok.text == s; }
  void expect(const char* s) {
    if (!isSym(s)) fail(std::string("expected '") + s + "'");
    next();
  }

  // Counts nesting for the current scope so that hostile or broken text cannot exhaust the call
  // stack. A pair of parentheses costs two levels, one in parseTernary and one in parseUnary: a
  // plain operand needs 2, and 99 pairs around it reach the limit of 200.
  struct Depth {
    explicit Depth(FormulaParser& p) : parser(p) {
      if (++parser.m_depth > kMaxNesting) parser.fail("nested too deeply");
    }
    ~Depth() { --parser.m_depth; }
    FormulaParser& parser;
  };

  // Appends an instruction; change is its net effect on the stack depth. The highest depth becomes
  // m_maxStack, so a wrong change would make Evaluate overrun its stack. "1+2*3" reaches depth 3
  // after its pushes, then drops to 2 and 1.
  void emit(Formula::Op op, int change, int32_t arg = 0, Number value = {}, Formula::Fn fn = Formula::Fn::Sgn) {
    m_out.m_code.push_back({op, fn, arg, value});
    m_stack += change;
    if (m_stack > static_cast<int>(m_out.m_maxStack)) m_out.m_maxStack = static_cast<size_t>(m_stack);
  }

  // Compiles a condition into jumps whose targets are filled in once known. "x ? 1 : 2" becomes 0
  // Var, 1 Jz to 4, 2 Push 1, 3 Jmp to 5, 4 Push 2. Only the chosen branch is run.
  void parseTernary() {
    Depth d(*this);
    parseBinary(0);
    if (!isSym("?")) return;
    next();
    const size_t jz = m_out.m_code.size();
    emit(Formula::Op::Jz, -1);
    parseTernary();
    const size_t jmp = m_out.m_code.size();
    emit(Formula::Op::Jmp, -1);  // the else branch pushes its own value
    expect(":");
    m_out.m_code[jz].arg = static_cast<int32_t>(m_out.m_code.size());
    // Recursing here lets conditions chain: a ? b : c ? d : e groups as a ? b : (c ? d : e).
    parseTernary();
    m_out.m_code[jmp].arg = static_cast<int32_t>(m_out.m_code.size());
  }

  // Binary levels from the loosest: || && | ^ & (= <>) (< > <= >=) (<< >>) (+ -) (* / %).
  void parseBinary(int level) {
    struct Level { const char* syms[4]; Formula::Op ops[4]; };
    static const Level kLevels[] = {
        {{"||"}, {Formula::Op::LogOr}},
        {{"&&"}, {Formula::Op::LogAnd}},
        {{"|"}, {Formula::Op::Or}},
        {{"^"}, {Formula::Op::Xor}},
        {{"&"}, {Formula::Op::And}},
        {{"=", "<>", "==", "!="}, {Formula::Op::Eq, Formula::Op::Ne, Formula::Op::Eq, Formula::Op::Ne}},
        {{"<", ">", "<=", ">="}, {Formula::Op::Lt, Formula::Op::Gt, Formula::Op::Le, Formula::Op::Ge}},
        {{"<<", ">>"}, {Formula::Op::Shl, Formula::Op::Shr}},
        {{"+", "-"}, {Formula::Op::Add, Formula::Op::Sub}},
        {{"*", "/", "%"}, {Formula::Op::Mul, Formula::Op::Div, Formula::Op::Mod}},
    };
    constexpr int kCount = static_cast<int>(sizeof(kLevels) / sizeof(kLevels[0]));
    if (level == kCount) {
      parseUnary();
      return;
    }
    // Operands come from the next tighter level and the loop folds them from the left, so 8 - 3 -
    // 2 is (8 - 3) - 2 = 3.
    parseBinary(level + 1);
    for (;;) {
      int found = -1;
      for (int k = 0; k < 4 && kLevels[level].syms[k]; ++k)
        if (isSym(kLevels[level].syms[k])) found = k;
      if (found < 0) return;
      next();
      parseBinary(level + 1);
      emit(kLevels[level].ops[found], -1);
    }
  }

  void parseUnary() {
    Depth d(*this);
    // The sign applies after the power, because the recursion reaches parsePrimary and "**" first:
    // -2 ** 2 is -4.
    if (isSym("-")) { next(); parseUnary(); emit(Formula::Op::Neg, 0); return; }
    if (isSym("+")) { next(); parseUnary(); return; }
    if (isSym("~")) { next(); parseUnary(); emit(Formula::Op::BitNot, 0); return; }
    if (isSym("!")) { next(); parseUnary(); emit(Formula::Op::Not, 0); return; }
    parsePrimary();
    // The exponent is parsed as a unary, so 2 ** -1 is accepted and 2 ** 3 ** 2 is 2 ** 9 = 512.
    if (isSym("**")) {
      next();
      parseUnary();  // right-associative
      emit(Formula::Op::Pow, -1);
    }
  }

  void parsePrimary() {
    if (isSym("(")) {
      next();
      parseTernary();
      expect(")");
      return;
    }
    if (m_tok.kind == Token::Num) {
      Number v = m_tok.value;
      // In a float formula, integer literals are converted here, which makes 1/2 equal 0.5; in an
      // integer formula it is 0.
      if (!m_out.m_integer && v.isInt) v = Number::ofDouble(static_cast<double>(v.i));
      emit(Formula::Op::Push, 1, 0, v);
      next();
      return;
    }
    if (m_tok.kind != Token::Ident) fail(m_tok.kind == Token::End ? "unexpected end" : "unexpected '" + m_tok.text + "'");
    const std::string name = m_tok.text;
    next();
    // The parenthesis alone separates a function from a name, so a variable may share a function's
    // name.
    if (isSym("(")) {
      parseCall(name);
      return;
    }
    parseName(name);
  }

  // Entered with the opening parenthesis as the current token.
  void parseCall(const std::string& name) {
    next();
    for (const auto& f : kFunctions) {
      if (name != f.name) continue;
      parseTernary();
      // ROUND is the one function here with an optional second argument, the number of digits.
      if (f.fn == Formula::Fn::Round && isSym(",")) {
        next();
        parseTernary();
        expect(")");
        // Two values go in and one comes out, hence the change of -1.
        emit(Formula::Op::Round2, -1);
        return;
      }
      expect(")");
      emit(Formula::Op::Func1, 0, 0, {}, f.fn);
      return;
    }
    if ((name == "PI" || name == "E") && isSym(")")) {  // PI() and E()
      next();
      emit(Formula::Op::Push, 1, 0, Number::ofDouble(name == "PI" ? M_PI : M_E));
      return;
    }
    fail("unknown function " + name);
  }

  // Looks a name up as variable, constant, expression and finally built-in, so a supplied PI or E
  // hides the built-in one. Any of the lookups may be left unset, and a negative slot means that
  // the name is no variable.
  void parseName(const std::string& name) {
    const int slot = m_names.variable ? m_names.variable(name) : -1;
    if (slot >= 0) {
      emit(Formula::Op::Var, 1, slot);
      bool seen = false;
      // m_slots lists each variable slot once, in order of first use, however often the formula
      // reads it.
      for (int s : m_out.m_slots) seen = seen || s == slot;
      if (!seen) m_out.m_slots.push_back(slot);
      return;
    }
    if (const std::string* c = m_names.constant ? m_names.constant(name) : nullptr) {
      inlineText(name, *c, true);
      return;
    }
    if (const std::string* e = m_names.expression ? m_names.expression(name) : nullptr) {
      inlineText(name, *e, false);
      return;
    }
    if (name == "PI") { emit(Formula::Op::Push, 1, 0, Number::ofDouble(M_PI)); return; }
    if (name == "E") { emit(Formula::Op::Push, 1, 0, Number::ofDouble(M_E)); return; }
    fail("unknown name " + name);
  }

  // Named constants and expressions are compiled in place; a name that uses itself is an error.
  void inlineText(const std::string& name, const std::string& text, bool constant) {
    if (!m_inlining.insert(name).second) fail("expression " + name + " refers to itself");
    Depth d(*this);
    // The lexer works on m_text, so its whole state is swapped out; m_tok already holds the token
    // after the name and has to come back with it.
    const std::string savedText = m_text;
    const size_t savedPos = m_pos;
    const Token savedTok = m_tok;
    m_text = text;
    m_pos = 0;
    next();
    if (constant) {
      // A constant is a number, optionally signed.
      bool negative = false;
      if (isSym("-")) { negative = true; next(); }
      if (m_tok.kind != Token::Num) fail("constant " + name + " is not a number");
      Number v = m_tok.value;
      // Negating through unsigned avoids signed overflow for the most negative value.
      if (negative) v = v.isInt ? Number::ofInt(static_cast<int64_t>(0ull - static_cast<uint64_t>(v.i))) : Number::ofDouble(-v.d);
      if (!m_out.m_integer && v.isInt) v = Number::ofDouble(static_cast<double>(v.i));
      next();
      if (m_tok.kind != Token::End) fail("constant " + name + " is not a number");
      emit(Formula::Op::Push, 1, 0, v);
    } else {
      // The text is parsed as a complete expression, so it behaves as if parenthesized: with X
      // defined as a+1 and a = 3, 2*X is 8, not 7.
      parseTernary();
      if (m_tok.kind != Token::End) fail("unexpected '" + m_tok.text + "' in expression " + name);
    }
    m_text = savedText;
    m_pos = savedPos;
    m_tok = savedTok;
    // Removed once done, so the same name may be used again later in the formula; only use inside
    // itself fails.
    m_inlining.erase(name);
  }

  std::string m_text;
  const Formula::Names& m_names;
  Formula& m_out;
  size_t m_pos = 0;
  Token m_tok;
  int m_depth = 0;
  // Simulated stack depth at the current point of the code, maintained by emit.
  int m_stack = 0;
  std::unordered_set<std::string> m_inlining;
};

Formula Formula::Compile(const std::string& text, const Names& names, bool integer, size_t maxLength) {
  if (text.size() > maxLength) throw std::invalid_argument("formula longer than " + std::to_string(maxLength) + " characters");
  Formula f;
  // Must be set before parsing, as the parser consults it for literals and constants.
  f.m_integer = integer;
  FormulaParser(text, names, f).parseAll();
  return f;
}

namespace {

// Unsigned arithmetic wraps, whereas signed overflow is undefined; the maximum plus 1 gives the
// minimum.
int64_t wrapAdd(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b)); }
int64_t wrapSub(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b)); }
int64_t wrapMul(int64_t a, int64_t b) { return static_cast<int64_t>(static_cast<uint64_t>(a) * static_cast<uint64_t>(b)); }

// Squares repeatedly and multiplies in the bits set in exp, wrapping on overflow. For 3 ** 5, r is
// 3 after the first bit, base goes to 9 and 81, and the last bit gives 243.
int64_t intPow(int64_t base, int64_t exp) {
  // A negative exponent yields a fraction, cut to 0, except for bases 1 and -1.
  if (exp < 0) return base == 1 ? 1 : (base == -1 ? (exp % 2 ? -1 : 1) : 0);
  int64_t r = 1;
  for (int k = 0; k < 64 && exp > 0; ++k, exp >>= 1) {
    if (exp & 1) r = wrapMul(r, base);
    base = wrapMul(base, base);
  }
  return r;
}

double applyFn(Formula::Fn fn, double x) {
  switch (fn) {
    case Formula::Fn::Sgn: return x > 0 ? 1 : (x < 0 ? -1 : 0);
    case Formula::Fn::Neg: return -x;
    case Formula::Fn::Atan: return std::atan(x);
    case Formula::Fn::Cos: return std::cos(x);
    case Formula::Fn::Sin: return std::sin(x);
    case Formula::Fn::Tan: return std::tan(x);
    case Formula::Fn::Abs: return std::fabs(x);
    case Formula::Fn::Exp: return std::exp(x);
    case Formula::Fn::Ln: return std::log(x);
    case Formula::Fn::Lg: return std::log10(x);
    case Formula::Fn::Sqrt: return std::sqrt(x);
    case Formula::Fn::Trunc: return std::trunc(x);
    case Formula::Fn::Floor: return std::floor(x);
    case Formula::Fn::Ceil: return std::ceil(x);
    // Halves go away from zero: 2.5 gives 3 and -2.5 gives -3.
    case Formula::Fn::Round: return std::round(x);
    case Formula::Fn::Asin: return std::asin(x);
    case Formula::Fn::Acos: return std::acos(x);
  }
  return x;
}

bool truthy(const Number& n) { return n.isInt ? n.i != 0 : n.d != 0; }

// Two integers are combined exactly in 64 bits; if either operand is a double, arithmetic and
// comparisons use doubles. Bit operations convert both to integers, and comparisons and logic give
// 0 or 1.
Number binary(Formula::Op op, const Number& a, const Number& b) {
  using Op = Formula::Op;
  const bool ints = a.isInt && b.isInt;
  switch (op) {
    case Op::Add: return ints ? Number::ofInt(wrapAdd(a.i, b.i)) : Number::ofDouble(a.asDouble() + b.asDouble());
    case Op::Sub: return ints ? Number::ofInt(wrapSub(a.i, b.i)) : Number::ofDouble(a.asDouble() - b.asDouble());
    case Op::Mul: return ints ? Number::ofInt(wrapMul(a.i, b.i)) : Number::ofDouble(a.asDouble() * b.asDouble());
    case Op::Div:
      if (ints) {
        if (b.i == 0) throw std::domain_error("division by zero");
        // The most negative value divided by -1 does not fit and can trap on the processor, so it
        // is computed as a wrapping negation.
        if (b.i == -1) return Number::ofInt(wrapSub(0, a.i));
        return Number::ofInt(a.i / b.i);
      }
      // Division by zero does not throw here; it follows floating-point rules and gives an
      // infinity or NaN.
      return Number::ofDouble(a.asDouble() / b.asDouble());
    case Op::Mod:
      if (ints) {
        if (b.i == 0) throw std::domain_error("division by zero");
        // The remainder by -1 is 0 for any value; computing it would hit the same overflow as the
        // division.
        if (b.i == -1) return Number::ofInt(0);
        return Number::ofInt(a.i % b.i);
      }
      return Number::ofDouble(std::fmod(a.asDouble(), b.asDouble()));
    case Op::Pow: return ints ? Number::ofInt(intPow(a.i, b.i)) : Number::ofDouble(std::pow(a.asDouble(), b.asDouble()));
    case Op::Shl: {
      const int64_t s = b.asInt();
      // Shift counts outside 0 to 63 are undefined in C++, so they give 0 here.
      return Number::ofInt(s < 0 || s > 63 ? 0 : static_cast<int64_t>(static_cast<uint64_t>(a.asInt()) << s));
    }
    case Op::Shr: {
      const int64_t s = b.asInt();
      const int64_t v = a.asInt();
      // A count out of range leaves just the sign: -8 >> 70 is -1, and 8 >> 70 is 0.
      return Number::ofInt(s < 0 || s > 63 ? (v < 0 ? -1 : 0) : v >> s);
    }
    case Op::And: return Number::ofInt(a.asInt() & b.asInt());
    case Op::Or: return Number::ofInt(a.asInt() | b.asInt());
    case Op::Xor: return Number::ofInt(a.asInt() ^ b.asInt());
    // Both operands have been evaluated by now, so there is no short circuit: in an integer
    // formula, x && 10 / x throws for x = 0, while x ? 10 / x : 0 does not.
    case Op::LogAnd: return Number::ofInt(truthy(a) && truthy(b));
    case Op::LogOr: return Number::ofInt(truthy(a) || truthy(b));
    // Integers are compared directly because doubles cannot tell all values above 2^53 apart.
    case Op::Eq: return Number::ofInt(ints ? a.i == b.i : a.asDouble() == b.asDouble());
    case Op::Ne: return Number::ofInt(ints ? a.i != b.i : a.asDouble() != b.asDouble());
    case Op::Lt: return Number::ofInt(ints ? a.i < b.i : a.asDouble() < b.asDouble());
    case Op::Gt: return Number::ofInt(ints ? a.i > b.i : a.asDouble() > b.asDouble());
    case Op::Le: return Number::ofInt(ints ? a.i <= b.i : a.asDouble() <= b.asDouble());
    case Op::Ge: return Number::ofInt(ints ? a.i >= b.i : a.asDouble() >= b.asDouble());
    default: return a;
  }
}

}  // namespace

// Runs the code once. Variables are read when their instruction is reached, so those in a branch
// not taken are not read, and one used twice is read twice.
Number Formula::Evaluate(const std::function<Number(int)>& read) const {
  if (m_code.empty()) throw std::invalid_argument("empty formula");
  // The stack is sized at compile time; evaluation allocates only for deep formulas.
  Number small[16];
  std::vector<Number> large;
  Number* stack = small;
  if (m_maxStack > 16) {
    large.resize(m_maxStack);
    stack = large.data();
  }
  size_t sp = 0;
  const size_t n = m_code.size();
  for (size_t pc = 0; pc < n; ++pc) {
    const Instr& in = m_code[pc];
    switch (in.op) {
      case Op::Push: stack[sp++] = in.value; break;
      case Op::Var: {
        Number v = read(in.arg);
        // The same conversion that the parser applies to literals, so a float formula never
        // divides two variables as integers.
        if (!m_integer && v.isInt) v = Number::ofDouble(static_cast<double>(v.i));
        stack[sp++] = v;
        break;
      }
      case Op::Neg: {
        Number& a = stack[sp - 1];
        a = a.isInt ? Number::ofInt(wrapSub(0, a.i)) : Number::ofDouble(-a.d);
        break;
      }
      case Op::Not: stack[sp - 1] = Number::ofInt(!truthy(stack[sp - 1])); break;
      case Op::BitNot: stack[sp - 1] = Number::ofInt(~stack[sp - 1].asInt()); break;
      case Op::Jz:
        --sp;
        // One less than the target, because the loop's ++pc follows.
        if (!truthy(stack[sp])) pc = static_cast<size_t>(in.arg) - 1;
        break;
      case Op::Jmp: pc = static_cast<size_t>(in.arg) - 1; break;
      case Op::Func1: {
        Number& a = stack[sp - 1];
        // These functions stay in integers, since a detour through double would lose digits above
        // 2^53. Trunc, Floor, Ceil and Round leave an integer as it is.
        if (a.isInt && (in.fn == Fn::Abs || in.fn == Fn::Neg || in.fn == Fn::Sgn || in.fn == Fn::Trunc ||
                        in.fn == Fn::Floor || in.fn == Fn::Ceil || in.fn == Fn::Round)) {
          const int64_t v = a.i;
          if (in.fn == Fn::Abs) a = Number::ofInt(v < 0 ? wrapSub(0, v) : v);
          else if (in.fn == Fn::Neg) a = Number::ofInt(wrapSub(0, v));
          else if (in.fn == Fn::Sgn) a = Number::ofInt(v > 0 ? 1 : (v < 0 ? -1 : 0));
          break;
        }
        // The other functions give a double even in an integer formula.
        a = Number::ofDouble(applyFn(in.fn, a.asDouble()));
        break;
      }
      case Op::Round2: {
        const Number digits = stack[--sp];
        Number& a = stack[sp - 1];
        // The clamp keeps the scale finite and nonzero. ROUND(12.34, 1) scales to 123.4, rounds to
        // 123 and returns 12.3; negative digits round to tens or hundreds.
        const double scale = std::pow(10.0, static_cast<double>(std::clamp<int64_t>(digits.asInt(), -300, 300)));
        a = Number::ofDouble(std::round(a.asDouble() * scale) / scale);
        break;
      }
      default: {
        // The right operand was pushed last, so it is popped first; the result replaces the left
        // one.
        const Number b = stack[--sp];
        stack[sp - 1] = binary(in.op, stack[sp - 1], b);
        break;
      }
    }
  }
  return stack[0];
}

}  // namespace platform::genapi::detail
