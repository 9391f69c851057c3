/*
 * Decides whether a command's peer may act for the user it names, against one mutex-guarded list
 * that setAdministrators replaces and each check reads afresh.
 */
#include "fwork/CvUserCommand.h"

#include <mutex>

#include "net/PeerIdentity.h"

namespace {
std::mutex g_admin_lock;

// Never destroyed: transactions may still ask while the process exits.
Vector<string>& administrators() {
  static Vector<string>* names = new Vector<string>(0, 5);
  return *names;
}
}  // namespace

void CvUserCommand::setAdministrators(const Vector<string>& names) {
  // Indexing inside the count changes nothing.
  auto& from = const_cast<Vector<string>&>(names);
  Vector<string> copy(0, 5);
  for (int i = 0; i < from.size(); ++i)
    if (!from[i].empty()) copy.insert(from[i]);
  // The filtered copy is built before locking, so readers wait only for the assignment.
  std::lock_guard<std::mutex> g(g_admin_lock);
  administrators() = copy;
}

int CvUserCommand::isAdministrator(const string& user) {
  std::lock_guard<std::mutex> g(g_admin_lock);
  return administrators().find(user);
}

int CvUserCommand::cmdUserMatchesPeer() const {
  const PeerIdentity* id = peerIdentity();
  // An empty peer name must stop here, or it would equal an empty CmdUser.
  if (!id || !id->authenticated || id->user.empty()) return 0;
  if (id->user == CmdUser) return 1;
  return isAdministrator(id->user);
}
