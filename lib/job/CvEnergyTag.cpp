/*
 * Moves an energy tag between its members, a CvStream and single Elements. encode() writes ten
 * fields, do_insert() takes one field by its id and fetch() hands one out by the same ids, so the
 * three must agree on the member and value type behind each id. route() runs the base class's
 * transfer and then lets a decoded tag through only if its five arrays are equally long.
 * add_entry() grows those arrays in step, which is what makes an index from indexOf() valid in all
 * of them.
 */
#include "job/CvEnergyTag.h"

#include "sdo/CvStream.h"
#include "sdo/Element.h"
#include "sdo/FieldRoute.h"
#include "util/Debug.h"

namespace {
const SpecificationName kNames[] = {
    {CV_VarJobETagName, "CV_VarJobETagName"},
    {CV_VarJobETagUserID, "CV_VarJobETagUserID"},
    {CV_VarJobETagJobID, "CV_VarJobETagJobID"},
    {CV_VarJobETagUserName, "CV_VarJobETagUserName"},
    {CV_VarJobETagLastUsedTime, "CV_VarJobETagLastUsedTime"},
    {CV_VarJobETagFrequencies, "CV_VarJobETagFrequencies"},
    {CV_VarJobETagEstmEnergy, "CV_VarJobETagEstmEnergy"},
    {CV_VarJobETagEnergySavPercent, "CV_VarJobETagEnergySavPercent"},
    {CV_VarJobETagEstmExecTime, "CV_VarJobETagEstmExecTime"},
    {CV_VarJobETagPerfDegradPercent, "CV_VarJobETagPerfDegradPercent"},
};
SpecificationRegistrar g_names(kNames, sizeof kNames / sizeof kNames[0]);
ContextRegistrar g_factory(CV_EnergyTagType, CvEnergyTag::createNew);
struct TypeName {
  TypeName() { register_type_name(CV_EnergyTagType, "CvEnergyTag"); }
} g_type_name;

// Converts to the Vector type that put_ints() and make_ints() are given. Nothing here sizes the
// result beforehand: the loop relies on Vector's index operator to make room as i rises from 0.
Vector<int> int_list(const std::vector<int>& v) {
  Vector<int> out(0, 5);
  for (size_t i = 0; i < v.size(); ++i) out[static_cast<int>(i)] = v[i];
  return out;
}

// Collects the numbers in a local vector and swaps it in at the end, so a refused element answers
// 0 and leaves v as it was.
int take_int_list(Element* e, std::vector<int>& v) {
  Vector<int> got(0, 5);
  if (!take_ints(e, got)) return 0;
  std::vector<int> out;
  for (int i = 0; i < got.size(); ++i) out.push_back(got[i]);
  v.swap(out);
  return 1;
}
}  // namespace

// The && chain fixes the field order and stops at the first put that fails; the answer is then 0,
// with the earlier fields already written. The time goes out as 64 bits whatever the width of
// time_t.
int CvEnergyTag::encode(CvStream& s) {
  return put_string(s, CV_VarJobETagName, energy_tag_name) && put_int(s, CV_VarJobETagUserID, user_id) &&
         put_string(s, CV_VarJobETagJobID, job_step_id) && put_string(s, CV_VarJobETagUserName, user_name) &&
         put_int64(s, CV_VarJobETagLastUsedTime, static_cast<int64_t>(last_update_time)) &&
         put_ints(s, CV_VarJobETagFrequencies, int_list(frequency_array)) &&
         put_doubles(s, CV_VarJobETagEstmEnergy, predict_power_array) &&
         put_doubles(s, CV_VarJobETagEnergySavPercent, energy_saving_pct_array) &&
         put_ints(s, CV_VarJobETagEstmExecTime, int_list(predict_elapse_time_array)) &&
         put_doubles(s, CV_VarJobETagPerfDegradPercent, perf_degrad_pct_array);
}

int CvEnergyTag::do_insert(CV_Specification id, Element* v) {
  switch (id) {
    case CV_VarJobETagName:
      return take_string(v, energy_tag_name);
    case CV_VarJobETagUserID:
      return take_int(v, user_id);
    case CV_VarJobETagJobID:
      return take_string(v, job_step_id);
    case CV_VarJobETagUserName:
      return take_string(v, user_name);
    case CV_VarJobETagLastUsedTime: {
      // take_int64() needs an int64_t to fill, which time_t need not be. The detour also keeps the
      // old time when the element is refused.
      int64_t t = 0;
      if (!take_int64(v, t)) return 0;
      last_update_time = static_cast<time_t>(t);
      return 1;
    }
    case CV_VarJobETagFrequencies:
      return take_int_list(v, frequency_array);
    case CV_VarJobETagEstmEnergy:
      return take_doubles(v, predict_power_array);
    case CV_VarJobETagEnergySavPercent:
      return take_doubles(v, energy_saving_pct_array);
    case CV_VarJobETagEstmExecTime:
      return take_int_list(v, predict_elapse_time_array);
    case CV_VarJobETagPerfDegradPercent:
      return take_doubles(v, perf_degrad_pct_array);
    default:
      // Ids outside the tag's own ten are left to the base class, whose answer is passed on.
      return Context::do_insert(id, v);
  }
}

