// FixtureResMgr plays the resource manager for the status command's tests
// and benchmark: a network process on a free loopback port that answers the
// region (207), machine (32), cluster (18) and machine-group (230) queries
// with the objects a test gave it, each answer routed under the route-flag
// word of its query and closed by the ending integer, as the resource
// manager answers them. It keeps the host names of every query it was sent
// (hostsAsked), so that a test can see what the command asked for.
// It also answers the energy tag query (247) with the tags given under
// QueryEnergyTagCmd, their number first (-2 and no tag once
// setEnergyAware(false)), keeping each query's lists (etagQueries), and
// the energy tag removal (248): each request is kept (removals) and
// acknowledged with the number setRemovalAnswer gave (0 at start).
// writeConfig writes a master and a cluster configuration that point
// RESOURCE_MANAGER_LIST and the resource manager's stream port at it.
//
// Ownership: the fixture holds one reference on each object it was given
// (released when it is destroyed). Objects are added before start(); the
// connection threads only read them.
// Thread safety: add(), setEnergyAware() and setRemovalAnswer() before
// start(); hostsAsked, queries, etagQueries and removals may be called at
// any time (under the fixture's lock).
// Failure results: start() answers the port or -1; a query that cannot be
// read is dropped without an answer (the command then reports the broken
// conversation).
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "api/common/QueryParms.h"
#include "config/CvCluster.h"
#include "config/CvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "fwork/CommandDriver.h"
#include "fwork/InboundTransAction.h"
#include "sdo/Context.h"
#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "tests/system/common/TestPeer.h"
#include "util/Ref.h"
#include "util/testing/FileText.h"

class FixtureResMgr : public TestPeer<FixtureResMgr> {
 public:
  static constexpr const char* kHost = "127.0.0.1";
  // The route-flag word of each query's answer.
  static unsigned int answerFlag(int command) { return 0xC8000000u | static_cast<unsigned int>(command); }

  ~FixtureResMgr() override { stop(); }

  // One more object of the answer to command (QueryRegionsCmd,
  // QueryMachinesCmd, QueryClustersCmd, QueryMachineGroupCmd or
  // QueryEnergyTagCmd); the fixture takes its own reference.
  void add(int command, Context* object) { answers_[command].push_back(Ref<Context>(object, "FixtureResMgr")); }

  // Whether the cluster is energy aware (the tag query answers -2 when not).
  void setEnergyAware(bool on) { energy_aware_ = on; }
  // What a removal request is acknowledged with.
  void setRemovalAnswer(int ack) { removal_answer_ = ack; }

  // One removal request as it came.
  struct Removal {
    std::string user, job, tag;
    int64_t deadline = 0;
  };

  // Starts serving; answers the port, or -1.
  int start() {
    initialize(0, nullptr);
    for (int c :
         {QueryRegionsCmd, QueryMachinesCmd, QueryClustersCmd, QueryMachineGroupCmd, QueryEnergyTagCmd})
      commandTable->initCmd(c, command_name(c), CommandDriver<QueryIn>::run);
    commandTable->initCmd(DeleteEnergyTagCmd, command_name(DeleteEnergyTagCmd), CommandDriver<RemoveIn>::run);
    port_ = openStreamListener(0, kHost);
    return port_;
  }
  int port() const { return port_; }

  // The host lists of the queries received, in order, each as "name name".
  std::vector<std::string> hostsAsked(int command) {
    std::lock_guard<std::mutex> g(lock_);
    return asked_[command];
  }
  // Every query command received, in order.
  std::vector<int> queries() {
    std::lock_guard<std::mutex> g(lock_);
    return order_;
  }
  // The energy tag queries received, in order, each as
  // "flag=N users=a,b steps=s etags=t".
  std::vector<std::string> etagQueries() {
    std::lock_guard<std::mutex> g(lock_);
    return etag_asked_;
  }
  // The removal requests received, in order.
  std::vector<Removal> removals() {
    std::lock_guard<std::mutex> g(lock_);
    return removals_;
  }

