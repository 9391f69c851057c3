// ResMgrMachine is the resource manager's record of one machine: the
// framework's CvMachine plus what the resource manager learns about the
// scheduling daemon and the execution daemon on it, kept in the daemon flags
// word below. ResMgrDaemon installs allocResMgrMachine as the machine
// factory, so every machine of the registry is one of these.
//
// Locking: every change happens under the machine's record lock ("lock for
// machine %s") held exclusive; schedd_reset, schedd_down and startd_down
// expect the caller to hold it (and, for schedd_reset and schedd_down, the
// daemon's Queues lock first). scheddInfo takes both itself, Queues first;
// startdInfo takes the machine lock itself and queues its event after
// releasing it.
// Ownership: reference counted as every Machine; the registry keeps it. The
// queue to the machine's scheduling daemon is made on first use and shut down
// with the record.
//
// Regions: a machine that acts as a region manager keeps the machines whose
// forwarded reports last came through it (machine_list_of_this_region, under
// "machine_list_of_this_region_lock"), and each such machine names that
// region manager (my_region_manager). Neither holds a reference: records
// live as long as the registry; a record that goes all the same (a cleared
// registry) unlinks itself from both sides. Lock order:
// "machine_list_of_this_region_lock" before a member machine's lock; no
// machine lock is held while the list lock is taken.
#pragma once

#include <atomic>
#include <mutex>
#include <vector>

#include "config/ScheddState.h"
#include "config/CvMachine.h"
#include "config/MachineGroupForward.h"
#include "thread/Semaphore.h"
#include "thread/ThreadSafety.h"

class MachineQueue;
class OutboundTransAction;
class CvStream;
class RmEvent;

class ResMgrMachine : public CvMachine {
 public:
  // Bits of the daemon flags word.
  enum : unsigned {
    CONNECTED = 0x1,
    SCHEDD_UP = 0x2,
    STARTD_UP = 0x4,
    ACTIVE_REGION_MANAGER = 0x10,
    SEND_ALL_PENDING = 0x20,
    CONTACTED = 0x200,
    STARTD_REPORT_APPLIED = 0x1000
  };

  explicit ResMgrMachine(const char* name = "");
  ~ResMgrMachine() override;
  static Machine* allocResMgrMachine(const char* name);

  // The flags word is read without the machine lock by the routing filter.
  unsigned flags() const { return flags_.load(); }
  void setFlag(unsigned bit) { flags_ |= bit; }
  void clearFlag(unsigned bit) { flags_ &= ~bit; }
  void set_connected(int on) { on ? setFlag(CONNECTED) : clearFlag(CONNECTED); }

  // Applies a scheduling daemon's machine record read from s (decoding);
  // nonzero on success. Takes Queues and the machine lock itself.
  int scheddInfo(CvStream& s);
  // REQUIRES: Queues and the machine lock held. The code is not used.
  void schedd_reset(int code);
  void schedd_down();
  void startd_down();

  // Applies an execution daemon's report read from s (decoding): the
  // machine-group instance element, then the machine record, merged into
  // this record so that only the fields the report carries change. Marks the
  // execution daemon up on the first report whose state is not "Down", down
  // on one that says "Down". Nonzero on success; on a decoding failure no
  // event is made and the time stamp and flags stay as they were. Takes the
  // machine lock itself (REQUIRES: not held).
  int startdInfo(CvStream& s);
  // Whether the machine's execution daemon can run steps energy-aware: the
  // energy-aware flag as its reports last set it (it sets the flag once its
  // energy modules load). The resource manager's own changes of the flag
  // (ResMgrEnergy::handle_mach_energy_aware) leave it alone.
  int energy_capable() const { return energy_capable_.load(); }
  // Reads the machine-group instance that travels in front of the machine
  // record; the decoding result. REQUIRES: the machine lock held.
  int receive_machine_group_instance(CvStream& s);

