// The notices of a manager switch. Until they are built no notice goes
// out, as before.
#include "ManagerNotices.h"

ManagerNotices::ManagerNotices(Master& m) : master_(m) {
  (void)master_;
}

void ManagerNotices::sendLocal(RoleKind) {}
void ManagerNotices::announce(RoleKind) {}
void ManagerNotices::forward(RoleKind) {}
int ManagerNotices::oldestRESDVersion() {
  return -1;
}
void ManagerNotices::oldestRESDVersion(int) {}
