// A Thompson-NFA matcher for product key patterns: parsed into a tree, built into states, simulated with
// state sets, so its cost is bounded by the pattern's states times the text's length.
#include "bounded_regex.h"

#include <bitset>
#include <cctype>
#include <memory>
#include <vector>

namespace zo {

namespace {

using CharSet = std::bitset<256>;
// Decides whether a whole text matches a pattern, in three stages that BoundedRegexMatch runs in
// order. Parser reads the pattern by recursive descent, from alternation through concatenation and
// quantified to atom, and returns a tree or null. Builder turns the tree into a vector of states
// that refer to each other by index, working from the end of the pattern to its start. The
// matching loop then follows all possible states at once, one character at a time, with AddClosure
// resolving the branches. A failure in the first two stages ends as false, the same result as a
// text that does not match.
constexpr int kUnbounded = -1;
// Counted repeats are unrolled into copies, so this limits the copies one quantifier can ask for;
// {257} makes the pattern fail.
constexpr int kMaxRepeat = 256;

// A parent owns its children. The set belongs to Set nodes, min and max to Repeat nodes, where max
// may be kUnbounded.
struct Node {
  enum Kind { Set, Concat, Alt, Repeat, Empty } kind = Empty;
  CharSet set;
  std::vector<std::unique_ptr<Node>> children;
  int min = 0;
  int max = 0;
};

// Moves one cursor, m_i, through the pattern. Errors travel as null from atom and as m_failed from
// the levels above, so parse has to look at both the flag and the cursor.
class Parser {
 public:
  explicit Parser(const std::string& pattern) : m_p(pattern) {}
  std::unique_ptr<Node> parse() {
    // The anchors can be dropped because the matcher compares the whole text anyway.
    if (m_i < m_p.size() && m_p[m_i] == '^') ++m_i;
    auto node = alternation();
    if (m_i < m_p.size() && m_p[m_i] == '$' && m_i + 1 == m_p.size()) ++m_i;
    // Characters left over mean a stray ')': in "a)b" the parsing stops at index 1 of 3.
    if (m_failed || m_i != m_p.size()) return nullptr;
    return node;
  }

 private:
  bool more() const { return m_i < m_p.size(); }
  char peek() const { return m_p[m_i]; }

  std::unique_ptr<Node> alternation() {
    auto first = concatenation();
    // A single branch is returned as it is, so an Alt node has at least two children. An empty
    // branch, as in "a|", is an empty Concat that matches the empty text.
    if (!more() || peek() != '|') return first;
    auto alt = std::make_unique<Node>();
    alt->kind = Node::Alt;
    alt->children.push_back(std::move(first));
    while (more() && peek() == '|') {
      ++m_i;
      alt->children.push_back(concatenation());
    }
    return alt;
  }

  std::unique_ptr<Node> concatenation() {
    auto concat = std::make_unique<Node>();
    concat->kind = Node::Concat;
    while (more() && peek() != '|' && peek() != ')' && !m_failed) {
      // The final '$' is left for parse; a '$' anywhere else reaches atom and is refused.
      if (peek() == '$' && m_i + 1 == m_p.size()) break;
      auto atom = this->atom();
      if (!atom) {
        m_failed = true;
        break;
      }
      concat->children.push_back(quantified(std::move(atom)));
    }
    return concat;
  }

  bool number(int& value) {
    if (!more() || !std::isdigit(static_cast<unsigned char>(peek()))) return false;
    value = 0;
    while (more() && std::isdigit(static_cast<unsigned char>(peek()))) {
      value = value * 10 + (peek() - '0');
      // Checked after every digit, so the value can't pass 2569 and the int does not overflow.
      if (value > kMaxRepeat) return false;
      ++m_i;
    }
    return true;
  }

  std::unique_ptr<Node> quantified(std::unique_ptr<Node> atom) {
    while (more() && !m_failed) {
      int min = 0, max = 0;
      const char c = peek();
      if (c == '*') { min = 0; max = kUnbounded; ++m_i; }
      else if (c == '+') { min = 1; max = kUnbounded; ++m_i; }
      else if (c == '?') { min = 0; max = 1; ++m_i; }
      else if (c == '{') {
        ++m_i;
        if (!number(min)) { m_failed = true; break; }
        // "{3}" gives 3 and 3, "{3,}" gives 3 and no limit, "{2,5}" gives 2 and 5. "{,5}" fails in
        // number, and "{5,2}" fails the check below.
        max = min;
        if (more() && peek() == ',') {
          ++m_i;
          max = kUnbounded;
          if (more() && peek() != '}' && !number(max)) { m_failed = true; break; }
        }
        if (!more() || peek() != '}' || (max != kUnbounded && max < min)) { m_failed = true; break; }
        ++m_i;
      } else {
        break;
      }
      if (more() && peek() == '?') ++m_i;  // lazy and greedy agree on a whole-text match
      auto repeat = std::make_unique<Node>();
      repeat->kind = Node::Repeat;
      repeat->min = min;
      repeat->max = max;
      repeat->children.push_back(std::move(atom));
      atom = std::move(repeat);
    }
    return atom;
  }

