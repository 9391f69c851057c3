/*
 * Implements the machine record, which is a configuration stanza and an entry of the machine
 * registry in one object. Plain values live in a field table that the base class routes, while
 * adapters, protocol version, run policy and the three resource managers are members that the
 * routing overrides handle by identifier. Setters mark change bits; when a machine group is being
 * forwarded, encode sends just the marked fields and then clears their marks, with the record lock
 * held between contextReadLock and contextUnLock. joinMachineGroup ties the record to its named
 * group or to one generated for it. Lookups differ in whether the caller receives a reference, so
 * check each before releasing anything.
 */
#include "config/CvMachine.h"

#include <cmath>
#include <string>

#include "config/CvMachineGroup.h"
#include "config/MachineGroupForward.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/FieldRoute.h"
#include "thread/LockTrace.h"
#include "util/Debug.h"
#include "util/Ref.h"

namespace {
// Identifiers listed here are stored and routed by the base class through kTable. An identifier
// kept in a member instead, such as CV_VarProtocol or CV_VarCpuManager, must be handled in the
// overrides further down: encodeField and do_insert or decode, and acceptsValue where a value is
// inserted.
constexpr FieldSpec kFields[] = {
    field_strings(CV_VarAlias, "CV_VarAlias"),
    field_string(CV_VarArchitecture, "CV_VarArchitecture"),
    field_int(CV_VarCpus, "CV_VarCpus"),
    field_int(CV_VarCustomMetric, "CV_VarCustomMetric"),
    field_int64(CV_VarDisk, "CV_VarDisk"),
    field_strings(CV_VarFeatureList, "CV_VarFeatureList"),
    field_int(CV_VarKeyboardIdle, "CV_VarKeyboardIdle"),
    field_double(CV_VarLoadAverage, "CV_VarLoadAverage"),
    field_int(CV_VarMachineLevel, "CV_VarMachineLevel"),
    field_double(CV_VarMachineSpeed, "CV_VarMachineSpeed"),
    field_int64(CV_VarMachineTmp, "CV_VarMachineTmp"),
    field_string(CV_VarMachineMachineGroup, "CV_VarMachineMachineGroup"),
    field_string(CV_VarMachineRegion, "CV_VarMachineRegion"),
    field_int(CV_VarMasterNodeExclusive, "CV_VarMasterNodeExclusive"),
    field_int(CV_VarMachineMaxStarters, "CV_VarMachineMaxStarters", 1, "MAX_STARTERS"),
    field_string(CV_VarNQSDirectory, "CV_VarNQSDirectory"),
    field_string(CV_VarOpSys, "CV_VarOpSys"),
    field_ints(CV_VarPoolList, "CV_VarPoolList"),
    field_int(CV_VarPreStartedStartersPerMachine, "CV_VarPreStartedStartersPerMachine", 0, "PRESTARTED_STARTERS"),
    field_int64(CV_VarRealMemory, "CV_VarRealMemory"),
    field_int(CV_VarScheddCompleted, "CV_VarScheddCompleted"),
    field_int(CV_VarScheddHeld, "CV_VarScheddHeld"),
    field_int(CV_VarScheddIdle, "CV_VarScheddIdle"),
    field_int(CV_VarScheddNotRun, "CV_VarScheddNotRun"),
    field_int(CV_VarScheddPending, "CV_VarScheddPending"),
    field_int(CV_VarScheddRemovePending, "CV_VarScheddRemovePending"),
    field_int(CV_VarScheddRemoved, "CV_VarScheddRemoved"),
    field_int(CV_VarScheddRunning, "CV_VarScheddRunning"),
    field_int(CV_VarScheddRunsHere, "CV_VarScheddRunsHere"),
    field_int(CV_VarScheddStarting, "CV_VarScheddStarting"),
    field_int(CV_VarScheddState, "CV_VarScheddState"),
    field_int(CV_VarScheddTotalJobs, "CV_VarScheddTotalJobs"),
    field_int(CV_VarScheddUnexpanded, "CV_VarScheddUnexpanded"),
    field_int(CV_VarSector, "CV_VarSector", -1),
    field_int(CV_VarShuffleExchangeSegment, "CV_VarShuffleExchangeSegment", -1),
    field_int(CV_VarStartdConfigTime, "CV_VarStartdConfigTime"),
    field_int(CV_VarStartdRunning, "CV_VarStartdRunning"),
    field_int(CV_VarStartdRunsHere, "CV_VarStartdRunsHere"),
    field_int(CV_VarStartdEnteredCurrentState, "CV_VarStartdEnteredCurrentState"),
    field_string(CV_VarStartdState, "CV_VarStartdState"),
    field_strings(CV_VarStepList, "CV_VarStepList"),
    field_string(CV_VarSubnet, "CV_VarSubnet"),
    field_int(CV_VarSuperNode, "CV_VarSuperNode", -1),
    field_int(CV_VarSuperSegment, "CV_VarSuperSegment", -1),
    field_int64(CV_VarSwapSpace, "CV_VarSwapSpace"),
    field_int(CV_VarTimeStamp, "CV_VarTimeStamp"),
    field_int64(CV_VarTotalRealMemory, "CV_VarTotalRealMemory"),
    field_int64(CV_VarPagesPagedIn, "CV_VarPagesPagedIn"),
    field_int64(CV_VarPagesPagedOut, "CV_VarPagesPagedOut"),
    field_int64(CV_VarPagesFreed, "CV_VarPagesFreed"),
    field_int64(CV_VarPagesScanned, "CV_VarPagesScanned"),
    field_int64(CV_VarFreeRealMemory, "CV_VarFreeRealMemory"),
    field_double(CV_VarMachineLevelDelay, "CV_VarMachineLevelDelay"),
    field_int64(CV_VarLargePageSize, "CV_VarLargePageSize"),
    field_int64(CV_VarLargePageCount, "CV_VarLargePageCount"),
    field_int64(CV_VarLargePageRealMemory, "CV_VarLargePageRealMemory"),
    field_int64(CV_VarLargePageFree, "CV_VarLargePageFree"),
    field_int(CV_VarStartdMicroSecTime, "CV_VarStartdMicroSecTime"),
    field_int(CV_VarRSetSupType, "CV_VarRSetSupType", RSET_NONE),
    field_int(CV_VarSmtOriginalState, "CV_VarSmtOriginalState"),
    field_int(CV_VarSmtState, "CV_VarSmtState"),
    field_int(CV_VarRefreshAdapterList, "CV_VarRefreshAdapterList"),
    field_int(CV_VarMachineRefreshMachine, "CV_VarMachineRefreshMachine"),
    field_int(CV_VarMachineEnergyAwareEnabled, "CV_VarMachineEnergyAwareEnabled"),
    field_int(CV_VarMachinePowerFrequency, "CV_VarMachinePowerFrequency"),
    field_ints(CV_VarMachineFrequencies, "CV_VarMachineFrequencies"),
    field_int(CV_VarScheddFenced, "CV_VarScheddFenced"),
    field_int(CV_VarSubmitOnly, "CV_VarSubmitOnly"),
    field_int(CV_VarMachineScheddPublic, "CV_VarMachineScheddPublic", 1, "schedd_public"),
};
constexpr FieldTable kTable(kFields, sizeof kFields / sizeof kFields[0]);
FieldNamesRegistrar g_names(kFields, sizeof kFields / sizeof kFields[0]);
// Names for the identifiers that have no entry in kFields, together with the two ends of the range
// that the constructor gives to the change bits.
const SpecificationName kOwnNames[] = {
    {CV_CvMachineORIGIN, "CV_CvMachineORIGIN"}, {CV_VarAdapterList, "CV_VarAdapterList"},
    {CV_VarMachineName, "CV_VarMachineName"},   {CV_VarProtocol, "CV_VarProtocol"},
    {CV_VarMachineRunpolicy, "CV_VarMachineRunpolicy"},
    {CV_VarCpuManager, "CV_VarCpuManager"},     {CV_VarMcmManager, "CV_VarMcmManager"},
    {CV_VarPCoreManager, "CV_VarPCoreManager"},
    {CV_CvMachineMAX, "CV_CvMachineMAX"},
};
SpecificationRegistrar g_own_names(kOwnNames, sizeof kOwnNames / sizeof kOwnNames[0]);
// Creation by type code goes through createNew, so a decoded machine also gets the class a daemon
// has installed.
ContextRegistrar g_reg(CV_MachineType, [] { return static_cast<Context*>(CvMachine::createNew()); });

// Linking the machine record makes the registry's machines records too; a
// daemon installs its own class over it.
struct FactoryInstaller {
  FactoryInstaller() { Machine::setFactory(&CvMachine::allocMachine); }
} g_factory;

// The heartbeat traces' category beside D_FULLDEBUG.
constexpr DebugFlags kHeartbeatCategory = 0x2000000;

// The heartbeat accessors ask this first, so that their trace arguments are not evaluated while
// full debugging is off.
bool heartbeat_traced() {
  return dprintf_flag_is_set(D_FULLDEBUG) != 0;
}

string lower(const string& s) {
  string out(s);
  out.to_lower();
  return out;
}
}  // namespace

