// ProtocolVersion holds the protocol facts of the system in one place: the
// protocol version this build speaks, the version of the handshake between
// the execution daemon and its starter, and for each change of a wire form
// the first protocol version whose peers use the new form.
//
// What the numbers are: every program sends CV_PROTOCOL_VERSION in its
// connection preamble; the receiver keeps it as the peer machine's version
// (Machine::getLastKnownVersion, -1 while none was learnt), and a step's
// oldest version is the lowest among its machines. A CV_VERSION_* constant is
// the first version that has what its name says: a peer whose version is at
// least the constant has it, one below lacks it. What an unknown version
// (-1, or kNoPeerVersion for a thread without a peer) means is each caller's
// choice and is written at the comparison. CV_STARTER_PROTOCOL_VERSION is a
// number of its own: the execution daemon passes it to the starter it starts
// (-p), and the starter refuses any other.
//
// A number never changes once a build that speaks it has shipped: programs
// of older builds still send it and still mean by it what it meant. To change
// a wire form: give the build a new CV_PROTOCOL_VERSION above every shipped
// one, add a CV_VERSION_* constant equal to it with a line saying what that
// version brought, and choose the form by comparing the peer's version with
// the constant (>= for the new form, < for the old one). Never compare a
// version with a bare number, and never renumber or reuse a constant.
//
// Constants only: usable from every thread; nothing here can fail.
#pragma once

// The protocol version this build speaks.
constexpr int CV_PROTOCOL_VERSION = 230;

// The version of the execution daemon's handshake with its starter.
constexpr int CV_STARTER_PROTOCOL_VERSION = 231;

// Version 90: a history request carries the reservation-history flag.
constexpr int CV_VERSION_HISTORY_RESERVATIONS = 90;

// Version 100: an object list sends its Locate setting (full form field
// 5004, the first int of the fast forms).
constexpr int CV_VERSION_CONTEXT_LIST_LOCATE = 100;
// Version 100: a batch job's submission carries the job-command-file flag,
// and the user's job command file after it when the flag is set.
constexpr int CV_VERSION_SUBMIT_JCF = 100;

// Version 140: the machines run MPICH jobs.
constexpr int CV_VERSION_MPICH_JOBS = 140;

// Version 200: an object list's fast-path form closes its items with the
// closing marker; older peers get an item count ahead of the items instead.
constexpr int CV_VERSION_CONTEXT_LIST_MARKER = 200;

// Version 202: a vacated-step notice to the central manager carries
// hold_and_vacate after the dispatch time.
constexpr int CV_VERSION_HOLD_AND_VACATE = 202;

// Version 220: a start order carries the job as a job buffer holding only
// the started step, with each node's depth in the step's tree; only the root
// node is sent the master task.
constexpr int CV_VERSION_JOB_BUFFER = 220;
// Version 220: statuses and status lists travel in their fast-path forms.
constexpr int CV_VERSION_STATUS_FAST_PATH = 220;
// Version 220: a step's final statuses carry its roll-up usages, which make
// its usage totals, in one record; the step keeps its own accounting flags.
// Older steps send a second, empty record, their usage is recomputed from the
// machines' statuses and their accounting goes in accounting updates.
constexpr int CV_VERSION_ROLLUP_USAGES = 220;
// Version 220: the resource manager forwards the execution daemons' versions
// to the scheduling daemons and their changes to the central manager.
constexpr int CV_VERSION_STARTD_FORWARDING = 220;

// Version 230: masters' manager notices lead the execution daemon to ask for
// energy coefficients.
constexpr int CV_VERSION_ENERGY = 230;
// Version 230: a Ridgeline step from an older submitter is an RG/A or RG/B
// job, which is no longer supported.
constexpr int CV_VERSION_RIDGELINE_WITHOUT_RG = 230;

// Version 230: the oldest version the execution daemon takes a region
// manager to speak. One it has not yet heard from (-1), or has known at a
// lower version, is raised to it when the daemon binds to it or is told to
// change to it, so that the records it sends there are not written in the
// oldest forms.
constexpr int CV_VERSION_REGION_MANAGER = 230;
