// EnvRef is a step's environment: an index and a list of "NAME=value"
// entries. A negative index means the step carries the list itself; a list
// that arrives with the step is always owned by it.
// Not thread-safe: the step guards it.
#pragma once

#include "sdo/Context.h"
#include "util/SimpleVector.h"

constexpr CV_Specification CV_VarEnvRefIndex = 47001;
constexpr CV_Specification CV_VarEnvRefVariables = 47002;

class EnvRef : public Context {
 public:
  EnvRef() = default;
  ~EnvRef() override;
  CV_Type sub_type() const override { return CV_EnvRefType; }
  const char* type_name() const override { return "EnvRef"; }
  using Context::fetch;

  int encode(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;

  int index() const { return _index; }
  void index(int i) { _index = i; }
  // The entries, or null when the step carries none.
  Vector<string>* variables() { return _vars; }
  // Replaces the entries by a copy of v.
  void variables(const Vector<string>& v);
  // The entries joined with single blanks.
  string text() const;
  void assign(const EnvRef& other);

 private:
  int _index = -1;
  Vector<string>* _vars = nullptr;
};