// The switch has no default; a number outside the enumeration, for example one received from
// elsewhere, falls through to "UNKNOWN". The result is a string literal and must not be freed.
const char* enum_to_string(SmtStateType state) {
  switch (state) {
    case SMT_DISABLED:
      return "SMT_DISABLED";
    case SMT_ENABLED:
      return "SMT_ENABLED";
    case SMT_NOT_SUPPORT:
      return "SMT_NOT_SUPPORT";
    case SMT_SMT2:
      return "SMT_SMT2";
  }
  return "UNKNOWN";
}

CvMachine::CvMachine(const char* machine_name)
    : CvConfig(kTable),
      Machine(machine_name),
      bits_(CV_CvMachineORIGIN, CV_CvMachineMAX),
      reservation_list_(0, 5) {
  // Both bases carry a name, and this starts them off equal. The qualified call bypasses the
  // override below, which would lowercase the name and ignore an empty one.
  CvConfig::setMyName(Machine::name());
  adapters_.notOwner();
}

CvMachine::~CvMachine() = default;

Machine* CvMachine::allocMachine(const char* machine_name) {
  return new CvMachine(machine_name);
}

// Asks the registry's factory for an unnamed machine, so that an installed subclass is used. If
// the factory's product is no CvMachine it is deleted and a plain record is made instead; the
// result is therefore never null.
CvMachine* CvMachine::createNew() {
  Machine* m = Machine::makeMachine("");
  auto* c = dynamic_cast<CvMachine*>(m);
  if (c) return c;
  delete m;
  return new CvMachine("");
}

