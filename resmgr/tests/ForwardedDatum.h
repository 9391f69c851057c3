// The data of a region manager's forwarded reports (228) as the tests write
// them: machine groups outside the registry with members outside the
// machine table, each written as its name and the group, then "END".
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"

// The bytes of one record that body writes.
inline std::string forwarded_record(const std::function<bool(CvStream&)>& body) {
  auto* out = new BufferFileDesc;
  CvStream s(out);
  s.encode();
  EXPECT_TRUE(body(s) && s.endofrecord(1));
  return out->bytes();
}

struct SentGroup {
  explicit SentGroup(const char* name) { group.setMyName(string(name)); }
  ~SentGroup() {
    for (CvMachine* m : members) m->rel_ref("test");
  }
  CvMachine& member(const char* name) {
    auto* m = new CvMachine(name);
    m->get_ref("test");
    members.push_back(m);
    group.add_member(m);
    return *m;
  }
  bool write(CvStream& s) {
    string n(group.name.c_str());
    Element* e = &group;
    return s.route(n) && s.route(e);
  }
  // One forwarded datum of this group alone.
  std::string datum() {
    return forwarded_record([this](CvStream& s) {
      string end("END");
      return write(s) && s.route(end);
    });
  }
  struct Group : CvMachineGroup {
    using CvMachineGroup::name;
  } group;
  std::vector<CvMachine*> members;
};

inline bool forwarded_end(CvStream& s) {
  string n("END");
  return s.route(n);
}
