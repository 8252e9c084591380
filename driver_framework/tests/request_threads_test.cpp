// The request object under concurrent chain threads: stored processing results and state changes.
#include <thread>

#include "request_fixture.h"

namespace zo::test {
namespace {

class RequestThreadsTest : public RequestTest {};

TEST_F(RequestThreadsTest, ResultsStoredFromSeveralThreadsAreAllPublished) {
  m_driver->BuildTemplates();
  auto request = m_driver->AddRequest();
  std::vector<std::thread> threads;
  for (uint16_t id = 0; id < 2; ++id) {
    threads.emplace_back([&request, id] {
      for (int i = 0; i < 200; ++i) request->SetImageProcessingResult(id, i % 2 ? iprApplied : iprFailed);
      request->SetImageProcessingResult(id, id == 0 ? iprNotApplicable : iprApplied);
    });
  }
  threads.emplace_back([&request] {
    for (int i = 0; i < 50; ++i) request->SetRequestState(i % 2 ? rsCapturing : rsReady, 0, true);
  });
  for (std::thread& t : threads) t.join();
  request->UpdateRequestInfo();
  const HOBJ results = Child(Child(request->GetList(), kRequestInfoPos), kInfoImageProcessingResults);
  EXPECT_EQ(ComponentRef(Child(results, 0)).readI(), iprNotApplicable);
  EXPECT_EQ(ComponentRef(Child(results, 1)).readI(), iprApplied);
  EXPECT_EQ(request->GetRequestState(), rsCapturing);
}

}  // namespace
}  // namespace zo::test
