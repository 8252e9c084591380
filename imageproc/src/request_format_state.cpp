// Side table of the format fields of requests, keyed by the request object.
#include "imageproc/request_format_state.h"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace zo {
namespace {

struct StateTable {
  std::mutex lock;  // guards states
  std::map<const CProcHead*, std::unique_ptr<RequestFormatState>> states;
};

StateTable& Table() {
  static StateTable table;
  return table;
}

}  // namespace

RequestFormatState& FormatStateOf(const CProcHead& request) {
  StateTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  std::unique_ptr<RequestFormatState>& state = table.states[&request];
  if (!state) state = std::make_unique<RequestFormatState>();
  return *state;
}

void ForgetFormatState(const CProcHead& request) {
  StateTable& table = Table();
  std::lock_guard<std::mutex> guard(table.lock);
  table.states.erase(&request);
}

void RestrictAcceptedFormats(RequestFormatState& state, const std::vector<int32_t>& supported) {
  std::vector<int32_t>& accepted = state.acceptedInputFormats;
  accepted.erase(std::remove_if(accepted.begin(), accepted.end(),
                                [&](int32_t f) { return std::find(supported.begin(), supported.end(), f) == supported.end(); }),
                 accepted.end());
}

bool IsAcceptedFormat(const RequestFormatState& state, int32_t format) {
  const std::vector<int32_t>& accepted = state.acceptedInputFormats;
  return std::find(accepted.begin(), accepted.end(), format) != accepted.end();
}

}  // namespace zo
