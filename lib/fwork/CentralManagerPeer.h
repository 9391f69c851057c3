// peer_is_central_manager is the check of the orders that only the
// cluster's current central manager may give: the connection proved a
// cluster daemon (its credential: root or the product account on a machine
// of the cluster) and its machine is the one the process's manager queues
// name as the central manager now (the first of the configured list, or
// the one a take-over notice named). A process without a central manager
// accepts nobody. Thread-safe; reads only.
#pragma once

class CvNetProcess;
class Machine;
class PeerIdentity;

bool peer_is_central_manager(CvNetProcess* process, const PeerIdentity* peer, Machine* machine);
