// RawConfigReader decodes the raw configuration buffers (RawConfigBuffers)
// into this process's configuration tables.
//
// The list readers read pairs of a string element (the name) and the
// object, until the end marker, the integer element -1: "default" decodes
// into the kind's existing default stanza (or default machine group), any
// other name into the stanza of that name, made when missing; multiclusters
// are made fresh and appended to the list with one reference each. The
// configuration-string reader decodes the one container its buffer holds.
// Every reader reads with the writer's route-flag word
// (RawConfigBuffers::kRouteFlag) and answers 1, or 0 after printing why:
// a buffer that ends early (an empty one too), a name or an object that
// does not decode, an object of another kind than the list's, an object
// whose own name differs from the name it is listed under (it keeps that
// name), and any element in a name's place that is neither a string nor
// the end marker.
// A stanza decodes all or nothing (ConfigContext), but the stanzas of a
// list before a failure stay in the tables.
//
// apply(buffers) resets the tables (stanzas, machines, machine groups) and
// decodes the eight buffers in order: clusters (the default cluster becomes
// CvConfig::this_cluster), machine groups, the local cluster's
// multiclusters, classes, users, groups, then the two process containers
// of configuration strings, stopping at the first failure. On success the
// decoded stanzas count as read by one more configuration read
// (global_config_count), as after a read of the files. Answers 1, or 0.
//
// REQUIRES: no other thread uses the configuration (the configurator is
// single-threaded; in a daemon hold the Configuration lock exclusively).
#pragma once

#include <string>
#include <vector>

#include "util/SimpleVector.h"

class ConfigStringContainer;
class CvMCluster;

class RawConfigReader {
 public:
  RawConfigReader() = delete;

  static int readFromRawBuffer(int kind, const std::string& buffer);
  static int readMachineGroupFromRawBuffer(const std::string& buffer);
  static int readMClusterFromRawBuffer(SimpleVector<CvMCluster*>& list, const std::string& buffer);
  static int readConfigStringFromRawBuffer(ConfigStringContainer& container, const std::string& buffer);

  static int apply(const std::vector<std::string>& buffers);
};