const FieldTable& CvMachine::fieldTable() {
  return kTable;
}

void CvMachine::setMyName(const string& n) {
  // A name is taken once: a record that already has one keeps it, and an empty name is ignored.
  // Records from createNew start unnamed and get theirs here. "NodeA" is stored as "nodea" in both
  // bases, which must stay in step because matches compares the Machine name while the stanza uses
  // the other.
  if (!ConfigContext::name.empty() || n.empty()) return;
  string canonical = lower(n);
  CvConfig::setMyName(canonical);
  name_ = canonical;
}

int CvMachine::matches(Element* e) {
  string text;
  if (!take_string(e, text)) return 0;
  return Machine::nameCompare(text.c_str(), Machine::name()) == 0;
}

// The caller must release the machine returned. When the registry entry exists but is no
// CvMachine, the reference taken by the lookup is dropped on return and the result is null.
CvMachine* CvMachine::locate(Element& key) {
  string text;
  if (!take_string(&key, text)) return nullptr;
  auto m = Ref<Machine>::adopt(Machine::find_machine(text.c_str(), 1), __PRETTY_FUNCTION__);
  auto* c = dynamic_cast<CvMachine*>(m.get());
  // A machine found hands its reference to the caller.
  if (c) (void)m.release();
  return c;
}

