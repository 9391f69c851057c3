// QueryRegisteredHostsInboundTransaction (QueryRegisteredHostsCmd 223): a
// configuration host asks for the hosts registered with the cluster's
// configuration service. The request carries nothing after its command
// number. Taken only from a daemon of a machine of the configuration
// (InboundColTransAction). Gives up the framework's thread control.
//
// With a configuration read from the database the question's record is
// read to its end and the answer is one record: the registered hosts of the
// configuration database in registration order, then every member machine
// of the machine groups (groups in name order; a machine joins its group
// when its execution daemon reports) that belongs to the configuration in
// force and is not in the list yet, as one string container
// (Vector<string>); the status is that of the end of record. A database that
// cannot be read is logged and the list holds the group members alone.
// Without a database configuration the question is logged and not answered
// (status 0): the asking host sees the connection end.
//
// The two seams are the daemon's: fromDatabase() (its master configuration
// names a database) and registeredHosts() (CvConfigDB); a test gives its
// own. Runs under the transaction's shared hold of the Configuration lock;
// takes CvMachineGroupSync shared, then each machine's lock alone.
#pragma once

#include <vector>

#include "InboundColTransAction.h"
#include "util/String.h"

class QueryRegisteredHostsInboundTransaction : public InboundColTransAction {
 public:
  void do_command() override;
  void set_thread_control() override;

 protected:
  virtual bool fromDatabase();
  // The hosts of the configuration database, as
  // CvConfigDB::getRegisteredHostNames answers them.
  virtual int registeredHosts(std::vector<string>& names);
};
