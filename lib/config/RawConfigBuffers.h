// RawConfigBuffers: the configuration as the configuration service sends it
// to a configurator (79) and as a configuration segment holds it (lists 0
// to 5): eight buffers, in index order, each one encoded
// record of its own with the route-flag word kRouteFlag (from a
// configurator to a buffer, code 79), read back the same way:
//
//   0 class stanzas, 1 user stanzas, 2 group stanzas, 3 multicluster
//   objects, 4 machine groups, 5 cluster stanzas: pairs of a string
//   element (the name) and the object, the "default" entry first and the
//   others in name order, then the integer element -1;
//   6, 7 the two configuration-string containers: one object each, no
//   name, no end marker.
//
// What the buffers hold is what the process's configuration objects route,
// so nothing travels that a daemon does not send already:
// - only stanzas the last configuration read found (a stanza the read no
//   longer finds stays in its tree until the next reset and is left out);
// - user and group stanzas travel with their keyword lines
//   (CvKeywordStanza);
// - buffers 6 and 7 hold the process's two ConfigStringContainers, which
//   this configuration never fills from its files or its database: empty
//   containers unless a raw configuration brought strings;
// - never in any buffer: the master file (the data source name, the shared
//   memory key, file paths) and the database connection (its user and
//   password are the ODBC setup's and never enter a configuration object).
//
// build() and encodeLists() REQUIRE the Configuration lock held (shared is enough): it reads
// the stanza trees under their own locks, each machine group under its
// group lock, the multiclusters of the local cluster as the configuration
// pass left them. It answers the eight buffers; a stanza that fails to
// encode ends its buffer's list early (logged), the end marker still
// follows (encodeLists tells it to a caller who asks); a container that
// fails to encode leaves its buffer empty (logged).
// encodeConfigStrings: one container as buffer 6 or 7 holds it; false (and
// out empty) when it could not be routed.
#pragma once

#include <string>
#include <vector>

class ConfigStringContainer;

class RawConfigBuffers {
 public:
  enum Index : int {
    CLASSLIST_BUFFER_INDEX = 0,
    USERLIST_BUFFER_INDEX = 1,
    GROUPLIST_BUFFER_INDEX = 2,
    MCLUSTERLIST_BUFFER_INDEX = 3,
    MACHINE_GROUPLIST_BUFFER_INDEX = 4,
    CLUSTERLIST_BUFFER_INDEX = 5,
    SHM_CONFIG_BUFFER_COUNT = 6,
    NON_EXPANDABLE_CONFIG_STRING_BUFFER_INDEX = 6,
    EXPANDABLE_CONFIG_STRING_BUFFER_INDEX = 7,
    RAW_CONFIG_BUFFER_COUNT = 8,
  };
  static constexpr unsigned int kRouteFlag = 0xDA00004Fu;

  static std::vector<std::string> build();
  // The first entry of the lists that could not be encoded: its list
  // (index -1: none failed), whether its name or its object failed, and
  // its name.
  struct ListFailure {
    enum { kKey = 1, kObject = 2 };
    int index = -1;
    int what = 0;
    std::string name;
  };
  // Buffers 0 to 5 alone, each written with route_flag: the raw buffers
  // with kRouteFlag, a configuration segment's with the flag of its code.
  // failed (when given) tells the first entry that ended a list early.
  static std::vector<std::string> encodeLists(unsigned int route_flag, ListFailure* failed = nullptr);
  // A configuration segment's lists (CvShmConfig::kListKinds): the six of
  // encodeLists, then the machine stanzas (6: the "default" machine first,
  // then the machines the last read configured, in name order, each under
  // its record lock), the adapter stanzas (7) and the region stanzas (8),
  // in the same pair form, and which of their fields a configuration file
  // gave (9: for each stanza with any, its name, kind, number of fields and
  // their identifiers, then the end marker; a program on the segment warns
  // about a value only where someone wrote it, as on the files). failed as
  // for encodeLists (index 6 to 8 for the further lists).
  static std::vector<std::string> encodeSegmentLists(unsigned int route_flag, ListFailure* failed = nullptr);
  enum SegmentIndex : int {
    MACHINELIST_SEGMENT_INDEX = 6,
    ADAPTERLIST_SEGMENT_INDEX = 7,
    REGIONLIST_SEGMENT_INDEX = 8,
    GIVEN_FIELDS_SEGMENT_INDEX = 9,
    SEGMENT_LIST_COUNT = 10,
  };
  static bool encodeConfigStrings(ConfigStringContainer& c, std::string& out);
};