CvMachine* CvMachine::allocate(Element& key) {
  string text;
  if (!take_string(&key, text)) return nullptr;
  auto m = Ref<Machine>::adopt(Machine::get_machine(text.c_str()), __PRETTY_FUNCTION__);
  // The registry keeps the machine alive; a list that takes it holds its own
  // reference, so none is handed over (as with locate, whose reference the
  // lists drop).
  return dynamic_cast<CvMachine*>(m.get());
}

CvMachine* CvMachine::get_default_machine() {
  auto m = Ref<Machine>::adopt(Machine::find_machine("default", 1), __PRETTY_FUNCTION__);
  // The registry keeps the machine alive; the caller gets no reference.
  return dynamic_cast<CvMachine*>(m.get());
}

// Moves the machine between groups by name. Going from "g1" to "g2" removes it from g1's members,
// stores "g2" and adds it to g2. A null group removes it from the old one and stores an empty
// name. With an unchanged name nothing is removed, but add_member still runs, which
// joinMachineGroup relies on to replace an earlier record.
void CvMachine::assign_machine_group(CvMachineGroup* group) {
  string old = get_string(CV_VarMachineMachineGroup);
  string fresh = group ? group->getMyName() : string();
  if (!(old == fresh) && !old.empty()) {
    // The lookup hands out a reference, which the adopting Ref drops at the end of this block. A
    // group no longer registered is skipped.
    auto previous = Ref<CvMachineGroup>::adopt(CvMachineGroup::find_machine_group(old), __PRETTY_FUNCTION__);
    if (previous) previous->delete_member(Machine::name());
  }
  set_string(CV_VarMachineMachineGroup, fresh);
  if (group) group->add_member(this);
}

// The reference that find_machine_group hands out passes to the caller, who must release it. Null
// means no group is named or none of that name is registered.
CvMachineGroup* CvMachine::get_machine_group() {
  const string& group = get_string(CV_VarMachineMachineGroup);
  if (group.empty()) return nullptr;
  return CvMachineGroup::find_machine_group(group);
}

// Replaces the whole list; a null element empties it. The change bit is set even when the new list
// equals the old one.
void CvMachine::set_feature_list(Element* e) {
  Vector<string> features(0, 5);
  if (e) {
    CvConfig::add_stringlist(e, CV_FeatureType);
    CvConfig::insert_stringlist(e, features);
  }
  mutableValues().setStrings(CV_VarFeatureList, features);
  setChangeBit(CV_VarFeatureList);
}

void CvMachine::set_hierarchical_level_delay(double v) {
  // Written as a negated comparison so that NaN also becomes 0: -3 and NaN are stored as 0, while
  // 2.5 stays as it is.
  if (!(v > 0)) v = 0;
  set_double(CV_VarMachineLevelDelay, v);
}

void CvMachine::set_step_list(Element* e) {
  Vector<string> steps(0, 5);
  if (e) CvConfig::insert_stringlist(e, steps);
  mutableValues().setStrings(CV_VarStepList, steps);
}

void CvMachine::append_step_list(Element* e) {
  // Works on a copy and stores it only when the insertion reports success, so an element that
  // cannot be read leaves the stored list alone.
  Vector<string> steps = get_step_list();
  if (CvConfig::insert_stringlist(e, steps)) mutableValues().setStrings(CV_VarStepList, steps);
}

void CvMachine::append_step(const string& step_id) {
  Vector<string> steps = get_step_list();
  steps.insert(step_id);
  mutableValues().setStrings(CV_VarStepList, steps);
}

int CvMachine::machineHeartbeatStatusValue() {
  if (heartbeat_traced())
    dprintfx(kHeartbeatCategory, "HB: %s: %s heartbeat state is %d\n", __PRETTY_FUNCTION__, Machine::name(),
             heartbeat_status_.load());
  return heartbeat_status_;
}

void CvMachine::setMachineHeartbeatStatusValue(int status) {
  if (heartbeat_traced())
    dprintfx(kHeartbeatCategory | D_FULLDEBUG, "%s: %s heartbeat state is set to  %d\n", __PRETTY_FUNCTION__,
             Machine::name(), status);
  heartbeat_status_ = status;
}

// The position lives in the caller's cursor and not in the machine, so separate walks do not
// disturb each other. A null cursor makes next start at the head of the list.
CvAdapter* CvMachine::getFirstAdapter(AdapterCursor& c) {
  c = nullptr;
  return adapters_.next(c);
}

