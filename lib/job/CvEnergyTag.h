// CvEnergyTag is one energy policy tag: for one user and tag name, what a
// step of the job measured and predicts at every CPU frequency of the
// cluster's nodes. The scheduling daemon makes a tag from a step that ran
// at the nominal frequency and stores it in the configuration database
// (one row per frequency); the resource manager reads tags back and sends
// them to the tag query command; the scheduling daemon reads one when a job
// names it and picks the job's frequency from it.
//
// The five arrays run in parallel: entry i of each describes the i-th
// frequency (kHz). Energy saving and performance degradation are fractions
// (0.25 is 25 %); power is in watts, elapsed time in seconds. add_entry()
// keeps the arrays parallel; a decoding refuses arrays of different lengths.
//
// Wire form (type CV_EnergyTagType, the full form of a Context): tag name,
// user id, job step id, user name, last used time (64-bit), then the five
// arrays (ints, doubles, doubles, ints, doubles).
//
// Ownership: reference counted (Context); made with one reference, which
// its creator holds (a plain delete of an unshared tag is the same).
// Thread safety: none; a tag lives on one thread (one query, one arrival,
// one completion).
#pragma once

#include <ctime>
#include <vector>

#include "sdo/Context.h"
#include "util/String.h"

constexpr int CV_EnergyTagType = 226;

constexpr CV_Specification CV_VarJobETagName = 174001;
constexpr CV_Specification CV_VarJobETagUserID = 174002;
constexpr CV_Specification CV_VarJobETagJobID = 174003;
constexpr CV_Specification CV_VarJobETagUserName = 174004;
constexpr CV_Specification CV_VarJobETagLastUsedTime = 174005;
constexpr CV_Specification CV_VarJobETagFrequencies = 174006;
constexpr CV_Specification CV_VarJobETagEstmEnergy = 174007;
constexpr CV_Specification CV_VarJobETagEnergySavPercent = 174008;
constexpr CV_Specification CV_VarJobETagEstmExecTime = 174009;
constexpr CV_Specification CV_VarJobETagPerfDegradPercent = 174010;

class CvEnergyTag : public Context {
 public:
  CvEnergyTag() = default;
  CvEnergyTag(const string& name, int uid) : energy_tag_name(name), user_id(uid) {}
  static Context* createNew() { return new CvEnergyTag; }

  CV_Type sub_type() const override { return static_cast<CV_Type>(CV_EnergyTagType); }
  const char* type_name() const override { return "CvEnergyTag"; }
  int encode(CvStream& s) override;
  // Decoding refuses (answers 0, arrays emptied) a tag whose arrays are not
  // parallel, so that no reader indexes past an array's end.
  int route(CvStream& s) override;
  int do_insert(CV_Specification id, Element* value) override;
  Element* fetch(CV_Specification id) override;
  using Context::fetch;
  // Refuses arrays of different lengths.
  int verify_content() override;

  // Appends the figures of one more frequency.
  void add_entry(int frequency, double power, double saving, int elapsed, double degradation);
  int size() const { return static_cast<int>(frequency_array.size()); }
  // The index of frequency f, -1 when the tag has none.
  int indexOf(int f) const;
  // Whether the five arrays have one length.
  bool parallel() const;

  // Logs the tag under D_FULLDEBUG: name, user, step, time and size, and
  // with detail one line per frequency.
  void display_etag(bool detail) const;

  string energy_tag_name;
  int user_id = -1;
  string job_step_id;
  string user_name;
  time_t last_update_time = 0;
  std::vector<int> frequency_array;
  std::vector<double> predict_power_array;
  std::vector<double> energy_saving_pct_array;
  std::vector<int> predict_elapse_time_array;
  std::vector<double> perf_degrad_pct_array;
};
