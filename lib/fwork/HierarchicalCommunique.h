// HierarchicalCommunique is one message that travels down a tree of daemons
// (HierarchicalMessageCmd 103): it carries one HierarchicalData payload to
// every machine of its destination list. The sender reaches at most
// `fanout` machines itself; each of them passes the message on to its own
// part of the list, and so on.
//
// Tree layout: on a node, entry 0 of the list is the node itself and entries
// 1 to children() are its children; the entries after them are dealt to the
// children in turn, each child's list starting with the child. The root (the
// originator) is not in its own list: all its entries are below it.
//
// A machine that cannot be reached is reported, with every machine below it,
// as failed (HIC_COMM_ERROR): on the root straight to the payload's
// reportFailure, on any other node by a HierarchicalFailureCmd 102 to the
// originator. A node whose own delivery fails reports itself the same way.
//
// Ownership: the communique holds one reference on its payload. rootSend and
// forward take over the caller's reference on the communique.
#pragma once

#include <atomic>
#include <vector>

#include "net/HierarchicalData.h"
#include "sdo/Context.h"
#include "util/Ref.h"
#include "util/SimpleVector.h"
#include "util/String.h"

class CvCluster;
class CvStream;

class HierarchicalCommunique : public Context {
 public:
  HierarchicalCommunique(int sender, int receiver, int flag);
  HierarchicalCommunique();
  ~HierarchicalCommunique() override;

  static constexpr int CV_HierarchicalCommuniqueType = 209;
  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_HierarchicalCommuniqueType); }
  const char* type_name() const override { return "HierarchicalCommunique"; }
  // A received message never fans out wider than this.
  static constexpr int kMaxFanout = 64;

  void destination(const Vector<string>& names);
  void destination(const char* name);
  const Vector<string>& destinations() const { return dest_; }
  void setData(HierarchicalData* d);
  HierarchicalData* data() const { return data_.get(); }
  void setOriginator(const char* name) { originator_ = name; }
  const string& originator() const { return originator_; }
  int fanout() const { return fanout_; }
  void fanout(int f) { fanout_ = f > 0 ? f : 1; }
  int depth() const { return depth_; }
  // The node the message came from (this node's parent).
  const string& parent() const { return parent_; }
  int children() const;
  int senderKind() const { return sender_; }
  int receiverKind() const { return receiver_; }

  // Thread entries; arg is the communique, whose reference they take over.
  static void rootSend(void* hc);
  static void forward(void* hc);

  // Sends the message to this node's children (root: to the first entries
  // of its list) and reports what could not be reached. Answers the number
  // of machines that failed.
  int send(bool root);

  // Reports this node's own delivery failure (code) to the originator.
  void reportLocalFailure(const char* self, int code);

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  int decode(CV_Specification id, CvStream& s) override;

  // Where a machine's daemon of a receiver kind listens. The default takes
  // the name as the host and the kind's stream port from the cluster
  // configuration (the built-in port when none has been read).
  using Resolver = int (*)(const char* name, int receiver, string& host, int& port);
  static void setResolver(Resolver r);
  static int resolve(const char* name, int receiver, string& host, int& port);

  // Where each entry of a destination list sits in the tree that send deals
  // it into, the originator sending with the given fan-out: level 0 for the
  // entries the originator sends to itself, one more for each node below;
  // parent is the position of the entry the message comes from, -1 for the
  // originator. Parents come before their children in the list. The one
  // description of the tree's shape: subtrees follows it, and whoever needs
  // a node's place in a step's tree asks it.
  struct TreePlace {
    int level;
    int parent;
  };
  static std::vector<TreePlace> treePlaces(int count, int fanout);

  // The fan-out the cluster configuration asks for (HIERARCHICAL_FANOUT),
  // brought into 1..kMaxFanout; 2 without a configuration.
  static int configuredFanout(const CvCluster* c);

  // The fan-out of the messages this process originates; the scheduling
  // daemon sets it from its configuration.
  static std::atomic<int> global_fanout;
  static int connect_timeout_ms;

 private:
  // The sublists of the machines below this node, one per child.
  std::vector<Vector<string>> subtrees(bool root) const;
  int send_to_child(const Vector<string>& list);
  void report(HierarchicalData* failures);

  int sender_ = 0;
  int receiver_ = 0;
  int flag_ = 0;
  int fanout_;
  int depth_ = 0;
  Vector<string> dest_{0, 5};
  string originator_;
  string parent_;
  Ref<HierarchicalData> data_;
};

constexpr CV_Specification CV_VarHierarchicalCommuniqueSender = 114001;
constexpr CV_Specification CV_VarHierarchicalCommuniqueReceiver = 114002;
constexpr CV_Specification CV_VarHierarchicalCommuniqueFlag = 114003;
constexpr CV_Specification CV_VarHierarchicalCommuniqueFanout = 114004;
constexpr CV_Specification CV_VarHierarchicalCommuniqueDepth = 114005;
constexpr CV_Specification CV_VarHierarchicalCommuniqueDestinations = 114006;
constexpr CV_Specification CV_VarHierarchicalCommuniqueOriginator = 114007;
constexpr CV_Specification CV_VarHierarchicalCommuniqueParent = 114008;
constexpr CV_Specification CV_VarHierarchicalCommuniqueData = 114009;
