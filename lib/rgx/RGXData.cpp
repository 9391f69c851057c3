/*
 * Defines the name tables and guards the lookup of connectivity letters against values outside its
 * table.
 */
#include "rgx/RGXData.h"

const std::string DIMENSION_STRINGS[5] = {"A", "B", "C", "D", "E"};
const std::string MIDPLANE_INUSE_STRINGS[3] = {"NotInUse", "AllInUse", "Subdivided"};
const std::string HARDWARE_STATE_STRINGS[4] = {"AVAILABLE", "MISSING", "ERROR", "SERVICE"};
const std::string NODEBOARD_QUADRANT_STRINGS[4] = {"Q1", "Q2", "Q3", "Q4"};
const std::string PORTS_SETTING_STRINGS[3] = {"In", "Out", "Both"};
const std::string CONNECTIVITY_LETTERS[3] = {"T", "M", "E"};
const std::string RGX_NODE_CONFIGURATION_DEFAULT = "QNKDefault";

const std::string& connectivity_letter(int connectivity) {
  // Static because a reference to it is returned, which must outlive the call.
  static const std::string none;
  // RGX_NAV is 3, one past the last index of the three letters.
  if (connectivity < RGX_TORUS || connectivity > RGX_EITHER) return none;
  return CONNECTIVITY_LETTERS[connectivity];
}