  // The forwarded entry of startdInfo, for a record that a region manager's
  // forwarded data (228) has just been decoded into: the record is marked
  // contacted and reported, the execution daemon goes up or down as for a
  // direct report. A record that carries its full adapter list has the flag
  // cleared and its adapters are to be announced. REQUIRES: the machine
  // lock held exclusive. What is to be queued is handed back for
  // announceForwarded, which runs once the lock is released.
  struct Forwarded {
    RmEvent* event = nullptr;  // owned until queued
    bool adapters = false;
  };
  // energy_before: the energy-aware flag the record held before the
  // forwarded fields were decoded into it.
  Forwarded forwardedStartdInfo(const char* region_manager, int energy_before);
  // Queues what forwardedStartdInfo handed back, then forgets it.
  // REQUIRES: the machine lock not held.
  void announceForwarded(Forwarded& f);
  // Logs and queues CVR_MACHINE_UPDATE_ADAPTER_EVENT for m to the registered
  // schedulers (nothing without a daemon). REQUIRES: m's lock not held.
  static void announceAdapters(ResMgrMachine* m);

  // Region manager down: every machine of machine_list_of_this_region has
  // its execution daemon taken down (startd_down under its own lock), after
  // the log line and the RAS record "CV001003". The list and the members'
  // region manager stay. Answers how many went down. REQUIRES: Queues held,
  // no machine lock held.
  int this_region_manager_down();
  // The region lists: both log and change the list under its lock.
  // REQUIRES: no machine lock held.
  void add_to_machine_list_of_this_region(ResMgrMachine* m);
  void remove_from_machine_list_of_this_region(ResMgrMachine* m);
  // Makes rm this machine's region manager: when it is another than the
  // current one, the machine leaves the old one's list, "Machine %s is now
  // under region manager %s." is logged and it joins rm's list. Calls for
  // one machine are serialised. REQUIRES: no machine lock held.
  void set_my_region_manager(ResMgrMachine* rm);
  ResMgrMachine* my_region_manager() const { return my_region_manager_.load(); }
  // A copy of machine_list_of_this_region, in list order (tests, queries).
  std::vector<ResMgrMachine*> machine_list_of_this_region();

  // Queues t to this machine's scheduling daemon (its SCHEDD_STREAM_PORT);
  // the queue takes the reference. 0 when nothing could be queued (t is
  // left alone).
  int queueSchedd(OutboundTransAction* t);

  // While one of these lives on a thread, that thread encodes the machine
  // data for the central manager (MachineGroupForward): a machine is routed
  // only when it has changed fields, has spoken to this resource manager and
  // has had an execution-daemon report applied.
  using CentralManagerEncoding = MachineGroupForward::Encoding;
  static bool encodingForCentralManager() { return MachineGroupForward::forwarding(); }

  int enableRoute() override;

 private:
  // Takes the reported energy-aware flag when the report changed it.
  // REQUIRES: the machine lock held exclusive.
  void followEnergyFlag(int energy_before);
  // Writes a RAS error record about this machine when the RAS environment
  // is ready; skipped silently otherwise.
  void writeRas(const char* event_id, const char* message, const char* subject);
  // The common steps of an applied execution-daemon report: the new event,
  // or null. REQUIRES: the machine lock held exclusive.
  RmEvent* applyStartdReport(int configtime);

  std::atomic<unsigned> flags_{0};
  std::atomic<int> energy_capable_{0};
  std::mutex queue_lock_;
  MachineQueue* schedd_queue_ = nullptr;

  Semaphore machine_list_of_this_region_lock{1, 0, Semaphore::SEM_DEFAULT};
  std::vector<ResMgrMachine*> machine_list_of_this_region_ GUARDED_BY(machine_list_of_this_region_lock);
  std::atomic<ResMgrMachine*> my_region_manager_{nullptr};
  // Serialises set_my_region_manager of this machine; taken before any
  // region manager's list lock, never under a machine lock.
  std::mutex region_join_lock_;
};
