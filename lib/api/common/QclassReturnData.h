// QclassReturnData is the reply to a class query forwarded to another
// cluster: the ReturnData part, then the central manager's class names with
// their maximum and free slots and constraints, and the class names and
// class stanzas of the answering daemon's configuration.
//
// Ownership: one reference is held on each class stanza listed. Reference
// counted as every Context. Not thread-safe. route/decode answer 0 for
// truncated or corrupt input (a record that is no class stanza included).
#pragma once

#include "api/common/CommandRoute.h"
#include "api/common/ReturnData.h"
#include "config/CvClass.h"
#include "util/SimpleVector.h"

constexpr int CV_QclassReturnDataType = 174;

constexpr CV_Specification CV_VarQclassReturnDataClassNames = 95001;
constexpr CV_Specification CV_VarQclassReturnDataMaximumSlots = 95002;
constexpr CV_Specification CV_VarQclassReturnDataFreeSlots = 95003;
constexpr CV_Specification CV_VarQclassReturnDataConstraints = 95004;
constexpr CV_Specification CV_VarQclassReturnDataClassNamesInConfig = 95005;
constexpr CV_Specification CV_VarQclassReturnDataClassRecordsInConfig = 95006;

class QclassReturnData : public ReturnData {
 public:
  explicit QclassReturnData(ReturnCmdType origin) : ReturnData(origin) {}

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_QclassReturnDataType); }
  const char* type_name() const override { return "QclassReturnData"; }
  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;

  // Takes one reference on the stanza and lists it; null is ignored.
  void addClassRecord(CvClass* c) { records_.append(c, nullptr); }
  int classRecordCount() const { return records_.count(); }
  CvClass* classRecord(int i) { return static_cast<CvClass*>(records_.at(i)); }

  Vector<string> ClassNames{0, 5};
  Vector<int> MaximumSlots{0, 5};
  Vector<int> FreeSlots{0, 5};
  Vector<int> Constraints{0, 5};
  Vector<string> ClassNamesInConfig{0, 5};

 private:
  HeldContextList records_;
};