CvAdapter* CvMachine::getNextAdapter(AdapterCursor& c) {
  return adapters_.next(c);
}

// Returns the first adapter whose interface name matches, or null. No reference is taken for the
// caller.
CvAdapter* CvMachine::get_adapter_by_ifname(const string& ifname) {
  AdapterCursor c = nullptr;
  for (CvAdapter* a = adapters_.next(c); a; a = adapters_.next(c))
    if (strcmpx(a->interfaceName().c_str(), ifname.c_str()) == 0) return a;
  return nullptr;
}

void CvMachine::setCurrentRunpolicy(CvRunpolicy* p) {
  if (p == runpolicy_.get()) return;
  // The old policy is linked to the new one before the assignment below drops this machine's
  // reference to it; in the other order the old policy could already be gone. A null policy skips
  // the link and just clears the member.
  if (p && runpolicy_) p->attachPrevious(runpolicy_.get());
  runpolicy_ = Ref<CvRunpolicy>(p, __PRETTY_FUNCTION__);
  setChangeBit(CV_VarMachineRunpolicy);
}

// The managers and the run policy are not listed, although encodeField can send them; a forward
// reaches them through their change bits.
void CvMachine::nestedSpecifications(std::vector<CV_Specification>& ids) const {
  ids.push_back(CV_VarAdapterList);
  ids.push_back(CV_VarProtocol);
}

// These are the identifiers whose values decode reads into objects the machine already holds. Keep
// this list and the branches of decode in agreement.
int CvMachine::decodesInPlace(CV_Specification id) const {
  return id == CV_VarAdapterList || id == CV_VarCpuManager || id == CV_VarMcmManager || id == CV_VarPCoreManager;
}

// Created on first use and pointed back at this machine, as are the two managers below. Code that
// only wants to know whether a manager exists must test the member, as encodeField does, because
// calling the accessor creates one.
CpuManager* CvMachine::cpuManager() {
  if (!cpu_mgr_) {
    cpu_mgr_ = Ref<CpuManager>(CpuManager::createNew(), __PRETTY_FUNCTION__);
    cpu_mgr_->setMachine(this);
  }
  return cpu_mgr_.get();
}

McmManager* CvMachine::mcmManager() {
  if (!mcm_mgr_) {
    mcm_mgr_ = Ref<McmManager>(McmManager::createNew(), __PRETTY_FUNCTION__);
    mcm_mgr_->setMachine(this);
  }
  return mcm_mgr_.get();
}

PCoreManager* CvMachine::pcoreManager() {
  if (!pcore_mgr_) {
    pcore_mgr_ = Ref<PCoreManager>(PCoreManager::createNew(), __PRETTY_FUNCTION__);
    pcore_mgr_->setMachine(this);
  }
  return pcore_mgr_.get();
}

// Returns 0 on a stream failure and -1 when the machine holds nothing for the identifier. encode
// depends on the difference: it stops at 0 and carries on after -1.
int CvMachine::encodeField(CvStream& s, CV_Specification id) {
  if (id == CV_VarProtocol) return put_int(s, id, getVersion());
  if (id == CV_VarAdapterList) {
    int spec = id;
    Element* e = &adapters_;
    return s.route(spec) && s.route(e);
  }
  if (id == CV_VarCpuManager) return cpu_mgr_ ? put_member(s, id, *cpu_mgr_) : -1;
  if (id == CV_VarMcmManager) return mcm_mgr_ ? put_member(s, id, *mcm_mgr_) : -1;
  if (id == CV_VarPCoreManager) return pcore_mgr_ ? put_member(s, id, *pcore_mgr_) : -1;
  if (id == CV_VarMachineRunpolicy) {
    if (!runpolicy_) return -1;
    int spec = id;
    Element* e = runpolicy_.get();
    return s.route(spec) && s.route(e);
  }
  return CvConfig::encodeField(s, id);
}

