/*
 * Takes two parallel vectors, machine names and protocol versions, and updates the last known
 * version of each machine it can find. Both vectors are read in full before any machine is
 * changed, so a broken record changes nothing. After the loop the daemon is told whether at least
 * one version differed.
 */
#include "ForwardStartdInfoInboundTransaction.h"

#include "net/Machine.h"
#include "AdminCommandFilter.h"
#include "KmDaemon.h"
#include "sdo/CvStream.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/SimpleVector.h"

// Gives up thread control so that this command can run while a start is waiting for the versions
// it brings.
void ForwardStartdInfoInboundTransaction::set_thread_control() { Thread::loseControl(); }

int ForwardStartdInfoInboundTransaction::commandFilter() {
  return is_cluster_daemon(peerIdentity()) ? 0 : 1;
}

void ForwardStartdInfoInboundTransaction::do_command() {
  const char* fn = "virtual void ForwardStartdInfoInboundTransaction::do_command()";
  const char* from = machine ? machine->name() : "?";
  dprintfx(D_FULLDEBUG | D_TRANSACTION, "Got ForwardStartdInfoTransaction cmd\n");
  stream->decode();
  Vector<string> names(0, 5);
  Vector<int> versions(0, 5);
  if (!names.route(*stream)) {
    dprintfx(D_ALWAYS, "%s: Error route mach_list from Resource Manager on %s.\n", fn, from);
    status = 0;
    return;
  }
  if (!versions.route(*stream)) {
    dprintfx(D_ALWAYS, "%s: Error route protocol_list from Resource Manager on %s.\n", fn, from);
    status = 0;
    return;
  }
  stream->skiprecord();
  if (names.size() == 0) return;
  bool changed = false;
  // Stops at the shorter vector. With names a, b, c and versions 9, -2, machine a gets 9, b is
  // skipped as invalid, and c has no version and is left alone.
  for (int i = 0; i < names.size() && i < versions.size(); ++i) {
    // A version is a protocol number, or -1 for "not known".
    if (versions[i] < -1) {
      dprintfx(D_ALWAYS, "%s: protocol version %d for machine %s from %s is not a version; skipped.\n", fn, versions[i],
               names[i].c_str(), from);
      continue;
    }
    Machine* m = Machine::get_machine(names[i].c_str());
    if (!m) continue;
    int before = m->getLastKnownVersion();
    if (before == versions[i]) {
      dprintfx(D_FULLDEBUG, "%s, mach %s protocol version is not changed from last Tx: %d.\n", fn, m->name(),
               before);
    } else {
      dprintfx(D_FULLDEBUG, "%s, mach %s protocol version will be updated from %d to %d.\n", fn, m->name(), before,
               versions[i]);
      m->setVersion(versions[i]);
      changed = true;
    }
    // Releases the reference that get_machine returned. The unknown-machine path above has none to
    // release.
    m->rel_ref(fn);
  }
  // Called even when changed is false, because the daemon must also learn that its query was
  // answered.
  if (KmDaemon* d = KmDaemon::theKmDaemon) d->startdVersionsReceived(changed, fn);
}
