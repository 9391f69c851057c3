// What a job listing costs its reader: N held one-step jobs of /bin/true,
// parsed from a job command file, are encoded as the resource manager
// answers a query of all jobs (each job encoded into records of its own
// under the query's route flag, then copied into one answer closed by the
// ending integer); the timed loop reads the answer back as the listing
// command does (one framed object after another until the integer, each
// held by one reference) and then frees the objects as the command does at
// its end. Reports the time per listing, per job, and the answer's bytes:
// BM_ListingDecode reads every field of the jobs (the long listing),
// BM_ListingDecodeRowView only those the one-line listings print, through
// the command's row view.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <fstream>
#include <string>
#include <vector>

#include "HeldJob.h"
#include "api/query/JobRowView.h"
#include "job/Job.h"
#include "sdo/BufferFileDesc.h"
#include "sdo/CvStream.h"
#include "sdo/FieldView.h"
#include "sdo/ProtocolVersion.h"
#include "submit/cvparse.h"
#include "util/CvError.h"
#include "util/Ref.h"

namespace {
// The route flag of a user's query of all jobs.
constexpr unsigned kQueryAllFlag = 0xC100001Fu;

// One job's records, as the resource manager encodes a job under its lock.
bool encode_job(Job* job, std::string& records) {
  auto* out = new BufferFileDesc;
  CvStream buf(out);
  buf.encode();
  buf.routeFlag(kQueryAllFlag);
  buf.setCommonVersion(CV_PROTOCOL_VERSION);
  Element* e = job;
  if (!buf.route(e) || !buf.endofrecord(1)) return false;
  records = out->bytes();
  return true;
}

// The whole answer of n jobs; empty when a job cannot be made or encoded.
std::string answer(int n) {
  std::string dir;
  std::string file = held_job_file("listing-decode", dir);
  if (file.empty()) return "";
  auto* out = new BufferFileDesc;
  std::string bytes;
  {
    CvStream s(out);
    s.encode();
    s.routeFlag(kQueryAllFlag);
    bool ok = true;
    for (int i = 0; i < n && ok; ++i) {
      Job* j = parse_held_job(file, i + 1);
      if (!j) {
        ok = false;
        break;
      }
      Ref<Job> held = Ref<Job>::adopt(j, "bench");
      std::string records;
      ok = encode_job(j, records) && s.route_encoded(records);
    }
    Element* end = Element::allocate_int(0);
    ok = ok && s.route(end) && s.endofrecord(1);
    end->deallocate();
    if (ok) bytes = out->bytes();
  }
  unlink(file.c_str());
  rmdir(dir.c_str());
  return bytes;
}

// Reads the answer as the listing command does; the number of jobs read, or
// -1 for an answer that cannot be read.
int read_answer(const std::string& bytes, std::vector<Element*>& got, const FieldView* view) {
  CvStream s(new BufferFileDesc(bytes));
  s.decode();
  s.view = view;
  for (;;) {
    Element* e = nullptr;
    if (!Element::route_decode(s, e) || !e) return -1;
    int ending = 0;
    if (e->type() == CV_IntegerType && e->to_int(ending)) {
      release_element(e);
      break;
    }
    auto* job = dynamic_cast<Job*>(e);
    if (!job) {
      release_element(e);
      return -1;
    }
    job->get_ref("bench");
    got.push_back(e);
  }
  s.skiprecord();
  return static_cast<int>(got.size());
}

void free_answer(std::vector<Element*>& got) {
  for (Element* e : got) static_cast<Context*>(e)->rel_ref("bench");
  got.clear();
}

void listing_decode(benchmark::State& state, const FieldView* view) {
  const int n = static_cast<int>(state.range(0));
  std::string bytes = answer(n);
  if (bytes.empty()) {
    state.SkipWithError("the answer cannot be made");
    return;
  }
  std::vector<Element*> got;
  got.reserve(static_cast<size_t>(n));
  for (auto _ : state) {
    if (read_answer(bytes, got, view) != n) {
      state.SkipWithError("the answer cannot be read back");
      free_answer(got);
      break;
    }
    free_answer(got);
  }
  state.counters["answer_B"] = double(bytes.size());
  state.counters["per_job"] =
      benchmark::Counter(double(n), benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert);
}

void BM_ListingDecode(benchmark::State& state) { listing_decode(state, nullptr); }
BENCHMARK(BM_ListingDecode)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

void BM_ListingDecodeRowView(benchmark::State& state) { listing_decode(state, &job_row_view()); }
BENCHMARK(BM_ListingDecodeRowView)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond);

}  // namespace
