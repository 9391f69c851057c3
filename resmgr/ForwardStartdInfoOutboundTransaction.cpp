/*
 * Sends one scheduling daemon a list of machine names and the list of protocol versions that goes
 * with it. The constructor copies both lists, so a later run does not depend on the caller's
 * vectors. do_command checks the destination's version, then writeLists puts both lists into a
 * single record.
 */
#include "ForwardStartdInfoOutboundTransaction.h"

#include "fwork/AllCommands.h"
#include "net/Machine.h"
#include "thread/Thread.h"
#include "util/Debug.h"
#include "util/SimpleVector.h"

ForwardStartdInfoOutboundTransaction::ForwardStartdInfoOutboundTransaction(const std::vector<string>& machines,
                                                                           const std::vector<int>& versions)
    : OutboundTransAction(ForwardStartdInfoTransaction, SockStream), _mach_list(machines),
      _protocol_list(versions) {
  sender = CV_XactResd;
  receiver = CV_XactSchedd;
}

void ForwardStartdInfoOutboundTransaction::set_thread_control() {
  Thread::loseControl();
}

int ForwardStartdInfoOutboundTransaction::writeLists(CvStream& s, const std::vector<string>& machines,
                                                     const std::vector<int>& versions) {
  // The lists pair by position: names[2] belongs with numbers[2], so both keep the caller's order
  // and must have equal lengths.
  Vector<string> names(0, 5);
  Vector<int> numbers(0, 5);
  for (const string& n : machines) names.insert(n);
  for (int v : versions) numbers.insert(v);
  s.encode();
  if (!names.route(s)) {
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send _mach_list.\n");
    return 0;
  }
  if (!numbers.route(s)) {
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send _protocol_list.\n");
    return 0;
  }
  if (!s.endofrecord(1)) {
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Failed to send endofrecord.\n");
    return 0;
  }
  return 1;
}

void ForwardStartdInfoOutboundTransaction::do_command() {
  // Every peer that answers the connection preamble is a build of this
  // system; only one known to speak an older protocol is left out.
  int version = dest ? dest->getLastKnownVersion() : -1;
  // No destination gives -1, and 0 or below counts as an unknown version, so the lists still go
  // out.
  if (version > 0 && version < CV_VERSION_STARTD_FORWARDING) return;
  stream->routeFlag(routeFlag());
  status = writeLists(*stream, _mach_list, _protocol_list);
  stream->routeFlag(0);
}
