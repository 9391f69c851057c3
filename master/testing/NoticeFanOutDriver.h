// NoticeFanOutDriver: one central-manager notice fanned out directly to the
// masters of a cluster of n machines, as a master does it (NoticeFanOut's
// direct set, one CMnotifyStreamCommandOut per machine on the master's own
// queues), for the benchmark. Machine i is the loopback address
// 127.0.(1 + i / 250).(1 + i % 250), so every notice takes a connection of
// its own while one listener on all addresses of a port plays every master.
// The queues live as long as the driver; its destructor shuts them down.
#pragma once

#include <string>

#include "CMnotifyStreamCommandOut.h"
#include "MasterQueues.h"
#include "NoticeFanOut.h"

class NoticeFanOutDriver {
 public:
  NoticeFanOutDriver(int machines, int master_port) : queues_("127.0.0.1"), fan_(input(machines), same) {
    MasterQueues::Ports p;
    p.master_stream = master_port;
    queues_.setPorts(p);
  }
  ~NoticeFanOutDriver() { queues_.shutdown(); }

  // Queues the notices; answers how many were queued.
  int fanOut() {
    int queued = 0;
    for (const std::string& host : fan_.direct(fan_.unite(fan_.cmNodes(), fan_.resdNodes()), "")) {
      auto* t = new CMnotifyStreamCommandOut("127.0.0.1");
      t->get_ref(nullptr);
      queued += queues_.queueStreamMasterOf(string(host.c_str()), t);
      t->rel_ref(nullptr);
    }
    return queued;
  }

 private:
  static bool same(const std::string& a, const std::string& b) { return a == b; }
  static NoticeFanOut::Input input(int machines) {
    NoticeFanOut::Input in;
    in.self = "127.0.0.1";
    in.cm_list = {"127.0.0.1"};
    in.resd_list = {"127.0.0.1"};
    for (int i = 0; i < machines; ++i)
      in.machines.push_back({"127.0." + std::to_string(1 + i / 250) + "." + std::to_string(1 + i % 250), ""});
    return in;
  }

  MasterQueues queues_;
  NoticeFanOut fan_;
};
