// Definitions of the IInteger and IFloat faces; included where node types instantiate them.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdlib>

#include "node_map_impl.h"
#include "value_nodes.h"

namespace platform::genapi::detail {

// Implements the public integer and float access methods as templates over a node type's own raw
// operations, such as ReadInt, WriteInt and MinInt. The public calls take the node map's lock,
// check access, optionally check the range, and then pass to the raw operation of Base. Text
// conversion goes through the same SetValue and GetValue, so it obeys the same checks. The
// CheckRange methods take no lock themselves; SetValue and GetValue call them with it held.
std::string FormatDouble(double v);
int64_t ParseIntText(const Node* node, const std::string& text);
double ParseFloatText(const Node* node, const std::string& text);

// Tests the limits first, then the increment, then the list of valid values, so the exception
// names the first rule broken. The increment counts from the minimum, not from zero: with minimum
// 4 and increment 8, 20 passes (16 % 8 is 0) and 22 fails (18 % 8 is 2).
template <class Base>
void IntegerFace<Base>::CheckRange(int64_t v) {
  const int64_t lo = this->MinInt(), hi = this->MaxInt();
  if (v < lo) ThrowFor(this, "value " + std::to_string(v) + " below the minimum " + std::to_string(lo), "OutOfRangeException");
  if (v > hi) ThrowFor(this, "value " + std::to_string(v) + " above the maximum " + std::to_string(hi), "OutOfRangeException");
  const int64_t inc = this->IncInt();
  // The subtraction is done in 128 bits because v - lo can exceed int64_t, for instance when the
  // minimum is the most negative value.
  if (inc > 1 && (static_cast<__int128>(v) - lo) % inc != 0)
    ThrowFor(this, "value " + std::to_string(v) + " is not on the increment " + std::to_string(inc) + " from " + std::to_string(lo),
             "OutOfRangeException");
  const auto valid = this->ValidInts();
  // An empty list means that there is no such restriction.
  if (!valid.empty() && std::find(valid.begin(), valid.end(), v) == valid.end())
    ThrowFor(this, "value " + std::to_string(v) + " is not one of the valid values", "OutOfRangeException");
}

// With verify off, the range check is skipped, but the node must still be writable.
template <class Base>
void IntegerFace<Base>::SetValue(int64_t value, bool verify) {
  MapLock lock(this->m_map);
  this->CheckWritable();
  if (verify) CheckRange(value);
  this->WriteInt(value, verify);
}

template <class Base>
int64_t IntegerFace<Base>::GetValue(bool verify, bool ignoreCache) {
  MapLock lock(this->m_map);
  this->CheckReadable();
  const int64_t v = this->ReadInt(ignoreCache);
  // Here verify tests the value that came from the node, so a read can throw OutOfRangeException
  // too.
  if (verify) CheckRange(v);
  return v;
}

template <class Base>
int64_t IntegerFace<Base>::GetMin() {
  MapLock lock(this->m_map);
  return this->MinInt();
}

template <class Base>
int64_t IntegerFace<Base>::GetMax() {
  MapLock lock(this->m_map);
  return this->MaxInt();
}

template <class Base>
int64_t IntegerFace<Base>::GetInc() {
  MapLock lock(this->m_map);
  return this->IncInt();
}

template <class Base>
EIncMode IntegerFace<Base>::GetIncMode() {
  MapLock lock(this->m_map);
  // Integers have no mode without an increment: where no list exists, the answer is
  // fixedIncrement.
  return this->ValidInts().empty() ? fixedIncrement : listIncrement;
}

// With bounded set, listed values outside the current limits are dropped: a list of 1, 2, 4, 8
// with limits 2 to 4 gives 2, 4.
template <class Base>
int64_autovector_t IntegerFace<Base>::GetListOfValidValues(bool bounded) {
  MapLock lock(this->m_map);
  auto values = this->ValidInts();
  if (!bounded || values.empty()) return values;
  const int64_t lo = this->MinInt(), hi = this->MaxInt();
  std::erase_if(values, [lo, hi](int64_t v) { return v < lo || v > hi; });
  return values;
}

template <class Base>
gcstring IntegerFace<Base>::ToString(bool verify, bool ignoreCache) {
  return std::to_string(GetValue(verify, ignoreCache));
}

// Parsing happens before SetValue takes the lock, so malformed text fails without touching the
// node.
template <class Base>
void IntegerFace<Base>::FromString(const gcstring& text, bool verify) {
  SetValue(ParseIntText(this, text), verify);
}

template <class Base>
bool IntegerFace<Base>::IsValueCacheValid() const {
  MapLock lock(this->m_map);
  return this->CacheValid();
}

template <class Base>
void FloatFace<Base>::CheckRange(double v) {
  const double lo = this->MinFloat(), hi = this->MaxFloat();
  // NaN needs its own test, since both comparisons below are false for it and would let it pass.
  if (std::isnan(v)) ThrowFor(this, "value is not a number", "OutOfRangeException");
  if (v < lo) ThrowFor(this, "value " + FormatDouble(v) + " below the minimum " + FormatDouble(lo), "OutOfRangeException");
  if (v > hi) ThrowFor(this, "value " + FormatDouble(v) + " above the maximum " + FormatDouble(hi), "OutOfRangeException");
}

template <class Base>
void FloatFace<Base>::SetValue(double value, bool verify) {
  MapLock lock(this->m_map);
  this->CheckWritable();
  if (verify) CheckRange(value);
  this->WriteFloat(value, verify);
}

template <class Base>
double FloatFace<Base>::GetValue(bool verify, bool ignoreCache) {
  MapLock lock(this->m_map);
  this->CheckReadable();
  const double v = this->ReadFloat(ignoreCache);
  if (verify) CheckRange(v);
  return v;
}

template <class Base>
double FloatFace<Base>::GetMin() {
  MapLock lock(this->m_map);
  return this->MinFloat();
}

template <class Base>
double FloatFace<Base>::GetMax() {
  MapLock lock(this->m_map);
  return this->MaxFloat();
}

template <class Base>
bool FloatFace<Base>::HasInc() {
  MapLock lock(this->m_map);
  return this->HasIncFloat();
}

// A value list takes precedence over an increment, and unlike the integer face this one can report
// noIncrement.
template <class Base>
EIncMode FloatFace<Base>::GetIncMode() {
  MapLock lock(this->m_map);
  if (!this->ValidFloats().empty()) return listIncrement;
  return this->HasIncFloat() ? fixedIncrement : noIncrement;
}

template <class Base>
double FloatFace<Base>::GetInc() {
  MapLock lock(this->m_map);
  // Callers can ask HasInc or GetIncMode first to avoid this exception.
  if (!this->HasIncFloat()) ThrowFor(this, "has no increment", "AccessException");
  return this->IncFloat();
}

template <class Base>
double_autovector_t FloatFace<Base>::GetListOfValidValues(bool bounded) {
  MapLock lock(this->m_map);
  auto values = this->ValidFloats();
  if (!bounded || values.empty()) return values;
  const double lo = this->MinFloat(), hi = this->MaxFloat();
  std::erase_if(values, [lo, hi](double v) { return v < lo || v > hi; });
  return values;
}

template <class Base>
gcstring FloatFace<Base>::ToString(bool verify, bool ignoreCache) {
  return FormatDouble(GetValue(verify, ignoreCache));
}

template <class Base>
void FloatFace<Base>::FromString(const gcstring& text, bool verify) {
  SetValue(ParseFloatText(this, text), verify);
}

template <class Base>
bool FloatFace<Base>::IsValueCacheValid() const {
  MapLock lock(this->m_map);
  return this->CacheValid();
}

}  // namespace platform::genapi::detail
