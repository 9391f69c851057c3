// CvMCluster is a cluster of the multicluster configuration: its name, its
// flag word, the machine of its central manager and the queue that carries
// transactions to that central manager.
//
// Flags (bits of the word, routed as CV_VarClusterFlags): 1 the main
// scale-across cluster, 2 a scale-across member (the flag isScaleAcrossLocal
// tests), 4 the cluster is up, 8 its central manager may be sent
// transactions. The word is read under "cluster_cm_lock" held shared and
// changed under it held exclusively, both traced.
//
// Ownership: the object holds one reference on its central-manager machine
// and on its queue while they are set. locate(key) hands the caller one
// reference. Thread-safe for the flag word; the rest is set at configuration
// time under the process's Configuration lock.
#pragma once

#include "config/CvConfig.h"
#include "sdo/CvType.h"
#include "util/Ref.h"

class CvMachine;
class MachineQueue;

constexpr CV_Specification CV_CvMClusterORIGIN = 76000;
constexpr CV_Specification CV_VarMClusterName = 76001;
constexpr CV_Specification CV_VarClusterFlags = 76010;
constexpr CV_Specification CV_CvMClusterMAX = 76050;

class CvMCluster : public CvConfig {
 public:
  enum ClusterFlag { MAIN_SCALE_ACROSS = 1, SCALE_ACROSS_MEMBER = 2, CLUSTER_UP = 4, CM_READY = 8 };

  CvMCluster();
  ~CvMCluster() override;
  static CvMCluster* createNew() { return new CvMCluster; }

  CV_Type sub_type() const override { return CV_MClusterType; }
  const char* type_name() const override { return "CvMCluster"; }
  CV_Specification nameSpecification() const override { return CV_VarMClusterName; }
  ChangeBits* changeBits() const override { return const_cast<ChangeBits*>(&bits_); }
  int do_insert(CV_Specification id, Element* value) override;

  // 1 when testFlag AND the flag word is nonzero, else 0.
  int flagIsSet(int testFlag);
  // The whole flag word.
  int flags();
  // Sets (up nonzero) or clears flag 4; nonzero when that changed the word.
  // Marks CV_VarClusterFlags changed in every case.
  int set_cluster_up(int up);
  // Sets or clears the given flag bits (configuration and tests).
  void set_flags(int set_bits, int clear_bits);

  // Waits for the central-manager queue to empty (at most drainTimeoutMs).
  void drainNegotiator();
  // Ends the central-manager queue's retry wait.
  void unBlockNegotiator();
  // Asks the target cluster's central manager for contact; the exchange
  // belongs to the multicluster transactions, which override it.
  virtual void requestRemoteCMContact(CvMCluster*) {}

  CvMachine* cmMachine() const { return cm_machine_.get(); }
  void setCmMachine(CvMachine* m);
  MachineQueue* cmQueue() const { return cluster_cm_queue.get(); }
  void setCmQueue(MachineQueue* q);

  // The cluster of that name in the local cluster's multicluster vector,
  // with one reference for the caller; null when unknown.
  static CvMCluster* locate(Element& key);

  static constexpr int drainTimeoutMs = 30000;

  Semaphore cluster_cm_lock;

 private:
  ChangeBits bits_;
  Ref<CvMachine> cm_machine_;
  Ref<MachineQueue> cluster_cm_queue;
};
