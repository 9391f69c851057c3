// Objects of every command, reply, event and update class with every field
// set away from its construction value, and the field identifiers of each,
// for the wire tests.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "api/common/tests/CountedTypes.h"

namespace wire {

// One class in the table. Objects are made by functions, not stored, so each call yields a fresh
// one and a test may change or release it without touching other users of the row.
struct Case {
  const char* name;
  // Not unique in the table: CkptParms and HalcyonCkptParms carry the same code, so it cannot
  // serve as a key for finding a row.
  int code;
  std::function<Context*()> filled;  // a new filled object (count 0)
  std::vector<int> ids;              // routed fields, each set away from its default
  // An empty object to decode into; null: the factory's object for code.
  std::function<Context*()> blank = nullptr;
};

// Expands ranges with both ends included, in the order given: {{74002, 74012}} yields 11
// identifiers. A range whose first number is above its second adds nothing, and duplicates are
// kept.
inline std::vector<int> ids(std::initializer_list<std::pair<int, int>> ranges) {
  std::vector<int> out;
  for (auto r : ranges)
    for (int i = r.first; i <= r.second; ++i) out.push_back(i);
  return out;
}

// The cases below pass at least one item, since an empty list could hardly be told from a field
// that was left alone.
inline Vector<string> strings(std::initializer_list<const char*> items) {
  Vector<string> v(0, 5);
  for (const char* s : items) v.insert(string(s));
  return v;
}

// The counterpart of strings() for int fields, with the same need for at least one item.
inline Vector<int> numbers(std::initializer_list<int> items) {
  Vector<int> v(0, 5);
  for (int i : items) v.insert(i);
  return v;
}

// Sets eleven fields, one for each of 74002 to 74012. No two values are equal, so two fields
// swapped on the wire would show. Each call makes a new object, so commands and updates do not
// share one.
inline RemoteCmdParms* filled_remote() {
  auto* r = new RemoteCmdParms;
  r->OrigCluster = "east";
  r->RemoteCluster = "west";
  r->OrigUserName = "alice";
  r->OrigHostName = "cmd.east";
  r->DestHostName = "dest.west";
  r->LocalOutboundSchedd = "out.east";
  r->RemoteInboundSchedd = "in.west";
  r->DaemonName = "Corva_schedd";
  r->SocketPort = 9612;
  r->OrigCmd = 31;
  r->HostlistHostname = "node7.west";
  return r;
}

// Sets the nine fields common to the commands, matching the identifiers that with_cmd() puts in
// front. A field added here needs its identifier there, and the other way round. The cases call it
// before they set their own fields.
inline void fill_cmd(CmdParms& p) {
  p.Cmd = 142;
  p.Uid = 1001;
  p.Flags = 0x5;
  p.Timestamp = 1700000000;
  // Replaced by a new vector first, so that it holds exactly the two values inserted below.
  p.EncryptionData = Vector<unsigned int>(0, 5);
  // Above the largest signed 32-bit value, so a conversion that loses the top bit would show.
  p.EncryptionData.insert(0xdeadbeefu);
  p.EncryptionData.insert(7u);
  p.Name = "alice";
  p.Version = 230;
  // Overrides the origin passed to the constructor, so the commands filled here carry
  // CMD_FROM_STARTD whatever their case passes to new.
  p.cmdType(CMD_FROM_STARTD);
  // A nested object, covered by the single identifier 74001; its own fields are listed in the
  // RemoteCmdParms case.
  p.remoteCmdParms(filled_remote());
}

// A new credential for each call, handed straight to the command that will carry it.
inline Credential* filled_credential() {
  auto* c = new Credential;
  string user("alice");
  c->userName(user);
  c->uid(1001);
  return c;
}

// The reply counterpart of fill_cmd(): nine fields for the nine identifiers of with_return(). The
// two calls of messages() both go to one field and count as one identifier.
inline void fill_return(ReturnData& r) {
  // Negative, so that a lost sign would show.
  r.ReturnCode = -9;
  r.DestHostName = "cmd.east";
  r.UserName = "alice";
  r.Cmd = 135;
  r.SocketPort = 9700;
  r.Flags = CMD_FROM_COMMAND;
  r.Type = FINAL_DATA;
  r.TimeStamp = 12345;
  r.messages("first line\n");
  r.messages("second line\n");
}

// Identifiers of a command: the nine shared ones that fill_cmd() sets, then the class's own
// ranges. With {{157001, 157002}} the result has eleven entries.
inline std::vector<int> with_cmd(std::initializer_list<std::pair<int, int>> own) {
  std::vector<int> out = ids({{74101, 74108}, {74001, 74001}});
  for (int i : ids(own)) out.push_back(i);
  return out;
}
// The same for replies. The own part may be empty, as for ReturnData itself, which leaves the nine
// shared identifiers.
inline std::vector<int> with_return(std::initializer_list<std::pair<int, int>> own) {
  std::vector<int> out = ids({{161001, 161009}});
  for (int i : ids(own)) out.push_back(i);
  return out;
}

// Only the id is set; it is enough to recognise the job after decoding.
inline Job* job_named(const char* id) {
  auto* j = new Job;
  j->id(string(id));
  return j;
}

inline Step* step_named(const char* id) {
  auto* st = new Step;
  st->id(string(id));
  return st;
}

// insert_last wants a cursor variable to work on. The position is of no use here, so the cursor
// starts as null and is dropped on return.
template <class L, class O>
void add_to(L& list, O* o) {
  typename L::cursor_t c = nullptr;
  list.insert_last(o, c);
}

// Works for a class with a default constructor and an init() that takes the name. Nothing but the
// name is given.
template <class T>
T* config_named(const char* name) {
  auto* o = new T;
  o->init(string(name));
  return o;
}

// Twelve fields for 60001 to 60012, the nested remote parameters included. It serves both as a
// case of its own and as the content of CkptReturnData. The numbers differ from one another, so
// that, for instance, the three error codes cannot trade places unnoticed.
inline CkptUpdateData* filled_ckpt_update() {
  auto* u = new CkptUpdateData;
  u->StepId = "host.12.0";
  u->Event = CkptUpdateData::CKPT_START_FAIL;
  u->StartTime = 100;
  u->EndTime = 200;
  u->ReturnCode = 3;
  u->PrimaryErr = 4;
  u->SecondaryErr = 5;
  u->ExtendedErr = 6;
  u->ErrorMsg = "no space";
  u->WillTerminate = 1;
  u->WallClockUsed = 77;
  u->remoteParms(filled_remote());
  return u;
}

// Builds the whole table: commands first, then replies, updates and events. The lambdas only run
// when a test calls them, so building the table makes no wire objects. When a class gains a routed
// field, set it in the class's lambda and extend its range as well.
inline std::vector<Case> all_cases() {
  std::vector<Case> c;
  c.push_back(
      {"RemoteCmdParms", CV_RemoteCmdParmsType, [] { return filled_remote(); }, ids({{74002, 74012}})});
  // Fifteen own fields for 37001 to 37015; together with the shared ones the row lists 24
  // identifiers.
  c.push_back({"QueryParms", CV_QueryParmsType,
               [] {
                 auto* p = new QueryParms(CMD_FROM_USER);
                 fill_cmd(*p);
                 p->Flag = QUERY_STEPID | QUERY_LOCAL;
                 p->DataFilter = 2;
                 p->ClassList = strings({"small"});
                 p->GroupList = strings({"staff", "ops"});
                 p->HostList = strings({"node1"});
                 p->JobList = strings({"host.1"});
                 p->StepList = strings({"host.1.0", "host.1.1"});
                 p->UserList = strings({"alice"});
                 p->Options = 4;
                 // Not in sorted order, so a codec that reordered the numbers would show.
                 p->EnumVector = numbers({3, 1, 4});
                 p->ProcList = strings({"4242"});
                 p->ReservationList = strings({"host.r.1"});
                 p->BlockList = strings({"b1"});
                 p->MidplaneList = strings({"m1"});
                 p->ETagList = strings({"tag"});
                 return p;
               },
               with_cmd({{37001, 37015}})});
  c.push_back({"CvCancelParms", CV_CancelParmsType,
               [] {
                 auto* p = new CvCancelParms(CMD_FROM_USER);
                 fill_cmd(*p);
                 p->Userlist = strings({"alice", "bob"});
                 p->Hostlist = strings({"node1"});
                 return p;
               },
               with_cmd({{157001, 157002}})});
  c.push_back({"CvHoldParms", CV_HoldParmsType,
               [] {
                 auto* p = new CvHoldParms(CMD_FROM_SCHEDD);
                 fill_cmd(*p);
                 p->Type = CV_HOLD_SYSTEM;
                 p->Userlist = strings({"alice"});
                 p->Hostlist = strings({"node1"});
                 p->Steplist = strings({"host.1.0"});
                 p->Joblist = strings({"host.1"});
                 p->Messages = "rejected too often";
                 return p;
               },
               with_cmd({{158001, 158006}})});
  c.push_back({"CvPrioParms", CV_PrioParmsType,
               [] {
                 auto* p = new CvPrioParms(CMD_FROM_USER);
                 fill_cmd(*p);
                 p->Priority = 42;
                 p->Steplist = strings({"host.1.0"});
                 p->Joblist = strings({"host.2"});
                 return p;
               },
               with_cmd({{154001, 154003}})});
  c.push_back({"CvModifyParms", CV_ModifyParmsType,
               [] {
                 auto* p = new CvModifyParms(CMD_FROM_USER);
                 fill_cmd(*p);
                 // The three changes carry different element types: 64-bit integer, string and
                 // int. The first also joins two flags in its key, which must come back combined.
                 // Joblist, Steplist and Messages account for three of the five own identifiers,
                 // which leaves two for what addChange() stores.
                 p->addChange(WCLIMIT_ADD_MIN | MODIFY_EXTEND_HARD_WCLIMIT, Element::allocate_int64(30));
                 p->addChange(JOB_CLASS, Element::allocate_string("large"));
                 p->addChange(SYSPRIO, Element::allocate_int(7));
                 p->Joblist = strings({"host.1"});
                 p->Steplist = strings({"host.1.0"});
                 p->Messages = "why";
                 return p;
               },
               with_cmd({{159001, 159005}})});
  c.push_back({"MoveJobParms", CV_MoveJobParmsType,
               [] {
                 auto* p = new MoveJobParms(CMD_FROM_USER);
                 fill_cmd(*p);
                 p->JobId = "host.1";
                 p->ClusterName = "west";
                 return p;
               },
               with_cmd({{160001, 160002}})});
  c.push_back({"CkptParms", CV_CkptParmsType,
               [] {
                 auto* p = new CkptParms(CMD_FROM_USER);
                 fill_cmd(*p);
                 p->StepId = "host.1.0";
                 p->Port = 9800;
                 p->AdminCmd = 1;
                 // The two limits travel together under one identifier, which is why six settings
                 // here match 59001 to 59006.
                 p->CkptTimeLimit.set(600, 300);
                 p->CkptType = CkptParms::CKPT_AND_HOLD;
                 p->WaitOption = CkptParms::NO_WAIT;
                 return p;
               },
               with_cmd({{59001, 59006}})});
  // Shares its code with CkptParms, so the code alone does not select this class, and the row
  // brings its own blank. That blank is built with CMD_FROM_USER, so the CMD_FROM_STARTD seen
  // after decoding must have come over the wire. The identifiers of the base class, 59001 to
  // 59006, are listed before its own six.
  c.push_back({"HalcyonCkptParms", CV_CkptParmsType,
               [] {
                 auto* p = new HalcyonCkptParms(CMD_FROM_STARTD);
                 fill_cmd(*p);
                 p->StepId = "host.1.0";
                 p->Port = 9800;
                 p->AdminCmd = 1;
                 p->CkptTimeLimit.set(600, 300);
                 p->CkptType = CkptParms::CKPT_ABORT;
                 p->WaitOption = CkptParms::NO_WAIT;
                 p->HalcyonJobID = "hj-7";
                 p->CkptDir = "/ckpt/host.1.0";
                 Credential* cred = filled_credential();
                 p->credential(cred);
                 p->SoftLimitExceeded = true;
                 // Differs from CkptTimeLimit in both numbers, 900 and 450 against 600 and 300, so
                 // the two limits cannot be mixed up unnoticed.
                 p->StepCkptTimeLimit.set(900, 450);
                 p->ScheddHostName = "schedd.east";
                 return p;
               },
               with_cmd({{59001, 59006}, {114001, 114006}}),
               [] { return new Counted<HalcyonCkptParms>(CMD_FROM_USER); }});
  c.push_back({"MigrateParms", CV_MigrateParmsType,
               [] {
                 auto* p = new MigrateParms(CMD_FROM_SCHEDD);
                 fill_cmd(*p);
                 p->StepId = "host.1.0";
                 p->MigrateType = MigrateParms::MIGRATE_RESUME;
                 p->HalcyonJobId = "hj-7";
                 p->Port = 9801;
                 // Zero is the changed value here. That holds only while the constructor starts
                 // WaitOption at something else; if that default became 0, the field would no
                 // longer be tested.
                 p->WaitOption = 0;
                 p->MessageOption = MIGRATE_MESSAGE_VERBOSE;
                 // FromList and ToList have the same length but different hosts, so an exchange of
                 // the two lists would show.
                 p->FromList = strings({"node1", "node2"});
                 p->ToList = strings({"node3", "node4"});
                 p->ReservationId = "host.r.2";
                 p->credential(filled_credential());
                 // Two cpus in one usage object, so that the content of the nested object is
                 // tested with more than a single entry.
                 auto* u = new CpuUsage;
                 u->addCpu(2);
                 u->addCpu(3);
                 p->addCpuUsage(u);
                 return p;
               },
               with_cmd({{155001, 155011}})});
  c.push_back({"CtlParms", CV_CtlParmsType,
               [] {
                 auto* p = new CtlParms(CMD_FROM_USER);
                 fill_cmd(*p);
                 p->setType(DRAINCLASS);
                 p->Commandlist = strings({"small", "large"});
                 return p;
               },
               with_cmd({{170001, 170002}})});
  c.push_back({"RmRegistrationParms", CV_RmRegistrationParmsType,
               [] {
                 auto* p = new RmRegistrationParms(CMD_FROM_USER);
                 fill_cmd(*p);
                 p->operation(RmRegistrationParms::UNREGISTER);
                 // Another nested object under one identifier: the row lists the operation and the
                 // registration, not the id, host and port inside it.
                 auto* reg = new SchedulerRegistration;
                 reg->set_scheduler_id(string("sched-A"));
                 reg->set_scheduler_hostname(string("ext.east"));
                 reg->set_scheduler_port(9901);
                 p->registration(reg);
                 return p;
               },
               with_cmd({{144001, 144002}})});
  c.push_back({"ReturnData", CV_ReturnDataType,
               [] {
                 auto* r = new ReturnData(CMD_FROM_LOCAL_SCHEDD);
                 fill_return(*r);
                 return r;
               },
               with_return({})});
  c.push_back({"ModifyReturnData", CV_ModifyReturnDataType,
               [] {
                 auto* r = new ModifyReturnData(CMD_FROM_REMOTE_SCHEDD);
                 fill_return(*r);
                 r->StepIdList = strings({"host.1.0"});
                 // One acknowledgement and one message stand beside the single step id, and the
                 // negative number checks the sign.
                 r->AckList = numbers({-2});
                 r->ErrorMessages = strings({"not yours"});
                 return r;
               },
               with_return({{79001, 79003}})});
  c.push_back({"SubmitReturnData", CV_SubmitReturnDataType,
               [] {
                 auto* r = new SubmitReturnData(CMD_FROM_REMOTE_SCHEDD);
                 fill_return(*r);
                 r->JobId = "host.1";
                 r->ScheddHost = "schedd.west";
                 return r;
               },
               with_return({{162001, 162002}})});
  c.push_back({"MoveSpoolReturnData", CV_MoveSpoolReturnDataType,
               [] {
                 auto* r = new MoveSpoolReturnData(CMD_FROM_LOCAL_SCHEDD);
                 fill_return(*r);
                 r->JobId = "host.1";
                 r->DeleteJob = 1;
                 return r;
               },
               with_return({{110001, 110002}})});
  c.push_back({"CkptReturnData", CV_CkptReturnDataType,
               [] {
                 // The update goes in through the constructor, and fill_return() sets only the
                 // shared reply fields. The row therefore adds one identifier, 80001, for the
                 // whole nested update.
                 CkptUpdateData* u = filled_ckpt_update();
                 auto* r = new CkptReturnData(u, CMD_FROM_REMOTE_SCHEDD);
                 fill_return(*r);
                 return r;
               },
               with_return({{80001, 80001}})});
  c.push_back({"QclusterReturnData", CV_QclusterReturnDataType,
               [] {
                 auto* r = new QclusterReturnData(CMD_FROM_REMOTE_SCHEDD);
                 fill_return(*r);
                 add_to(r->ClusterList, config_named<CvCluster>("west"));
                 return r;
               },
               with_return({{82001, 82001}})});
  c.push_back({"QmachineReturnData", CV_QmachineReturnDataType,
               [] {
                 auto* r = new QmachineReturnData(CMD_FROM_REMOTE_SCHEDD);
                 fill_return(*r);
                 // A machine list finds its machines in the receiver's
                 // machine registry (this process's, here).
                 auto* m = dynamic_cast<CvMachine*>(Machine::get_machine("qnode1.west"));
                 add_to(r->MachineList, m);
                 // Gives back the reference that came with get_machine(). This comes after the
                 // insertion, so the machine is held by the list before this hold on it ends.
                 m->rel_ref(nullptr);
                 auto* g = config_named<CvMachineGroup>("group1");
                 add_to(r->MachineGroupList, g);
                 return r;
               },
               with_return({{81001, 81002}})});
  c.push_back({"QmachinegroupReturnData", CV_QmachinegroupReturnDataType,
               [] {
                 auto* r = new QmachinegroupReturnData(CMD_FROM_REMOTE_SCHEDD);
                 fill_return(*r);
                 add_to(r->MachineGroupList, config_named<CvMachineGroup>("group2"));
                 return r;
               },
               with_return({{152001, 152001}})});
  c.push_back({"QMclusterReturnData", CV_QMclusterReturnDataType,
               [] {
                 auto* r = new QMclusterReturnData(CMD_FROM_REMOTE_SCHEDD);
                 fill_return(*r);
                 add_to(r->MClusterList, config_named<CvMCluster>("east"));
                 // The double blanks and the trailing newline are part of the value and must come
                 // back unchanged.
                 r->GWScheddVersion = "5.1.0  build  2024/01/01  Linux  230\n";
                 return r;
               },
               with_return({{83001, 83002}})});
  c.push_back({"QclassReturnData", CV_QclassReturnDataType,
               [] {
                 auto* r = new QclassReturnData(CMD_FROM_REMOTE_SCHEDD);
                 fill_return(*r);
                 // The first four lists are read side by side, one entry for each class: "small"
                 // has 8 slots at most and 3 free. ClassNamesInConfig stands apart from them and
                 // has a length of its own.
                 r->ClassNames = strings({"small"});
                 r->MaximumSlots = numbers({8});
                 r->FreeSlots = numbers({3});
                 r->Constraints = numbers({1});
                 r->ClassNamesInConfig = strings({"small", "large"});
                 r->addClassRecord(config_named<CvClass>("small"));
                 return r;
               },
               with_return({{95001, 95006}})});
  c.push_back({"QJobReturnData", CV_QJobReturnDataType,
               [] {
                 auto* r = new QJobReturnData(CMD_FROM_REMOTE_SCHEDD);
                 fill_return(*r);
                 add_to(r->JobList, job_named("host.9"));
                 return r;
               },
               with_return({{85001, 85001}})});
  c.push_back(
      {"CkptUpdateData", CV_CkptUpdateType, [] { return filled_ckpt_update(); }, ids({{60001, 60012}})});
  // Eleven fields for 156001 to 156011. The two entries of MigrateStatus stand beside the two
  // hosts of ToList, in keeping with the message that one of two was moved.
  c.push_back({"MigrateUpdateData", CV_MigrateUpdateType,
               [] {
                 auto* u = new MigrateUpdateData;
                 u->StepId = "host.1.0";
                 u->Event = MigrateUpdateData::MIGRATE_END;
                 u->StartTime = 10;
                 u->EndTime = 20;
                 u->MigrateStatus = numbers({0, 1});
                 u->ReturnCode = MigrateUpdateData::MIGRATE_FAILED;
                 u->ToList = strings({"node3", "node4"});
                 u->Message = "moved one of two";
                 u->WallClockUsed = 33;
                 u->HalcyonJobId = "hj-7";
                 u->SendingProcess = MigrateUpdateData::UPDATE_FROM_MASTER;
                 return u;
               },
               ids({{156001, 156011}})});

  // Events: the type never differs from its class's, so only the scheduler
  // id and the data are listed. The codes 203 and 204 also name plain
  // elements of the framework, so a framed element of those codes is not
  // made by the object factory; those two events are read the way their
  // receiver reads them, into an object the factory makes for the code.
  auto event = [&c](const char* name, int code, std::function<RmEvent*()> make, std::vector<int> own) {
    // Goes in front of the event's own identifiers. An event without data, such as
    // ResourceManagerUpRmEvent, ends up with this one alone.
    own.insert(own.begin(), CV_VarRmEventSchedulerId);
    std::function<Context*()> blank = nullptr;
    if (code == CV_ResourceManagerUpdateStepEventType || code == CV_ResourceManagerJobIdChangeEventType)
      blank = [code] { return Context::allocate_context(code); };
    // The row outlives this call, so make and code are captured by value; a reference would dangle
    // once event() returned. Setting the scheduler id in the wrapper spares each event below from
    // doing it.
    c.push_back({name, code,
                 [make] {
                   RmEvent* e = make();
                   e->schedulerId("sched-A");
                   return e;
                 },
                 own, blank});
  };
  event("AddJobRmEvent", CV_ResourceManagerAddJobEventType,
        [] {
          auto* e = new AddJobRmEvent;
          e->job(job_named("host.1"));
          return e;
        },
        {CV_VarRmObjectEventObject});
  event("DeleteJobRmEvent", CV_ResourceManagerDeleteJobEventType,
        [] {
          auto* e = new DeleteJobRmEvent;
          e->jobId("host.1@host");
          return e;
        },
        {CV_VarDeleteJobRmEventJobId});
  // Seven fields for 167001 to 167007; the whole usage array counts as one of them.
  event(
      "JobStateChangeRmEvent", CV_ResourceManagerJobStateChangeEventType,
      [] {
        auto* e = new JobStateChangeRmEvent;
        e->stepId = "host.1.0@host";
        e->state = 4;
        e->stateFlags = JobStateChangeRmEvent::kRejectedFlag;
        e->completionDate = 1700000001;
        // Too large for one byte, so a code cut to eight bits would come back as 0.
        e->completionCode = 256;
        e->rejectingMachine = "node9";
        int64_t words[JobStateChangeRmEvent::kUsageWords];
        // Each word is 2^40 plus its index: 1099511627776, 1099511627777 and so on. Cutting to 32
        // bits would leave just the index, and words in the wrong order would show as well.
        for (int i = 0; i < JobStateChangeRmEvent::kUsageWords; ++i) words[i] = (int64_t{1} << 40) + i;
        e->usage(words);
        return e;
      },
      ids({{167001, 167007}}));
  // This event and the next two use the same identifier for their machine, so class and code are
  // what tells them apart. The names node1, node2 and node3 differ to match.
  event("MachineConfigRmEvent", CV_ResourceManagerMachineConfigEventType,
        [] {
          auto* e = new MachineConfigRmEvent;
          e->machine(new FakeMachine("node1"));
          return e;
        },
        {CV_VarRmObjectEventObject});
  event("MachineUpdateRmEvent", CV_ResourceManagerMachineUpdateEventType,
        [] {
          auto* e = new MachineUpdateRmEvent;
          e->machine(new FakeMachine("node2"));
          return e;
        },
        {CV_VarRmObjectEventObject});
  event("MachineUpdateAdapterRmEvent", CV_ResourceManagerUpdateAdapterEventType,
        [] {
          auto* e = new MachineUpdateAdapterRmEvent;
          e->machine(new FakeMachine("node3"));
          return e;
        },
        {CV_VarRmObjectEventObject});
  // One of three events that carry only a machine name under a shared identifier; each uses a
  // different name.
  event("MachineDownRmEvent", CV_ResourceManagerMachineDownEventType,
        [] {
          auto* e = new MachineDownRmEvent;
          e->machineName("node4");
          return e;
        },
        {CV_VarRmNameEventName});
  event("JobMgrUpRmEvent", CV_ResourceManagerJobMgrUpEventType,
        [] {
          auto* e = new JobMgrUpRmEvent;
          e->machineName("schedd1");
          return e;
        },
        {CV_VarRmNameEventName});
  event("JobMgrDownRmEvent", CV_ResourceManagerJobMgrDownEventType,
        [] {
          auto* e = new JobMgrDownRmEvent;
          e->machineName("schedd2");
          return e;
        },
        {CV_VarRmNameEventName});
  event("ResourceManagerUpRmEvent", CV_ResourceManagerUpEventType,
        [] { return new ResourceManagerUpRmEvent; }, {});
  event("ResourceManagerDownRmEvent", CV_ResourceManagerDownEventType,
        [] { return new ResourceManagerDownRmEvent; }, {});
  // Two jobs go under one identifier, so the list must keep its length as well as its content.
  event("AllJobsRmEvent", CV_ResourceManagerAllJobsEventType,
        [] {
          auto* e = new AllJobsRmEvent;
          e->addJob(job_named("host.1"));
          e->addJob(job_named("host.2"));
          return e;
        },
        {CV_VarRmObjectListEventObjects});
  event("AllMachinesRmEvent", CV_ResourceManagerAllMachinesEventType,
        [] {
          auto* e = new AllMachinesRmEvent;
          e->addMachine(new FakeMachine("node1"));
          e->addMachine(new FakeMachine("node2"));
          return e;
        },
        {CV_VarRmObjectListEventObjects});
  // Its code is one of the two for which event() supplies a blank.
  event("UpdateStepRmEvent", CV_ResourceManagerUpdateStepEventType,
        [] {
          auto* e = new UpdateStepRmEvent;
          e->step(step_named("host.1.0"));
          return e;
        },
        {CV_VarRmObjectEventObject});
  // Five fields for 169001 to 169005. Old and new values share no text between them, so an
  // exchange of the old and new side would show.
  event(
      "JobIdChangedRmEvent", CV_ResourceManagerJobIdChangeEventType,
      [] {
        auto* e = new JobIdChangedRmEvent;
        e->oldJobId = "a.1@a";
        e->newJobId = "b.7@b";
        e->newJobMgr = "b";
        e->oldStepList = strings({"a.1.0"});
        e->newStepList = strings({"b.7.0"});
        return e;
      },
      ids({{169001, 169005}}));
  return c;
}

}  // namespace wire
