// RawConfigReader decodes the raw configuration buffers (RawConfigBuffers)
// and the lists of a configuration segment into this process's
// configuration tables.
//
// The list readers read pairs of a string element (the name) and the
// object, until the end marker, the integer element -1: "default" decodes
// into the kind's existing default stanza (or default machine group), any
// other name into the stanza of that name, made when missing; multiclusters
// are made fresh and appended to the list with one reference each. The
// configuration-string reader decodes the one container its buffer holds.
// Every reader reads with the writer's route-flag word (route_flag: by
// default RawConfigBuffers::kRouteFlag, the raw exchange's; a segment's
// lists carry 0xDA000000 | ShmCmd) and answers 1, or 0 after printing why:
// a buffer that ends early (an empty one too), a name or an object that
// does not decode, an object of another kind than the list's, an object
// whose own name differs from the name it is listed under (it keeps that
// name), and any element in a name's place that is neither a string nor
// the end marker.
// A stanza decodes all or nothing (ConfigContext), but these single-list
// readers leave the stanzas of a list before a failure in the tables (and
// the multiclusters before it in the list); apply() resets the tables
// first in any case.
// readGivenFieldsFromRawBuffer reads the list of given fields (for each
// stanza its name, kind, number of fields and their identifiers, then the
// end marker) whole before it marks anything: the stanzas it names that
// exist get those fields marked given (an identifier the stanza has no
// field for is ignored); a list that does not read whole, or with a count
// below 0 or above kMaxGivenFields, marks nothing and answers 0.
//
// apply(buffers) resets the tables (stanzas, machines, machine groups) and
// decodes the eight buffers in order: clusters (the default cluster becomes
// CvConfig::this_cluster), machine groups, the local cluster's
// multiclusters, classes, users, groups, then the two process containers
// of configuration strings, stopping at the first failure. On success the
// decoded stanzas count as read by one more configuration read
// (global_config_count), as after a read of the files. Answers 1, or 0.
//
// applySegmentLists(lists, route_flag) decodes a configuration segment's
// lists (CvShmConfig::kListKinds order: classes, users, groups,
// multiclusters, machine groups, clusters, machines, adapters, regions,
// the given fields) the way a read of the files applies them, all or
// nothing:
// - First every list is decoded into objects of the call's own (a new
//   stanza object of the kind, CvConfig::new_stanza; new multiclusters; the
//   given fields by stanza). When any of them fails, the call answers 0 and
//   the tables are as they were: no stanza, machine record, machine group,
//   multicluster, local cluster, given mark, read count or published
//   machine changes.
// - Then the lists go onto the tables as they stand (a stanza the segment
//   no longer holds stays, no longer current; machine records keep their
//   identity), after the kinds' default stanzas are made. A stanza seen
//   for the first time (or made empty by the defaults) decodes whole. A
//   machine or cluster stanza that an earlier read applied holds what the
//   running program keeps in it besides its configuration (a machine's
//   reported load, daemon states, cpus, adapters and protocol version; the
//   local cluster's resource manager and energy awareness): it is decoded
//   into a copy and takes from it only the fields the files give for it
//   now or gave at the last read (a field no longer given goes back to
//   what the segment holds, its default, as in a program that reads the
//   segment afresh), a machine under its record lock held for write. The
//   other kinds hold nothing but their configuration and decode whole. A
//   stanza with an empty name fails the read.
// - The default cluster becomes this_cluster and its multiclusters are the
//   list's alone; the given marks of every stanza the lists brought are
//   the list's alone (a field the files no longer give is no longer
//   marked; a stanza the list names that the lists did not bring is
//   skipped, an identifier the stanza has no field for ignored).
// On success the decoded stanzas count as read by one more configuration
// read and the names of the machine stanzas ("default" aside) are
// published (ConfiguredMachines). Answers 1, or 0.
//
// REQUIRES: no other thread uses the configuration (the configurator is
// single-threaded; in a daemon hold the Configuration lock exclusively);
// machine records alone may be used meanwhile under their record locks.
#pragma once

#include <string>
#include <vector>

#include "config/RawConfigBuffers.h"
#include "util/SimpleVector.h"

class ConfigStringContainer;
class CvMCluster;

class RawConfigReader {
 public:
  RawConfigReader() = delete;

  // names (when given) collects the names of the list, "default" included.
  static int readFromRawBuffer(int kind, const std::string& buffer,
                               unsigned int route_flag = RawConfigBuffers::kRouteFlag,
                               std::vector<std::string>* names = nullptr);
  static int readMachineGroupFromRawBuffer(const std::string& buffer,
                                           unsigned int route_flag = RawConfigBuffers::kRouteFlag);
  static int readMClusterFromRawBuffer(SimpleVector<CvMCluster*>& list, const std::string& buffer,
                                       unsigned int route_flag = RawConfigBuffers::kRouteFlag);
  static int readConfigStringFromRawBuffer(ConfigStringContainer& container, const std::string& buffer);
  static constexpr int kMaxGivenFields = 4096;
  static int readGivenFieldsFromRawBuffer(const std::string& buffer, unsigned int route_flag);

  static int apply(const std::vector<std::string>& buffers);
  static int applySegmentLists(const std::vector<std::string>& lists, unsigned int route_flag);
};
