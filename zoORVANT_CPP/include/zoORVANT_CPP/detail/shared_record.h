// A record shared by reference count between copies of one wrapper object; the last copy frees it.
#pragma once

#include <utility>

namespace zoORVANT::duzudav::detail {

// Record has an int member refCount, 1 at creation. Not thread-safe: a wrapper object and its
// copies are used from one thread at a time.
template <typename Record>
class SharedRecord {
 public:
  explicit SharedRecord(Record* record) : m_pRecord(record) {}
  SharedRecord(const SharedRecord& other) : m_pRecord(other.m_pRecord) { ++m_pRecord->refCount; }
  SharedRecord& operator=(const SharedRecord& other) {
    if (m_pRecord != other.m_pRecord) {
      release();
      m_pRecord = other.m_pRecord;
      ++m_pRecord->refCount;
    }
    return *this;
  }
  ~SharedRecord() { release(); }

  Record* operator->() const { return m_pRecord; }
  Record& operator*() const { return *m_pRecord; }
  Record* get() const { return m_pRecord; }

 private:
  Record* m_pRecord;

  void release() {
    if (--m_pRecord->refCount == 0) delete m_pRecord;
  }
};

}  // namespace zoORVANT::duzudav::detail
