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
#pragma once

#include <atomic>
#include <mutex>

#include "config/ScheddState.h"
#include "config/CvMachine.h"
#include "config/MachineGroupForward.h"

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
  // The same for a report that a region manager forwarded (228), once its
  // fields are decoded into this record: the record joins its machine group
  // (so that the central manager's forward carries it), counts as heard
  // from and has its report applied as startdInfo applies one. Takes the
  // group and machine locks itself (REQUIRES: neither held).
  void forwardedReport(const char* region_manager);
  // Whether the machine's execution daemon can run steps energy-aware: the
  // energy-aware flag as its reports last set it (it sets the flag once its
  // energy modules load). The resource manager's own changes of the flag
  // (ResMgrEnergy::handle_mach_energy_aware) leave it alone.
  int energy_capable() const { return energy_capable_.load(); }
  // Reads the machine-group instance that travels in front of the machine
  // record; the decoding result. REQUIRES: the machine lock held.
  int receive_machine_group_instance(CvStream& s);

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
  // Writes a RAS error record about this machine when the RAS environment
  // is ready; skipped silently otherwise.
  void writeRas(const char* event_id, const char* message, const char* subject);
  // What an applied report does to the record (flags, time stamp, up or
  // down) and the event it makes for the scheduler registrations (null: none;
  // the caller queues it with queueReportEvent once the lock is released).
  // configtime: the execution daemon's configuration time before the
  // report. REQUIRES: the machine lock held.
  RmEvent* reportApplied(int configtime);
  static void queueReportEvent(RmEvent* event);

  std::atomic<unsigned> flags_{0};
  std::atomic<int> energy_capable_{0};
  std::mutex queue_lock_;
  MachineQueue* schedd_queue_ = nullptr;
};
