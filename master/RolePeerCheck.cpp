#include "RolePeerCheck.h"

// Until the checks are built every sender is refused.
int refuse_unless_local_daemon(const PeerIdentity*, Machine*, int) {
  return 1;
}
int refuse_unless_lower_candidate(const PeerIdentity*, Machine*, const ManagerRole&, int) {
  return 1;
}
int refuse_unless_candidate_master(const PeerIdentity*, Machine*, std::initializer_list<const ManagerRole*>, int) {
  return 1;
}
bool heartbeat_sender(const PeerIdentity*, string&) {
  return false;
}