  static CharSet ClassEscape(char c, bool& ok) {
    CharSet set;
    ok = true;
    for (int ch = 0; ch < 256; ++ch) {
      const bool digit = std::isdigit(ch) != 0;
      const bool word = std::isalnum(ch) != 0 || ch == '_';
      const bool space = ch == ' ' || (ch >= '\t' && ch <= '\r');
      switch (c) {
        case 'd': set[ch] = digit; break;
        case 'D': set[ch] = !digit; break;
        case 'w': set[ch] = word; break;
        case 'W': set[ch] = !word; break;
        case 's': set[ch] = space; break;
        case 'S': set[ch] = !space; break;
        // The letter is the same in every pass, so one that names no class leaves in the first
        // pass with an empty set.
        default: ok = false; return set;
      }
    }
    return set;
  }

  // An escaped character: a class, or the character itself when it is punctuation.
  bool escape(CharSet& set) {
    if (!more()) return false;
    const char c = m_p[m_i++];
    bool isClass = false;
    CharSet cls = ClassEscape(c, isClass);
    if (isClass) {
      // Adds to the set instead of replacing it, because bracket collects several items in one
      // node: "[\d_]" holds the digits and the underscore.
      set |= cls;
      return true;
    }
    if (std::isalnum(static_cast<unsigned char>(c))) return false;  // \b, \1, \n ...: not supported
    set.set(static_cast<unsigned char>(c));
    return true;
  }

  std::unique_ptr<Node> bracket() {
    auto node = std::make_unique<Node>();
    node->kind = Node::Set;
    bool negate = false;
    if (more() && peek() == '^') {
      negate = true;
      ++m_i;
    }
    // Lets a ']' directly after '[' or '[^' count as a character instead of closing the class.
    bool first = true;
    while (more() && (peek() != ']' || first)) {
      first = false;
      if (peek() == '\\') {
        ++m_i;
        if (!escape(node->set)) return nullptr;
        continue;
      }
      const unsigned char low = static_cast<unsigned char>(m_p[m_i++]);
      // A '-' makes a range when something other than ']' follows; in "[a-]" it is an ordinary
      // character.
      if (m_i + 1 < m_p.size() && peek() == '-' && m_p[m_i + 1] != ']') {
        ++m_i;
        const unsigned char high = static_cast<unsigned char>(m_p[m_i++]);
        if (high < low) return nullptr;
        for (int ch = low; ch <= high; ++ch) node->set.set(ch);
      } else {
        node->set.set(low);
      }
    }
    if (!more()) return nullptr;
    ++m_i;  // ']'
    // Flips all 256 byte values, so "[^a]" also accepts line breaks, which '.' does not.
    if (negate) node->set.flip();
    return node;
  }

  // Reads a character without checking for the end; concatenation calls it just while there is
  // one.
  std::unique_ptr<Node> atom() {
    const char c = m_p[m_i++];
    auto node = std::make_unique<Node>();
    node->kind = Node::Set;
    switch (c) {
      case '.':
        node->set.set();
        node->set.reset('\n');
        node->set.reset('\r');
        return node;
      case '[': return bracket();
      case '\\': return escape(node->set) ? std::move(node) : nullptr;
      case '(': {
        if (m_i + 1 < m_p.size() && peek() == '?') {
          if (m_p[m_i + 1] != ':') return nullptr;  // look-arounds are not supported
          m_i += 2;
        }
        auto inner = alternation();
        if (!more() || peek() != ')') return nullptr;
        ++m_i;
        return inner;
      }
      // These have no meaning at the start of an atom, such as a quantifier with nothing before
      // it, and make the pattern fail.
      case '*': case '+': case '?': case '{': case ')': case '^': case '$': return nullptr;
      default:
        node->set.set(static_cast<unsigned char>(c));
        return node;
    }
  }

