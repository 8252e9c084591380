// Tests of events, mutexes, semaphores, the critical section and the scope guards.
#include "support/sync.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include "support/system_info.h"

namespace {

// Named objects live in a store of our own for this test program.
class NamedObjectStore : public ::testing::Environment {
 public:
  // Runs before the first test of the program, so the variable is in place before a test creates a
  // named object. The process id in the directory name keeps parallel runs apart.
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("zo_sync_test_" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    setenv("ZO_PLATFORM_IPC_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

 private:
  std::filesystem::path dir_;
};
// Registration happens during static initialisation, ahead of the test run. GoogleTest takes
// ownership of the environment, so nothing here may delete it.
const auto* const kStore = ::testing::AddGlobalTestEnvironment(new NamedObjectStore);

// The process id keeps names from colliding with those of another running copy of the tests.
std::string uniqueName(const char* base) { return std::string(base) + "_" + std::to_string(getpid()); }

TEST(CEvent, ManualAndAutoReset) {
  // The first argument selects manual reset and the second the initial state: this event starts
  // unset and, once set, satisfies waits until reset() is called.
  zo::CEvent manual(true, false, nullptr);
  EXPECT_EQ(manual.waitFor(0), zo::kWaitTimeout);
  EXPECT_TRUE(manual.set());
  EXPECT_EQ(manual.waitFor(0), zo::kWaitSignalled);
  EXPECT_EQ(manual.waitFor(0), zo::kWaitSignalled);  // stays set
  EXPECT_TRUE(manual.reset());
  EXPECT_EQ(manual.waitFor(0), zo::kWaitTimeout);

  zo::CEvent automatic(false, true, nullptr);
  EXPECT_EQ(automatic.waitFor(0), zo::kWaitSignalled);
  EXPECT_EQ(automatic.waitFor(0), zo::kWaitTimeout);  // consumed by the first wait
}

TEST(CEvent, NamedEventIsSharedByName) {
  const std::string name = uniqueName("zo_sync_event");
  // Both constructors get the same name, so the second attaches to the first one's event, and a
  // set() through one object is seen by a wait through the other.
  zo::CEvent first(true, false, name.c_str());
  zo::CEvent second(true, false, name.c_str());
  ASSERT_NE(second.handle(), nullptr);
  EXPECT_TRUE(first.set());
  EXPECT_EQ(second.waitFor(0), zo::kWaitSignalled);
}

// Names are shared between kinds of object, so an event cannot take a mutex's name. The failed
// object can still be called, but its wait reports a timeout just like an unset event; handle() is
// what tells the two apart.
TEST(CSyncObj, FailedCreationGivesNullHandleAndFalseResults) {
  const std::string name = uniqueName("zo_sync_kind");
  zo::CMutex mutex(false, name.c_str());
  ASSERT_NE(mutex.handle(), nullptr);
  zo::CEvent clash(true, false, name.c_str());  // the name belongs to a mutex
  EXPECT_EQ(clash.handle(), nullptr);
  EXPECT_EQ(clash.waitFor(0), zo::kWaitTimeout);
  EXPECT_FALSE(clash.set());
  EXPECT_FALSE(clash.reset());
}

TEST(CMutex, AbandonedMutexReturnsZeroAndGivesOwnership) {
  zo::CMutex mutex(false, nullptr);
  // The thread takes the mutex and ends while holding it. The join makes sure it is gone before
  // the next wait, which reports the abandonment yet still grants ownership; that is why the first
  // release succeeds and the second fails.
  std::thread owner([&] { EXPECT_EQ(mutex.waitFor(zo::INFINITE), zo::kWaitSignalled); });
  owner.join();  // ends without releasing
  EXPECT_EQ(mutex.waitFor(zo::INFINITE), zo::kWaitAbandoned);
  EXPECT_TRUE(mutex.release());
  EXPECT_FALSE(mutex.release());  // no longer owned
}

TEST(CMutex, ReleaseByNonOwnerFailsAndNamedMutexIsVisible) {
  const std::string name = uniqueName("zo_sync_mutex");
  EXPECT_FALSE(zo::NamedMutexExists(name.c_str()));
  {
    // Passing true makes the creating thread the owner from the start, so the final release needs
    // no wait before it.
    zo::CMutex mutex(true, name.c_str());
    EXPECT_TRUE(zo::NamedMutexExists(name.c_str()));
    bool releasedByOther = true;
    // Ownership belongs to a thread, not to the object, so a release from here must fail and leave
    // the owner's hold intact. The join orders the write to the plain bool before its read.
    std::thread other([&] { releasedByOther = mutex.release(); });
    other.join();
    EXPECT_FALSE(releasedByOther);
    EXPECT_TRUE(mutex.release());
  }
  // The name goes away with the mutex object that held it, at the end of the block above.
  EXPECT_FALSE(zo::NamedMutexExists(name.c_str()));
}

TEST(CMutexLocker, HoldsForScopeAndReleases) {
  zo::CMutex mutex(false, nullptr);
  {
    zo::CMutexLocker lock(mutex);
    EXPECT_TRUE(lock.owned());
    int otherResult = -1;
    // The attempt comes from a second thread because exclusion applies between threads; a zero
    // timeout turns a held mutex into an immediate result.
    std::thread other([&] { otherResult = mutex.waitFor(0); });
    other.join();
    EXPECT_EQ(otherResult, zo::kWaitTimeout);
  }
  int afterResult = -1;
  std::thread after([&] {
    afterResult = mutex.waitFor(0);
    // Released before the thread ends, so that the mutex is not left abandoned.
    mutex.release();
  });
  after.join();
  EXPECT_EQ(afterResult, zo::kWaitSignalled);
}

TEST(CSemaphore, CountsAndRefusesPastMaximum) {
  // The count starts at 1 with a maximum of 2. The first release reports the previous 1 and makes
  // it 2; the second is refused and changes nothing, so two waits succeed and the third times out.
  // From 0, releasing 2 at once just reaches the maximum.
  zo::CSemaphore semaphore(1, 2, nullptr);
  int32_t previous = -1;
  EXPECT_TRUE(semaphore.release(1, &previous));
  EXPECT_EQ(previous, 1);
  EXPECT_FALSE(semaphore.release(1, &previous));  // would pass the maximum of 2
  EXPECT_EQ(semaphore.waitFor(0), zo::kWaitSignalled);
  EXPECT_EQ(semaphore.waitFor(0), zo::kWaitSignalled);
  EXPECT_EQ(semaphore.waitFor(0), zo::kWaitTimeout);
  EXPECT_TRUE(semaphore.release(2, nullptr));
}

TEST(CCriticalSection, IsRecursiveAndExcludesOtherThreads) {
  zo::CCriticalSection section;
  // A plain int on purpose of the check: the section is its sole protection, so overlapping
  // increments could be lost and the total fall short of 2 x 1000.
  int counter = 0;
  auto work = [&] {
    for (int i = 0; i < 1000; ++i) {
      zo::CCriticalSectionLocker outer(section);
      // Locks the section again on the thread that holds it; without recursion this would hang.
      // The two lockers unwind in reverse order after the increment.
      zo::CCriticalSectionLocker inner(section);
      ++counter;
    }
  };
  std::thread a(work), b(work);
  a.join();
  b.join();
  EXPECT_EQ(counter, 2000);
}

}  // namespace
