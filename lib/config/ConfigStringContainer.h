// ConfigStringContainer holds configuration strings as two pairs of
// parallel lists: statement keys and their values, expression keys and
// their values. It travels as one object of its own type
// (CV_ConfigStringContainerType) with the four lists as string-list fields.
//
// Decoding is all or nothing: a container whose lists do not read whole, or
// whose key and value lists differ in length, fails and leaves the object
// as it was.
//
// globalNonExpandable() and globalExpandable() are the process's two
// containers of the configuration, which the raw configuration carries in
// its buffers 6 and 7. This configuration reads no such strings from its
// files or its database, so both stay empty unless a raw configuration
// filled them. They are touched only while the process's Configuration lock
// is held (exclusively to change them) or by a single-threaded program.
//
// Reference counted (Context); the two process containers hold one
// reference of their own and are never deleted. Not thread-safe.
#pragma once

#include "config/ConfigContext.h"
#include "sdo/CvType.h"

constexpr int CV_ConfigStringContainerType = 218;

constexpr CV_Specification CV_VarConfigStringContainerVecStatementKey = 20001;
constexpr CV_Specification CV_VarConfigStringContainerVecStatementValue = 20002;
constexpr CV_Specification CV_VarConfigStringContainerVecExprKey = 20003;
constexpr CV_Specification CV_VarConfigStringContainerVecExprValue = 20004;

class ConfigStringContainer : public ConfigContext {
 public:
  ConfigStringContainer();

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_ConfigStringContainerType); }
  const char* type_name() const override { return "ConfigStringContainer"; }
  using ConfigContext::type_name;
  int route(CvStream& s) override;

  const Vector<string>& statementKeys() const {
    return get_strings(CV_VarConfigStringContainerVecStatementKey);
  }
  const Vector<string>& statementValues() const {
    return get_strings(CV_VarConfigStringContainerVecStatementValue);
  }
  const Vector<string>& exprKeys() const { return get_strings(CV_VarConfigStringContainerVecExprKey); }
  const Vector<string>& exprValues() const { return get_strings(CV_VarConfigStringContainerVecExprValue); }
  void addStatement(const string& key, const string& value);
  void addExpr(const string& key, const string& value);
  // Empties the four lists.
  void clearAll();
  // Nonzero when both hold the same lists.
  int sameAs(const ConfigStringContainer& other) const;

  static ConfigStringContainer& globalNonExpandable();
  static ConfigStringContainer& globalExpandable();
};
