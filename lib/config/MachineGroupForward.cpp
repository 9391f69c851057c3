/*
 * Encodes machine groups into a memory buffer and sends the finished bytes later as one record.
 * buffer() holds the group locks only while it encodes, and send() takes none of them, so a slow
 * receiver does not keep the groups locked. Code called during the encoding learns of it through a
 * per-thread flag, which an Encoding sets and forwarding() reads. refreshAll() walks the same name
 * path to set the change bits again.
 */
#include "config/MachineGroupForward.h"

#include "config/CvMachineGroup.h"
#include "net/Machine.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "thread/LockTrace.h"
#include "thread/Thread.h"
#include "util/Debug.h"

int MachineGroupForward::send(CvStream& stream, std::string& bytes) {
  stream.encode();
  char* p = bytes.data();
  int len = static_cast<int>(bytes.size());
  if (!stream.route_bytes(p, len)) {
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send datum.\n");
    return 0;
  }
  if (!stream.endofrecord(1)) {
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send endofrecord.\n");
    return 0;
  }
  return 1;
}

namespace {
thread_local bool t_forwarding = false;
}  // namespace

// Saves the flag as well as the peer, so Encodings can nest: after an inner one ends the flag is
// still true, and only the outer one puts back false. Without a Thread object just the flag is
// set.
MachineGroupForward::Encoding::Encoding(Machine* receiver) : previous_(nullptr), was_encoding_(t_forwarding) {
  if (Thread* self = Thread::getThread()) {
    previous_ = self->remoteMachine();
    self->remoteMachine(receiver);
  }
  t_forwarding = true;
}

MachineGroupForward::Encoding::~Encoding() {
  t_forwarding = was_encoding_;
  if (Thread* self = Thread::getThread()) self->remoteMachine(previous_);
}

bool MachineGroupForward::forwarding() {
  return t_forwarding;
}

bool MachineGroupForward::buffer(std::string& bytes, unsigned route_flag, Machine* receiver,
                                 const string* region) {
  const char* fn = __PRETTY_FUNCTION__;
  auto* out = new BufferFileDesc;
  CvStream buf(out);
  buf.routeFlag(route_flag);
  buf.encode();
  bool ok = true;
  {
    Encoding for_receiver(receiver);
    TracedLock sync(CvMachineGroup::CvMachineGroupSync, TracedLock::READ, fn, __LINE__, "CvMachineGroupSync");
    BT_Path::Levels v(0, 5);
    auto& path = CvMachineGroup::machinegroupNamePath();
    for (CvMachineGroup* g = path.locate_first(v); g && ok; g = path.locate_next(v)) {
      TracedLock group(g->group_lock, TracedLock::READ, fn, __LINE__, g->lock_label.c_str());
      // The region is read under the group's lock; skipping a group releases that lock at once.
      if (region && g->get_region() != *region) continue;
      string name = g->getMyName();
      if (!buf.route(name)) {
        dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer machine group name.\n");
        ok = false;
      } else {
        dprintfx(D_FULLDEBUG, "FORWARD_STARTD_INFO: Buffer machine group name %s success.\n", name.c_str());
        Element* e = g;
        if (!buf.route(e)) {
          dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer CvMachineGroup.\n");
          ok = false;
        }
      }
    }
  }
  // The locks and the Encoding are already gone here; on failure the caller's bytes keep their
  // former content.
  if (!ok) return false;
  string end("END");
  if (!buf.route(end) || !buf.endofrecord(1)) {
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to buffer END.\n");
    return false;
  }
  buf.routeFlag(0);
  bytes = out->bytes();
  return true;
}

void MachineGroupForward::refreshAll() {
  const char* fn = __PRETTY_FUNCTION__;
  TracedLock sync(CvMachineGroup::CvMachineGroupSync, TracedLock::WRITE, fn, __LINE__, "CvMachineGroupSync");
  BT_Path::Levels v(0, 5);
  auto& path = CvMachineGroup::machinegroupNamePath();
  for (CvMachineGroup* g = path.locate_first(v); g; g = path.locate_next(v)) {
    // Exclusive, unlike in buffer(), because the change bits are written here.
    TracedLock group(g->group_lock, TracedLock::WRITE, fn, __LINE__, g->lock_label.c_str());
    g->setAllMachineChangeBits();
  }
}