  // Writes Corva.cfg and cluster.cfg into dir (a directory path) with the
  // resource manager at host:port; answers the master configuration's path.
  static std::string writeConfig(const std::string& dir, int port, const std::string& host = kHost) {
    write_file(dir + "/Corva.cfg", "CorvaUserid = root\nCorvaConfig = " + dir + "/cluster.cfg\n");
    write_file(dir + "/cluster.cfg", "CORVA_ADMIN = root\nCENTRAL_MANAGER_LIST = " + host +
                                         "\nRESOURCE_MANAGER_LIST = " + host +
                                         "\nRESOURCE_MANAGER_STREAM_PORT = " + std::to_string(port) +
                                         "\n[machine default]\n[machine " + host + "]\n");
    return dir + "/Corva.cfg";
  }

 private:
  // One query: the parameters, then the given objects and the ending
  // integer in one record.
  class QueryIn : public InboundTransAction {
   public:
    void do_command() override {
      FixtureResMgr* peer = self();
      int command = static_cast<int>(stream->routeFlag() & 0xffffff);
      Ref<QueryParms> parms(new QueryParms(CMD_FROM_USER), "FixtureResMgr::QueryIn");
      stream->decode();
      Element* e = parms.get();
      if (!stream->route(e) || !stream->skiprecord() || !peer) {
        status = 0;
        return;
      }
      std::vector<Ref<Context>> objects;
      {
        std::lock_guard<std::mutex> g(peer->lock_);
        std::string hosts;
        for (int i = 0; i < parms->HostList.size(); ++i)
          hosts += (i ? " " : "") + std::string(parms->HostList[i].c_str());
        peer->asked_[command].push_back(hosts);
        peer->order_.push_back(command);
        if (command == QueryEnergyTagCmd)
          peer->etag_asked_.push_back(
              "flag=" + std::to_string(parms->Flag) + " users=" + joined(parms->UserList) +
              " steps=" + joined(parms->StepList) + " etags=" + joined(parms->ETagList));
        auto found = peer->answers_.find(command);
        if (found != peer->answers_.end()) objects = found->second;
      }
      stream->routeFlag(answerFlag(command));
      stream->encode();
      // The tag answer: the number of tags first; -2 and none when the
      // cluster is not energy aware.
      if (command == QueryEnergyTagCmd) {
        int n = peer->energy_aware_ ? static_cast<int>(objects.size()) : -2;
        if (n < 0) objects.clear();
        if (!stream->route(n)) {
          status = 0;
          stream->routeFlag(0);
          return;
        }
      }
      for (Ref<Context>& o : objects) {
        Element* out = o.get();
        // As the resource manager answers: the cluster with its status, a
        // group as an answer copy (with its summary for the group query).
        if (auto* group = dynamic_cast<CvMachineGroup*>(o.get()))
          group->set_answer_form(command == QueryMachineGroupCmd ? CvMachineGroup::ANSWER_WITH_SUMMARY
                                                                 : CvMachineGroup::ANSWER);
        auto* cluster = dynamic_cast<CvCluster*>(o.get());
        if (!(cluster ? cluster->route_with_status(*stream) : stream->route(out))) {
          status = 0;
          stream->routeFlag(0);
          return;
        }
      }
      Element* ending = Element::allocate_int(0);
      status = stream->route(ending) && stream->endofrecord(1);
      ending->deallocate();
      stream->routeFlag(0);
    }
  };

  // A removal request: the user, the job or step id, the tag name and the
  // deadline in one record, acknowledged with one int.
  class RemoveIn : public InboundTransAction {
   public:
    void do_command() override {
      FixtureResMgr* peer = self();
      string user, job, tag;
      int64_t deadline = 0;
      stream->decode();
      if (!peer || !stream->route(user) || !stream->route(job) || !stream->route(tag) ||
          !stream->route(deadline) || !stream->skiprecord()) {
        status = 0;
        return;
      }
      {
        std::lock_guard<std::mutex> g(peer->lock_);
        peer->removals_.push_back({user.c_str(), job.c_str(), tag.c_str(), deadline});
      }
      status = send_ack(peer->removal_answer_);
    }
  };

  static std::string joined(Vector<string>& v) {
    std::string out;
    for (int i = 0; i < v.size(); ++i) out += (i ? "," : "") + std::string(v[i].c_str());
    return out;
  }

  std::map<int, std::vector<Ref<Context>>> answers_;  // filled before start()
  bool energy_aware_ = true;                          // set before start()
  int removal_answer_ = 0;                            // set before start()
  std::vector<std::string> etag_asked_;
  std::vector<Removal> removals_;
  int port_ = -1;
  std::mutex lock_;
  std::map<int, std::vector<std::string>> asked_;
  std::vector<int> order_;
};
