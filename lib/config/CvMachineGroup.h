// CvMachineGroup is a machine group stanza: its name, its region and its
// member machines, kept in a table from machine name to machine (iteration
// runs bucket by bucket). Routed, the group carries its member machines as a
// machine list (CV_VarMachineGroupMachineList; each machine's enableRoute
// decides whether it takes part).
//
// Two full forms. A live group (the default) sends its name, region and
// members, the member list with locate on: a receiver decodes each member
// into its own record of that name (the resource manager's registry, a
// configuration). It never sends its summary. A copy made for a query
// answer (set_answer_form; the resource manager's MachineRouter) sends its
// member list with locate off, and a receiver then reads the members into
// new records that the received group owns: the receiver's registry is
// neither searched nor changed, also when the answer fails half-way. The
// copy for the machine-group query's answer (ANSWER_WITH_SUMMARY) also
// sends its summary (status()). A received summary is decoded in place
// whatever form it came in.
//
// The process's groups live in a name-ordered registry guarded by
// CvMachineGroupSync: find_machine_group hands the caller one reference,
// add_machine_group returns the registered group (the registry keeps the
// reference). The name "default" stands for default_values, the default
// group, which is kept apart from the name-ordered walk. Do not call them
// while holding CvMachineGroupSync.
//
// Ownership: the group holds one reference on every member machine; a
// machine names its group and holds no reference on it. The group's lock
// (labelled with the group's name) guards the member table; the traversals
// take it shared for their whole length and each machine's record lock only
// around its own functor call. Encoding and decoding take no lock: callers
// hold the group's lock (exclusively to decode into a known group).
// Thread-safe as stated per operation.
#pragma once

#include <optional>
#include <string>

#include "config/CvConfig.h"
#include "config/CvMachine.h"
#include "config/MachineGroupStatus.h"
#include "sdo/CvType.h"
#include "thread/LockTrace.h"
#include "util/FunctionText.h"
#include "util/Hashtable.h"
#include "util/Ref.h"

constexpr CV_Specification CV_VarMachineGroupName = 26001;
constexpr CV_Specification CV_VarMachineGroupMachineList = 26002;
constexpr CV_Specification CV_VarMachineGroupRegion = 26003;

class CvMachineGroup : public CvConfig {
 public:
  enum LockingType_t { NONE = 0, READ = 1, WRITE = 2 };

  CvMachineGroup();
  ~CvMachineGroup() override;
  static CvMachineGroup* createNew() { return new CvMachineGroup; }

  CV_Type sub_type() const override { return CV_MachineGroupType; }
  const char* type_name() const override { return "CvMachineGroup"; }
  CV_Specification nameSpecification() const override { return CV_VarMachineGroupName; }
  void setMyName(const string& n) override;
  int decode(CV_Specification id, CvStream& s) override;

  const string& get_region() const { return get_string(CV_VarMachineGroupRegion); }
  void set_region(const string& region) { set_string(CV_VarMachineGroupRegion, region); }
  // 1 when the group's name begins with "+".
  int is_generated_machine_group() const { return name[0] == '+' ? 1 : 0; }

  // Member table, each operation under the group's lock.
  // Adds m (one reference taken); a machine of the same name is replaced.
  void add_member(CvMachine* m);
  // Removes the member of that name, releasing the group's reference.
  void delete_member(const char* machine_name);
  // The member of that name with one reference, or null.
  CvMachine* find_member(const char* machine_name);
  int member_count();
  // Marks every field of every member machine changed (under the group's
  // lock exclusive, as for any change).
  void setAllMachineChangeBits() REQUIRES(group_lock);

  // Visits every member machine in table order under the group's lock held
  // shared, locking each as lock_type says; takes no reference.
  template <class CvMachineFunctor>
  void traverseMemberMachines(CvMachineFunctor& functor, LockingType_t lock_type) const {
    static const std::string text = qualifiedLockingType(
        template_function_text("void CvMachineGroup::traverseMemberMachines(CvMachineFunctor&, "
                               "CvMachineGroup::LockingType_t) const",
                               __PRETTY_FUNCTION__)
            .c_str());
    const char* fn = text.c_str();
    TracedLock g(group_lock, TracedLock::READ, fn, 863, lock_label.c_str(), 881);
    for (auto it = members_.begin(); it != members_.end(); ++it) {
      CvMachine* m = it->value();
      if (!m) continue;
      // The mode is lock_type's, known only at run time.
      std::optional<TracedLock> record;
      if (lock_type == READ)
        record.emplace(m->recordLock(), TracedLock::READ, fn, 870, m->name(), 876);
      else if (lock_type == WRITE)
        record.emplace(m->recordLock(), TracedLock::WRITE, fn, 872, m->name(), 876);
      functor(m);
    }
  }
  // The traversal's signature text as the traces print it: gcc leaves the
  // class off the lock type inside the class.
  static std::string qualifiedLockingType(const char* pretty_function);

  // Calls functor(name) for every member name in table order, under the
  // group's lock held shared.
  template <class F>
  void traverseMemberMachineNames(F& functor) const {
    TracedLock g(group_lock, TracedLock::READ, __PRETTY_FUNCTION__, __LINE__, lock_label.c_str());
    for (auto it = members_.begin(); it != members_.end(); ++it) functor(it->key());
  }

  // The registry.
  static CvMachineGroup* find_machine_group(const string& group_name);
  static CvMachineGroup* add_machine_group(const string& group_name);
  // Drops every group and the default group.
  static void initialize();
  // The name-ordered walk of the registry (hold CvMachineGroupSync).
  static BTreePath<CvMachineGroup, string>& machinegroupNamePath();
  // Makes the groups add_machine_group creates (null: plain groups).
  static CvMachineGroup* (*_allocFcn)();
  static CvMachineGroup* default_values;
  static Semaphore CvMachineGroupSync;

  // The group's summary (config/MachineGroupStatus.h), routed as the nested
  // field CV_VarMachineGroupStatus by an ANSWER_WITH_SUMMARY copy only;
  // never null.
  MachineGroupStatus* status() const { return status_.get(); }

  // The full form the group is routed in (see the top of this header).
  enum AnswerForm { LIVE = 0, ANSWER = 1, ANSWER_WITH_SUMMARY = 2 };
  // Set before the group is routed; a private copy's, never a live
  // group's.
  void set_answer_form(AnswerForm form) { answer_form_ = form; }
  AnswerForm answer_form() const { return answer_form_; }

  mutable Semaphore group_lock;
  string lock_label;

 protected:
  int encodeField(CvStream& s, CV_Specification id) override;
  void nestedSpecifications(std::vector<CV_Specification>& ids) const override;
  int decodesInPlace(CV_Specification id) const override {
    return id == CV_VarMachineGroupMachineList || id == CV_VarMachineGroupStatus;
  }

 private:
  typedef Hashtable<string, CvMachine*, hashfunction<string>, keyNameEquals<string>> MemberTable;
  // Adds m under the caller's hold of the group's lock.
  void add_member_locked(CvMachine* m);

  MemberTable members_;
  Ref<MachineGroupStatus> status_;
  AnswerForm answer_form_ = LIVE;
};