Element* CvEnergyTag::fetch(CV_Specification id) {
  switch (id) {
    case CV_VarJobETagName:
      return Element::allocate_string(energy_tag_name);
    case CV_VarJobETagUserID:
      return Element::allocate_int(user_id);
    case CV_VarJobETagJobID:
      return Element::allocate_string(job_step_id);
    case CV_VarJobETagUserName:
      return Element::allocate_string(user_name);
    case CV_VarJobETagLastUsedTime:
      return Element::allocate_int64(static_cast<int64_t>(last_update_time));
    case CV_VarJobETagFrequencies:
      return make_ints(int_list(frequency_array));
    case CV_VarJobETagEstmEnergy:
      return make_doubles(predict_power_array);
    case CV_VarJobETagEnergySavPercent:
      return make_doubles(energy_saving_pct_array);
    case CV_VarJobETagEstmExecTime:
      return make_ints(int_list(predict_elapse_time_array));
    case CV_VarJobETagPerfDegradPercent:
      return make_doubles(perf_degrad_pct_array);
    default:
      return Context::fetch(id);
  }
}

int CvEnergyTag::route(CvStream& s) {
  // The base transfer has to come first, because the array lengths mean nothing until the fields
  // have arrived.
  int rc = Context::route(s);
  // With three frequencies but two power values, say, all five arrays are emptied and the answer
  // is 0; the name, user and time stay as decoded. Emptying all five makes the tag parallel again,
  // at length 0. Encoding is not checked here.
  if (rc && s.decoding() && !parallel()) {
    frequency_array.clear();
    predict_power_array.clear();
    energy_saving_pct_array.clear();
    predict_elapse_time_array.clear();
    perf_degrad_pct_array.clear();
    return 0;
  }
  return rc;
}

int CvEnergyTag::verify_content() { return parallel() ? 1 : 0; }

// Comparing four arrays with the first is enough to show that all five match. A tag without
// entries counts as parallel.
bool CvEnergyTag::parallel() const {
  size_t n = frequency_array.size();
  return predict_power_array.size() == n && energy_saving_pct_array.size() == n &&
         predict_elapse_time_array.size() == n && perf_degrad_pct_array.size() == n;
}

// One call appends exactly one value to each array, so the new figures share one index. A
// frequency already present is not looked for and gets a second entry.
void CvEnergyTag::add_entry(int frequency, double power, double saving, int elapsed, double degradation) {
  frequency_array.push_back(frequency);
  predict_power_array.push_back(power);
  energy_saving_pct_array.push_back(saving);
  predict_elapse_time_array.push_back(elapsed);
  perf_degrad_pct_array.push_back(degradation);
}

// Linear search that returns the first match, so a later duplicate is not found. With frequencies
// 2400000 and 1800000, indexOf(1800000) is 1.
int CvEnergyTag::indexOf(int f) const {
  for (size_t i = 0; i < frequency_array.size(); ++i)
    if (frequency_array[i] == f) return static_cast<int>(i);
  return -1;
}

void CvEnergyTag::display_etag(bool detail) const {
  dprintfx(D_FULLDEBUG, "Energy tag %s: user %s (%d), made from %s, last used %ld, %d frequencies.\n",
           energy_tag_name.c_str(), user_name.c_str(), user_id, job_step_id.c_str(),
           static_cast<long>(last_update_time), size());
  if (!detail) return;
  // The arrays are public and can be changed without add_entry(). The loop below takes its bound
  // from frequency_array alone, so it may run only when the others are as long.
  if (!parallel()) {
    dprintfx(D_FULLDEBUG, "  the arrays of the tag differ in length.\n");
    return;
  }
  for (size_t i = 0; i < frequency_array.size(); ++i)
    dprintfx(D_FULLDEBUG, "  [%d] frequency = %d, power = %f, saving = %f, time = %d, degradation = %f\n",
             static_cast<int>(i), frequency_array[i], predict_power_array[i], energy_saving_pct_array[i],
             predict_elapse_time_array[i], perf_degrad_pct_array[i]);
}
