// Local-area means of defective-pixel detection from running column sums and prefix sums, equal
// to the integer means taken directly over each pixel's window.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace zo::detection {

// Columns or rows [lo, hi) of the window of position p in a line of size positions: n before the
// position and n - 1 after it, moved inwards at the borders.
struct Range {
  int lo;
  int hi;
};
inline Range WindowOf(int p, int size, int n) {
  if (p < n) return {0, std::min(2 * n, size)};
  if (p > size - n) return {std::max(0, size - 2 * n), size};
  return {p - n, p + n};
}

// Count of the integers in [lo, hi) whose parity is p.
inline int64_t CountWithParity(int lo, int hi, int p) {
  auto below = [p](int x) { return int64_t((x + 1 - p) / 2); };
  return below(hi) - below(lo);
}

// Samples of T in an image: channel k of pixel (c, r) at base + r * pitch + c * pixelBytes + k * sizeof(T).
template <class T>
struct SampleView {
  const uint8_t* base;
  std::ptrdiff_t pitch;
  int pixelBytes;
  int channels;
  int width;
  int height;

  T At(int c, int r, int k) const {
    T v;
    std::memcpy(
        &v, base + pitch * r + std::ptrdiff_t(c) * pixelBytes + std::ptrdiff_t(k) * std::ptrdiff_t(sizeof(T)),
        sizeof(T));
    return v;
  }
};

// Window sums for the pixels of one row at a time. Rows must be visited in ascending order; each
// visit slides the column sums over the rows that left and entered the window. With byParity the
// sums are kept apart for the four (row parity, column parity) positions of a 2 x 2 cell.
// Bound to one thread.
template <class T>
class LocalAreaSums {
 public:
  LocalAreaSums(const SampleView<T>& view, int halfSize, bool byParity)
      : m_view(view), m_n(halfSize), m_groups(byParity ? 2 : 1) {
    const size_t columns = size_t(view.width);
    m_columnSums.assign(size_t(view.channels) * size_t(m_groups) * columns, 0);
    const int prefixSets = byParity ? 4 : 1;
    m_prefix.assign(size_t(view.channels) * size_t(prefixSets) * (columns + 1), 0);
  }

  // Makes the sums those of the window rows of row r.
  void MoveToRow(int r) {
    const Range rows = WindowOf(r, m_view.height, m_n);
    if (!m_started || rows.lo >= m_rows.hi) {
      std::fill(m_columnSums.begin(), m_columnSums.end(), 0);
      for (int y = rows.lo; y < rows.hi; ++y) AddRow(y, +1);
    } else {
      for (int y = m_rows.lo; y < rows.lo; ++y) AddRow(y, -1);
      for (int y = m_rows.hi; y < rows.hi; ++y) AddRow(y, +1);
    }
    m_rows = rows;
    m_started = true;
    BuildPrefix();
  }

  Range Rows() const { return m_rows; }

  // floor(sum / count) of channel k over the whole window of column c.
  uint32_t Mean(int c, int k) const {
    const Range cols = WindowOf(c, m_view.width, m_n);
    const uint64_t* pre = Prefix(k, 0);
    const uint64_t count = uint64_t(cols.hi - cols.lo) * uint64_t(m_rows.hi - m_rows.lo);
    return uint32_t((pre[cols.hi] - pre[cols.lo]) / count);
  }

  // floor(sum / count) of channel 0 over the window samples of column c whose cell position
  // (row parity * 2 + column parity) has its bit set in mask. Needs byParity.
  uint32_t MeanOf(int c, unsigned mask) const {
    const Range cols = WindowOf(c, m_view.width, m_n);
    uint64_t sum = 0;
    int64_t count = 0;
    for (int pos = 0; pos < 4; ++pos) {
      if (!(mask & (1u << pos))) continue;
      const uint64_t* pre = Prefix(0, pos);
      sum += pre[cols.hi] - pre[cols.lo];
      count += CountWithParity(m_rows.lo, m_rows.hi, pos >> 1) * CountWithParity(cols.lo, cols.hi, pos & 1);
    }
    return count > 0 ? uint32_t(sum / uint64_t(count)) : 0;
  }

 private:
  uint32_t* ColumnSums(int k, int group) {
    return m_columnSums.data() + (size_t(k) * size_t(m_groups) + size_t(group)) * size_t(m_view.width);
  }
  size_t PrefixStart(int k, int set) const {
    const size_t sets = m_groups == 2 ? 4 : 1;
    return (size_t(k) * sets + size_t(set)) * (size_t(m_view.width) + 1);
  }
  const uint64_t* Prefix(int k, int set) const { return m_prefix.data() + PrefixStart(k, set); }
  uint64_t* Prefix(int k, int set) { return m_prefix.data() + PrefixStart(k, set); }

  void AddRow(int y, int sign) {
    const int group = m_groups == 2 ? (y & 1) : 0;
    for (int k = 0; k < m_view.channels; ++k) {
      uint32_t* sums = ColumnSums(k, group);
      for (int x = 0; x < m_view.width; ++x) {
        const uint32_t v = m_view.At(x, y, k);
        sums[x] = sign > 0 ? sums[x] + v : sums[x] - v;
      }
    }
  }

  void BuildPrefix() {
    const size_t columns = size_t(m_view.width);
    for (int k = 0; k < m_view.channels; ++k) {
      if (m_groups == 1) {
        uint64_t* pre = Prefix(k, 0);
        const uint32_t* sums = ColumnSums(k, 0);
        for (size_t x = 0; x < columns; ++x) pre[x + 1] = pre[x] + sums[x];
        continue;
      }
      for (int pos = 0; pos < 4; ++pos) {
        uint64_t* pre = Prefix(k, pos);
        const uint32_t* sums = ColumnSums(k, pos >> 1);
        const size_t columnParity = size_t(pos & 1);
        for (size_t x = 0; x < columns; ++x) pre[x + 1] = pre[x] + ((x & 1) == columnParity ? sums[x] : 0);
      }
    }
  }

  SampleView<T> m_view;
  int m_n;
  int m_groups;
  bool m_started = false;
  Range m_rows{0, 0};
  std::vector<uint32_t> m_columnSums;  // [channel][row parity group][column]
  std::vector<uint64_t> m_prefix;      // [channel][set][column + 1]
};

}  // namespace zo::detection
