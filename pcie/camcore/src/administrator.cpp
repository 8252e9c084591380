// The administrator check: the one place that decides who may act as administrator.
#include "camcore/administrator.h"

#include <linux/capability.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>

#include "platform/process.h"

namespace zo {
namespace {
// The calling thread's effective capability set.
bool HasEffectiveCapability(int capability) {
  __user_cap_header_struct header{_LINUX_CAPABILITY_VERSION_3, 0};
  __user_cap_data_struct data[_LINUX_CAPABILITY_U32S_3] = {};
  if (syscall(SYS_capget, &header, data) != 0) return false;
  return (data[capability / 32].effective & (1u << (capability % 32))) != 0;
}
}  // namespace

bool IsUserAdministrator() {
  if (!platform::InMachineUserNamespace()) return false;
  return geteuid() == 0 || HasEffectiveCapability(CAP_SYS_ADMIN);
}

namespace {
std::atomic<AdministratorCheck> g_check{IsUserAdministrator};
}

void SetAdministratorCheck(AdministratorCheck check) { g_check.store(check ? check : IsUserAdministrator); }
bool CallerIsAdministrator() { return g_check.load()(); }

}  // namespace zo