namespace {
// A manager's record form, to tell whether a decode changed what it holds.
std::string wire_form(Context& c) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  Element* e = &c;
  // A failed encoding gives an empty string, which take_manager compares like any other form.
  if (!s.route(e) || !s.endofrecord(1)) return std::string();
  return out->bytes();
}

// A manager is decoded in place; what it brings in that differs from what
// it held is a change of the machine's record, so that forwards of the
// changed fields carry it on.
int take_manager(CvMachine& m, CvStream& s, Context& mgr, CV_Specification id) {
  // The old form has to be captured before decoding, because the decode overwrites the manager
  // itself. If the sender repeats what is already held, both forms are equal and no change bit is
  // set, so the next forward does not send the manager again.
  std::string before = wire_form(mgr);
  if (!take_member(s, mgr)) return 0;
  if (wire_form(mgr) != before) m.setChangeBit(id);
  return 1;
}
}  // namespace

int CvMachine::decode(CV_Specification id, CvStream& s) {
  if (id == CV_VarCpuManager) return take_manager(*this, s, *cpuManager(), id);
  if (id == CV_VarMcmManager) return take_manager(*this, s, *mcmManager(), id);
  if (id == CV_VarPCoreManager) return take_manager(*this, s, *pcoreManager(), id);
  if (id != CV_VarAdapterList) return CvConfig::decode(id, s);
  // Passing the existing list, not a null pointer, makes the decode fill adapters_ itself.
  Element* e = &adapters_;
  return Element::route_decode(s, e);
}

int CvMachine::acceptsValue(CV_Specification id, Element* e) const {
  if (id == CV_VarProtocol) return e && e->type() == CV_IntegerType;
  if (id == CV_VarMachineRunpolicy) return dynamic_cast<CvRunpolicy*>(e) != nullptr;
  return CvConfig::acceptsValue(id, e);
}

Element* CvMachine::fetch(CV_Specification id) {
  if (id == CV_VarProtocol) return Element::allocate_int(getVersion());
  return CvConfig::fetch(id);
}

int CvMachine::do_insert(CV_Specification id, Element* value) {
  switch (id) {
    case CV_VarProtocol: {
      int v = 0;
      // A value that is not an integer is refused and the version kept; an equal version is
      // accepted without calling setVersion.
      if (!value || value->type() != CV_IntegerType || !value->to_int(v)) return 0;
      if (v != getVersion()) setVersion(v);
      return 1;
    }
    case CV_VarMachineRunpolicy: {
      // A received policy replaces the one held: the sender routes it whole.
      auto* p = dynamic_cast<CvRunpolicy*>(value);
      if (!p) return 0;
      // Unlike setCurrentRunpolicy, this does not attach the old policy to the new one. Inserting
      // the policy already held changes nothing and sets no change bit.
      if (p != runpolicy_.get()) {
        runpolicy_ = Ref<CvRunpolicy>(p, __PRETTY_FUNCTION__);
        setChangeBit(CV_VarMachineRunpolicy);
      }
      return 1;
    }
    case CV_VarFeatureList:
      // set_feature_list and set_step_list replace the list and report no failure, so a value of
      // the wrong type has to be refused before they are called.
      if (!values().accepts(id, value)) return 0;
      set_feature_list(value);
      return 1;
    case CV_VarStepList:
      if (!values().accepts(id, value)) return 0;
      set_step_list(value);
      return 1;
    default:
      return CvConfig::do_insert(id, value);
  }
}

string& CvMachine::to_string(string& out) {
  CvConfig::to_string(out);
  out += string::format("   CV_VarProtocol = %d\n   CV_VarAdapterList = %d adapters\n", getVersion(),
                        adapters_.size());
  return out;
}

