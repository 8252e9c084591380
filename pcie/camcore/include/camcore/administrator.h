// The administrator check shared by the producer and the camera core.
#pragma once

namespace zo {
// True when the calling thread runs with administrator rights: root or CAP_SYS_ADMIN in effect, in
// the machine's own user namespace (root of a user namespace of its own is not an administrator).
bool IsUserAdministrator();
// The check the camera core's service functions ask: IsUserAdministrator unless a test sets its
// own (nullptr restores it).
using AdministratorCheck = bool (*)();
void SetAdministratorCheck(AdministratorCheck check);
bool CallerIsAdministrator();
}  // namespace zo
