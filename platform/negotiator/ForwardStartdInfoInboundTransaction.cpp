/*
 * Receives the machine data in two stages: do_command takes the whole byte string off the
 * connection, then applyBuffer decodes it from memory through a second CvStream. Each group's
 * members are reported to the negotiator as soon as that group is read, so a later decoding error
 * does not undo earlier groups.
 */
#include "ForwardStartdInfoInboundTransaction.h"

#include "config/CvMachineGroup.h"
#include "fwork/AllCommands.h"
#include "net/CvRouteDaemon.h"
#include "NegotiatorDaemon.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/Context.h"
#include "util/Debug.h"

namespace {
struct MemberReport {
  void operator()(CvMachine* m) {
    if (NegotiatorDaemon::theNegotiator)
      NegotiatorDaemon::theNegotiator->startdMachine(m->name(),
                                                     strcmpx(m->get_startd_state().c_str(), "Down") != 0);
  }
};
}  // namespace

// Two pairs followed by "END" answer 2; a buffer that stops after the second pair answers -1 with
// both groups applied.
int ForwardStartdInfoInboundTransaction::applyBuffer(const std::string& bytes) {
  CvStream buf(new BufferFileDesc(bytes));
  buf.decode();
  buf.routeFlag(make_route_flag(CV_XactResd, CV_XactCM, ForwardStartdInfoTransaction));
  int groups = 0;
  for (; groups < kMaxGroups; ++groups) {
    string name;
    if (!buf.route(name)) return -1;
    if (name == "END") return groups;
    Element* e = nullptr;
    if (!Element::route_decode(buf, e) || !e) {
      if (e) release_element(e);
      return -1;
    }
    // An element of another type is released and still counted, but reports no machines.
    if (auto* g = dynamic_cast<CvMachineGroup*>(e)) {
      MemberReport report;
      g->traverseMemberMachines(report, CvMachineGroup::READ);
    }
    release_element(e);
  }
  // Reached when kMaxGroups pairs were read without meeting "END".
  return -1;
}

int ForwardStartdInfoInboundTransaction::commandFilter() {
  return NegotiatorDaemon::clusterDaemonOnly(peerIdentity(), "FORWARD_STARTD_INFO");
}

void ForwardStartdInfoInboundTransaction::do_command() {
  stream->decode();
  char* bytes = nullptr;
  int len = 0;
  status = stream->route_bytes(bytes, len) && stream->skiprecord();
  std::string data(bytes ? bytes : "", bytes ? static_cast<size_t>(len) : 0);
  delete[] bytes;
  if (!status) {
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Cannot receive machine data from %s.\n",
             NegotiatorDaemon::peerName(machine).c_str());
    return;
  }
  // A decoding failure is only logged; status stays set, because the record itself arrived whole.
  if (applyBuffer(data) < 0)
    dprintfx(D_ALWAYS, "FORWARD_STARTD_INFO: Machine data from %s cannot be decoded to its end.\n",
             NegotiatorDaemon::peerName(machine).c_str());
}
