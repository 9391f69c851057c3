// MigrateParms are the parameters of a migration order (MigrateOrderCmd):
// the step, the kind of order (start, abort, resume), the step's job id in
// the checkpoint/restart product, the requester's reply port, the wait and
// message options, the source hosts and their destinations (pairwise), the
// reservation to use, the job owner's credential and the step's CPU usages
// on the source machine.
//
// jobManagerHost names the machine whose scheduling daemon sent the order;
// it does not travel: MigrateOrderInboundTransaction::receiveData fills it
// from the connection's peer.
// migrateOrderFailure and ckptOrderFailure are called when an order carrying
// the parameters cannot be delivered; both do nothing here.
//
// Ownership: one reference on the credential (credential(c) takes the new
// one before releasing the old) and one on each CPU usage; the destructor
// releases them all. Reference counted as every Context. Not thread-safe.
// route/decode answer 0 for truncated or corrupt input.
#pragma once

#include "api/common/CmdParms.h"
#include "job/CpuUsage.h"
#include "job/Credential.h"
#include "util/Ref.h"

constexpr CV_Specification CV_VarMigrateParmsStepId = 155001;
constexpr CV_Specification CV_VarMigrateParmsHalcyonJobId = 155002;
constexpr CV_Specification CV_VarMigrateParmsPort = 155003;
constexpr CV_Specification CV_VarMigrateParmsWaitOption = 155004;
constexpr CV_Specification CV_VarMigrateParmsMessageOption = 155005;
constexpr CV_Specification CV_VarMigrateParmsFromList = 155006;
constexpr CV_Specification CV_VarMigrateParmsToList = 155007;
constexpr CV_Specification CV_VarMigrateParmsReservationId = 155008;
constexpr CV_Specification CV_VarMigrateParmsCredential = 155009;
constexpr CV_Specification CV_VarMigrateParmsCpuUsages = 155010;
constexpr CV_Specification CV_VarMigrateParmsMigrateType = 155011;

enum migate_message_option { MIGRATE_MESSAGE_NONE = 0, MIGRATE_MESSAGE_VERBOSE = 1 };

class MigrateParms : public CmdParms {
 public:
  enum migrate_type { MIGRATE_START = 0, MIGRATE_ABORT = 1, MIGRATE_RESUME = 2 };

  explicit MigrateParms(CmdType origin) : CmdParms(origin) {}
  ~MigrateParms() override;

  CV_Type sub_type() const override { return CV_MigrateParmsType; }
  const char* type_name() const override { return "MigrateParms"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  virtual void migrateOrderFailure() {}
  virtual void ckptOrderFailure() {}

  migrate_type migrateType() const { return MigrateType; }
  void migrateType(migrate_type t) { MigrateType = t; }

  // The job owner's credential.
  Credential* credential() const { return credential_.get(); }
  void credential(Credential* c);

  // Takes one reference on u (null is ignored).
  void addCpuUsage(CpuUsage* u);
  // Releases every CPU usage and empties the list.
  void clearCpuUsages();
  Vector<CpuUsage*>& cpuUsages() { return cpu_usages_; }

  string StepId;
  migrate_type MigrateType = MIGRATE_START;
  string HalcyonJobId;
  string jobManagerHost;
  int Port = -1;
  int WaitOption = 1;
  int MessageOption = MIGRATE_MESSAGE_NONE;
  Vector<string> FromList{0, 5};
  Vector<string> ToList{0, 5};  // pairwise with FromList
  string ReservationId;

 private:
  Ref<Credential> credential_;
  Vector<CpuUsage*> cpu_usages_{0, 5};
};
