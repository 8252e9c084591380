// The administrator check shared by the producer and the camera core.
#pragma once

namespace zo {
// True when the calling thread runs with administrator rights: root or CAP_SYS_ADMIN in effect, in
// the machine's own user namespace (root of a user namespace of its own is not an administrator).
bool IsUserAdministrator();
}  // namespace zo
