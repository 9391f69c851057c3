// Name tables of the supercomputer partition model that every program
// carries: dimension letters, midplane and hardware states, node board
// quadrants, port settings and the connectivity letters. Built before main
// runs; read-only afterwards, so any thread may read them.
#pragma once

#include <string>

enum rgx_connectivity_t { RGX_TORUS = 0, RGX_MESH = 1, RGX_EITHER = 2, RGX_NAV = 3 };

extern const std::string DIMENSION_STRINGS[5];
extern const std::string MIDPLANE_INUSE_STRINGS[3];
extern const std::string HARDWARE_STATE_STRINGS[4];
extern const std::string NODEBOARD_QUADRANT_STRINGS[4];
extern const std::string PORTS_SETTING_STRINGS[3];
// One letter per connectivity value; RGX_NAV has none.
extern const std::string CONNECTIVITY_LETTERS[3];
extern const std::string RGX_NODE_CONFIGURATION_DEFAULT;

// The letter of a connectivity value, empty for RGX_NAV or a value out of
// range (the table has no entry for them).
const std::string& connectivity_letter(int connectivity);
