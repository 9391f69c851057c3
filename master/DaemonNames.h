// The names of the daemons the master runs: argv[0] of each program, the
// name of its supervising thread and the label of its messages.
#pragma once

inline constexpr const char* masterName = "Corva_master";
inline constexpr const char* cmName = "Corva_negotiator";
inline constexpr const char* scheddName = "Corva_schedd";
inline constexpr const char* startdName = "Corva_startd";
inline constexpr const char* kbddName = "Corva_kbdd";
inline constexpr const char* regmgrName = "Corva_region_mgr";
inline constexpr const char* resdName = "Corva_resource_mgr";
inline constexpr const char* starterName = "Corva_starter";
