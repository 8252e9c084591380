// Takes the object model's free lists but a given number, so that a test meets the end of its room
// (65535 lists for the process); gives them back when released or destroyed.
#pragma once

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

#include "objmodel/objmodel.h"

namespace zotest {

class ListRoomFiller {
 public:
  explicit ListRoomFiller(size_t leave) {
    for (;;) {
      HOBJ h = -1;
      if (zoPropListCreate(&h, "Filler", 0, cfReadAccess | cfWriteAccess, 0) != 0) break;
      m_lists.push_back(h);
    }
    EXPECT_GT(m_lists.size(), leave + 500) << "the object model had little room to begin with";
    for (size_t i = 0; i < leave && !m_lists.empty(); ++i) {
      zoPropListDelete(m_lists.back(), 1);
      m_lists.pop_back();
    }
  }
  ~ListRoomFiller() { release(); }
  ListRoomFiller(const ListRoomFiller&) = delete;
  ListRoomFiller& operator=(const ListRoomFiller&) = delete;

  void release() {
    for (HOBJ h : m_lists) zoPropListDelete(h, 1);
    m_lists.clear();
  }

 private:
  std::vector<HOBJ> m_lists;
};

}  // namespace zotest