  // A reference, so the pattern string must live as long as the parser.
  const std::string& m_p;
  size_t m_i = 0;
  bool m_failed = false;
};

// Consume uses set and out1, Split uses both exits without reading a character, Match uses
// neither. An exit of -1 leads nowhere.
struct State {
  enum Kind { Consume, Split, Match } kind;
  CharSet set;
  int out1 = -1;
  int out2 = -1;
};

class Builder {
 public:
  explicit Builder(size_t maxStates) : m_max(maxStates) {}
  std::vector<State> states;
  bool overflow = false;

  int add(State s) {
    if (states.size() >= m_max) {
      // The returned 0 is also the index of a real state, so callers have to look at overflow and
      // not at the index.
      overflow = true;
      return 0;
    }
    states.push_back(s);
    return static_cast<int>(states.size() - 1);
  }

  // Builds node so that it continues at next; returns its start state.
  int build(const Node& node, int next) {
    if (overflow) return next;
    switch (node.kind) {
      case Node::Set: return add({State::Consume, node.set, next, -1});
      case Node::Empty: return next;
      case Node::Concat: {
        int start = next;
        // Goes backwards because a state needs the index of its successor: for "ab", b is built
        // first and a then points to it.
        for (auto it = node.children.rbegin(); it != node.children.rend(); ++it) start = build(**it, start);
        return start;
      }
      case Node::Alt: {
        // Chains the branches from the last to the first: "a|b|c" becomes a Split between a and a
        // second Split, which chooses between b and c.
        int start = build(*node.children.back(), next);
        for (size_t i = node.children.size() - 1; i-- > 0;) start = add({State::Split, {}, build(*node.children[i], next), start});
        return start;
      }
      case Node::Repeat: {
        const Node& child = *node.children.front();
        int start = next;
        if (node.max == kUnbounded) {
          // The loop state comes first because the body must lead back to it; its out1 is filled
          // in once the body's start is known.
          const int loop = add({State::Split, {}, -1, next});
          if (overflow) return next;
          const int body = build(child, loop);
          states[static_cast<size_t>(loop)].out1 = body;
          start = loop;
        } else {
          // The optional copies are nested, and each Split may leave straight for next. "a{2,4}"
          // becomes two required copies followed by (a(a)?)?, six states in all.
          for (int i = 0; i < node.max - node.min && !overflow; ++i) start = add({State::Split, {}, build(child, start), next});
        }
        for (int i = 0; i < node.min && !overflow; ++i) start = build(child, start);
        return start;
      }
    }
    return next;
  }

 private:
  size_t m_max;
};

void AddClosure(const std::vector<State>& states, int s, std::vector<char>& in, std::vector<int>& list) {
  std::vector<int> stack{s};
  while (!stack.empty()) {
    const int i = stack.back();
    stack.pop_back();
    // Skipping marked states ends the walk on loops that read nothing, as in "(a*)*", and keeps a
    // state from entering the list twice.
    if (i < 0 || in[static_cast<size_t>(i)]) continue;
    in[static_cast<size_t>(i)] = 1;
    const State& st = states[static_cast<size_t>(i)];
    if (st.kind == State::Split) {
      stack.push_back(st.out2);
      stack.push_back(st.out1);
    } else {
      list.push_back(i);
    }
  }
}

}  // namespace

bool BoundedRegexMatch(const std::string& pattern, const std::string& text, size_t maxStates) {
  Parser parser(pattern);
  const std::unique_ptr<Node> tree = parser.parse();
  if (!tree) return false;
  Builder builder(maxStates);
  // Built first, so the match state has index 0 and the tree can be linked to it.
  const int match = builder.add({State::Match, {}, -1, -1});
  const int start = builder.build(*tree, match);
  if (builder.overflow) return false;
  const std::vector<State>& states = builder.states;
  std::vector<int> current, next;
  std::vector<char> in(states.size(), 0);
  AddClosure(states, start, in, current);
  for (const char c : text) {
    next.clear();
    // The marks describe membership in next, so they are cleared for each character; a state is
    // then added once per step however many paths reach it.
    std::fill(in.begin(), in.end(), 0);
    for (const int i : current) {
      const State& st = states[static_cast<size_t>(i)];
      if (st.kind == State::Consume && st.set[static_cast<unsigned char>(c)]) AddClosure(states, st.out1, in, next);
    }
    current.swap(next);
    if (current.empty()) return false;
  }
  // Match counts after the last character alone. For "a|ab" and the text "ab", the match reached
  // after 'a' has no exit and drops out, while the second branch goes on and matches.
  for (const int i : current)
    if (states[static_cast<size_t>(i)].kind == State::Match) return true;
  return false;
}

}  // namespace zo
