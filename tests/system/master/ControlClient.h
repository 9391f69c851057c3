// The control command (ControlCmd 71) as the administrative tools send it
// to a master, for the master's system tests: one connection with the
// preamble (a MUNGE credential of the calling thread's user when the test
// runs munged), the command and its CtlParms, then the master's answer.
// Also the protocol reset (ProtocolResetCmd 36) as a daemon sends it.
#pragma once

#include <string>
#include <vector>

#include "api/common/CtlParms.h"
#include "fwork/AllCommands.h"
#include "sdo/Element.h"
#include "tests/system/common/ScheddClient.h"
#include "util/Ref.h"

// What the request says of its sender; the master believes none of it.
struct ControlRequest {
  int type = DRAIN;
  std::string name = "root";
  int uid = 0;
  std::vector<std::string> classes;
  // Sends an int element where the CtlParms belongs.
  bool undecodable = false;
};

// The master's answer (0 or -1), or -99 when none came.
inline int send_control(int port, const ControlRequest& r, const char* host) {
  ScheddClient c(port, host);
  if (!c.ok() || !c.command(ControlCmd)) return -99;
  CvStream& s = c.stream();
  bool sent;
  if (r.undecodable) {
    Element* e = Element::allocate_int(r.type);
    sent = s.route(e) && s.endofrecord(1);
    release_element(e);
  } else {
    Ref<CtlParms> p(new CtlParms(CMD_FROM_USER), "send_control");
    p->setType(static_cast<CtlType>(r.type));
    p->Name = string(r.name.c_str());
    p->Uid = r.uid;
    for (const std::string& n : r.classes) p->Commandlist.insert(string(n.c_str()));
    Element* e = p.get();
    sent = s.route(e) && s.endofrecord(1);
  }
  int answer = -99;
  return sent && c.readInt(answer) ? answer : -99;
}

// A protocol reset: the host and the version it speaks.
struct ProtocolReset {
  std::string host;
  int version = 0;
  bool operator==(const ProtocolReset& o) const { return host == o.host && version == o.version; }
};

// Protocol resets on one connection, in order (a master serves one
// connection's transactions one after the other; nothing is answered).
// ended, when given: whether the master then ended the connection (a read
// that fails; a bounded one).
inline bool send_protocol_resets(int port, const std::vector<ProtocolReset>& resets, const char* host,
                                 bool* ended = nullptr) {
  ScheddClient c(port, host);
  if (!c.ok()) return false;
  for (const ProtocolReset& r : resets) {
    string h(r.host.c_str());
    int v = r.version;
    if (!c.command(ProtocolResetCmd) || !c.stream().route(h) || !c.stream().route(v) ||
        !c.stream().endofrecord(1))
      return false;
  }
  if (ended) {
    int none = 0;
    *ended = !c.readInt(none);
  }
  return true;
}