int CvMachine::read_machine_group_instance(CvStream& s) {
  // The framework carries no instance objects yet, so the instance is read
  // as what it is on the wire, a framed object of identifier and value pairs
  // (or no element at all), and dropped; that keeps the machine record
  // behind it in step whatever type code the sender gives the instance.
  s.decode();
  int code = 0;
  if (!s.route(code)) return 0;
  if (code == CV_NoElement) return 1;
  // The bound keeps a stream without an end marker from holding the reader here indefinitely. The
  // end marker uses up a pass too: with a limit of 3, two pairs and the marker are accepted, while
  // three pairs run out the loop and fail.
  for (int fields = 0; fields < kMaxInstanceFields; ++fields) {
    int id = 0;
    if (!s.route(id)) return 0;
    if (id == CV_SpecificationEnd) return 1;
    Element* value = nullptr;
    if (!Element::route_decode(s, value)) return 0;
    // The value was read only to move the stream past it, so it is released at once. A null value
    // is legal and needs no release.
    if (value) release_element(value);
  }
  return 0;
}

// Makes sure the machine is a member of some group. A machine "c1" that names a registered group
// joins that one; if it names none, an unknown one or "default", it joins "+c1", which is created
// when missing. Each path that reaches the end holds exactly one reference on the group, released
// in the last line.
void CvMachine::joinMachineGroup() {
  // A job's machine list may merge into this record meanwhile.
  string named = copy_string(CV_VarMachineMachineGroup);
  CvMachineGroup* group = named.empty() ? nullptr : CvMachineGroup::find_machine_group(named);
  if (group && named == "default") {
    // The default stanza holds settings; it is no group of machines.
    group->rel_ref(__PRETTY_FUNCTION__);
    group = nullptr;
  }
  if (!group) {
    string generated = string("+") + string(name());
    group = CvMachineGroup::find_machine_group(generated);
    if (!group) {
      group = CvMachineGroup::add_machine_group(generated);
      // The registry keeps the group; this reference is released below.
      if (group) group->get_ref(__PRETTY_FUNCTION__);
    }
    if (!group) return;
  }
  CvMachine* member = group->find_member(name());
  // A group may still hold an earlier record of this name (a registry that
  // was emptied); this record takes its place.
  bool joined = member == this;
  // The lookup's reference is no longer needed once the pointers have been compared. A record that
  // is already the member skips the assignment.
  if (member) member->rel_ref(__PRETTY_FUNCTION__);
  if (!joined) {
    dprintfx(D_FULLDEBUG, "%s: machine %s joins machine group %s.\n", __PRETTY_FUNCTION__, name(),
             group->getMyName().c_str());
    assign_machine_group(group);
  }
  group->rel_ref(__PRETTY_FUNCTION__);
}

int CvMachine::encode(CvStream& s) {
  // Outside a group forward the base class encodes the record in its usual way, and the change
  // bits are not touched here.
  if (!MachineGroupForward::forwarding()) return CvConfig::encode(s);
  // The name always travels: the receiver may make the machine from the
  // body alone.
  if (encodeField(s, CV_VarMachineName) <= 0) return 0;
  // Working from a snapshot means that just the identifiers handled here are reset below; a
  // different field marked meanwhile keeps its bit for the next forward.
  std::vector<CV_Specification> sent = changeBits()->changedSpecifications();
  for (CV_Specification id : sent) {
    if (id == CV_VarMachineName) continue;
    if (encodeField(s, id) == 0) return 0;
  }
  // The bits are cleared only after every field has gone through. If one fails, the early return
  // leaves all of them set and the next attempt sends the same fields again.
  for (CV_Specification id : sent) changeBits()->resetChangeBit(id);
  return 1;
}

// The routing of a stream takes the lock here and releases it in
// contextUnLock (a handover the analysis cannot follow).
void CvMachine::contextReadLock(CvStream*) NO_THREAD_SAFETY_ANALYSIS {
  // contextUnLock makes the same test, so forwarding() has to give the same answer at both ends of
  // one routing. Otherwise the record lock would stay held, or be released without having been
  // taken.
  if (!MachineGroupForward::forwarding()) return;
  string label = string::format("lock for machine %s", name());
  traced_lock_read(recordLock(), __PRETTY_FUNCTION__, __LINE__, label.c_str());
}

void CvMachine::contextUnLock(CvStream*) NO_THREAD_SAFETY_ANALYSIS {
  if (!MachineGroupForward::forwarding()) return;
  string label = string::format("lock for machine %s", name());
  traced_unlock(recordLock(), __PRETTY_FUNCTION__, __LINE__, label.c_str());
}
