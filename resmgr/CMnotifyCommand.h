// CMnotifyCommand (CMnotifyCmd 67): the master names a new central manager,
// one string in one record; nothing is answered. The resource manager then
// sends its machine data to that host, so the notice is taken only from a
// cluster daemon on the resource manager's own machine (its master, by the
// authenticated identity); anyone else is refused and logged. The queue to
// the central manager is re-pointed with the Configuration lock held
// exclusive (traded for the shared hold the transaction runs under, and
// traded back). A name that cannot be read changes nothing.
#pragma once

#include "fwork/InboundTransAction.h"
#include "util/String.h"

class CMnotifyCommand : public InboundTransAction {
 public:
  // Longest central-manager name taken.
  static constexpr int kMaxNameLength = 1024;

  int commandFilter() override;
  void do_command() override;

  string central_manager;
};
