/*
 * Runs the cvrstatus command from its arguments to its exit status. cvrstatus_main reads the
 * options in two passes, before and after opening the resource manager interface, and then lets
 * Run ask for the objects, turn them into display records and list them. The query level picks the
 * query and so the type of the objects; the display choice picks the record and its printer, so
 * read_objects, build_records and list have to agree on both. Some long formats are printed while
 * their records are built. Ordinary returns pass through Run::finish, which releases everything
 * held.
 */
#include "CvrStatusCommand.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "api/common/CmdLineLists.h"
#include "api/query/QueryApi.h"
#include "api/query/ResourceManagerApiProcess.h"
#include "config/CvCluster.h"
#include "config/CvMachine.h"
#include "config/CvMachineGroup.h"
#include "config/CvRegion.h"
#include "CvsGlobals.h"
#include "CvsMachineListings.h"
#include "CvsMachineRecords.h"
#include "CvsOptions.h"
#include "net/Machine.h"
#include "util/CvError.h"
#include "util/Debug.h"
#include "util/Printer.h"

namespace {

// "prefix" and the number printed "%03d"; "" for -1.
string group_name(const char* prefix, int number) {
  // Three digits are a minimum: 7 with "segment_" gives "segment_007", and 1234 gives
  // "segment_1234".
  if (number == -1) return string("");
  return string::format("%s%03d", prefix, number);
}

// Counts a machine in a slot and claims the slot on first use. The group name doubles as the
// in-use mark that list_super tests, so the name passed must not be empty, or the counts would
// start again at each machine.
void count_in(SUPER_STATUS& slot, const string& name, CvMachine* machine) {
  if (!slot.group || !slot.group[0]) {
    free(slot.group);
    slot.group = strdup(name.c_str());
    if (!slot.group) OutOfMemory();
    slot.machs_num = 0;
    slot.idle_machs = 0;
  }
  ++slot.machs_num;
  if (machine->get_startd_state() == "Idle") ++slot.idle_machs;
}

}  // namespace

// One machine is counted once in each row where it has a number. With segment 2, no shuffle and
// sector 5 it goes to across[0][2] and across[2][5]. The row order here is the row number
// list_super hands to the heading.
void CvsCountAcrossSuper(CvsSuperTables& tables, CvMachine* machine) {
  struct Row {
    const char* prefix;
    int number;
  };
  const Row rows[CvsSuperTables::kRows] = {{"segment_", machine->get_super_segment()},
                                           {"shuffle_", machine->get_shuffle_exchange_segment()},
                                           {"sector_", machine->get_sector()}};
  for (int row = 0; row < CvsSuperTables::kRows; ++row) {
    int n = rows[row].number;
    if (n < 0 || n >= CvsSuperTables::kSegments) continue;  // -1 = none; others have no slot
    count_in(tables.across[row][n], group_name(rows[row].prefix, n), machine);
  }
}

void CvsCountSuper(CvsSuperTables& tables, CvMachine* machine) {
  int n = machine->get_super_node();
  // A number outside the table, -1 included, leaves the machine uncounted.
  if (n < 0 || n >= CvsSuperTables::kSuperNodes) return;
  count_in(tables.nodes[n], group_name("supernode_", n), machine);
}

void CvsFreeSuperTables(CvsSuperTables& tables) {
  for (auto& row : tables.across)
    for (SUPER_STATUS& s : row) {
      free(s.group);
      // Clearing the slot removes the in-use mark along with the freed name, so the table can be
      // filled or freed again.
      s = SUPER_STATUS{};
    }
  for (SUPER_STATUS& s : tables.nodes) {
    free(s.group);
    s = SUPER_STATUS{};
  }
}

// Compares the group with the machine's four generated names. The match is exact, zero padding
// included, so "segment_7" does not find segment 7, whose name is "segment_007". A number of -1
// yields an empty name, which is skipped, so an empty group matches no machine.
bool CvsInTopologyGroup(CvMachine* machine, const string& group) {
  const string names[] = {group_name("supernode_", machine->get_super_node()),
                          group_name("segment_", machine->get_super_segment()),
                          group_name("shuffle_", machine->get_shuffle_exchange_segment()),
                          group_name("sector_", machine->get_sector())};
  for (const string& n : names)
    if (!n.empty() && n == group) return true;
  return false;
}

namespace {

// Standard output (the default) and standard error, each with one
// reference of the program's.
void make_printers() {
  out_printer = new CvPrinter(new PrinterToStdout, 1);
  out_printer->catalog("corva.cat", MyName, 0);
  out_printer->get_ref();
  Printer::setDefPrinter(out_printer);
  severe_printer = new CvPrinter(new PrinterToStderr, 0x80000000);
  severe_printer->catalog("corva.cat", MyName, 0);
  severe_printer->get_ref();
}

void drop_printers() {
  // The default is withdrawn first, so that it does not point at a printer whose last reference
  // may go below.
  Printer::setDefPrinter(nullptr);
  for (Printer** p : {&out_printer, &severe_printer}) {
    if (*p) (*p)->rel_ref();
    *p = nullptr;
  }
}

void use_stdout() {
  if (out_printer) Printer::setDefPrinter(out_printer);
}

// Counts up to the closing null; a null array counts as 0.
int count_objects(void** objects) {
  int n = 0;
  while (objects && objects[n]) ++n;
  return n;
}

// Gives zero bytes without running a constructor, so it suits plain records that are later
// released with free, not delete.
template <class T>
T* zeroed() {
  return static_cast<T*>(CommandZeroAlloc(sizeof(T), MyName));
}

// The slots start null and there is at least one. free_records relies on that to skip records that
// were never built.
template <class T>
T** record_array(int slots) {
  return static_cast<T**>(CommandZeroAlloc(static_cast<size_t>(slots > 0 ? slots : 1) * sizeof(T*), MyName));
}

// Everything a run holds, released on every way out.
struct Run {
  CvsOptions options;
  cvr_resmgr_handle_t rm_handle = nullptr;
  // Each query opened, kept until finish because the objects and the records built from them are
  // used until then.
  std::vector<cvr_query_handle_t> queries;
  CvError* err = nullptr;
  CvCluster* cluster = nullptr;
  string cluster_name;  // never filled: every record builder gets ""

  // The regions, kept NULL-ended for the long listings.
  std::vector<CvRegion*> regions{nullptr};
  void** objects = nullptr;
  int count = 0;
  Vector<CvMachine*> othermachines_vector;

  MACH_STATUS_SHORT** MS_Short = nullptr;
  // The number of filled entries. With a topology group it can be less than count, so loops over
  // MS_Short must use this one.
  int MS_Short_index = 0;
  ENERGY_COEFFS_STATUS** ES_Short = nullptr;
  CLUSTER_STATUS_SHORT** CS_Short = nullptr;
  CLUSTER_STATUS_LONG** CS_Long = nullptr;
  MACHINE_GROUP_STATUS_SHORT** MGS_Short = nullptr;
  int records = 0;  // the records of ES/CS/MGS
  CvsSuperTables* super = nullptr;

  MACH_STATUS_SUMMARY** mach_status_summary = nullptr;
  ARCH_OPSYS_SUMMARY** arch_opsys_summary = nullptr;
  Vector<string> non_admin_machines;
  // 1 while the machine summary is wanted: build_short_records feeds the summary tables and
  // cvrstatus_main prints them at the end.
  int RollCall = 0;

  // Releases whichever record arrays this run built. MS_Short has its own length, the others share
  // records, and arrays that were not used are null. Every pointer and count is reset, so a second
  // call does nothing.
  void free_records() {
    for (int i = 0; MS_Short && i < MS_Short_index; ++i) {
      FreeMachStatusShort(MS_Short[i]);
      free(MS_Short[i]);
    }
    free(MS_Short);
    MS_Short = nullptr;
    MS_Short_index = 0;
    for (int i = 0; i < records; ++i) {
      // These come from new, so they go with delete; the other records are zeroed memory whose
      // contents are freed before the record itself.
      if (ES_Short) delete ES_Short[i];
      if (CS_Short && CS_Short[i]) {
        FreeClusterStatusShort(CS_Short[i]);
        free(CS_Short[i]);
      }
      if (CS_Long && CS_Long[i]) {
        FreeClusterStatusLong(CS_Long[i]);
        free(CS_Long[i]);
      }
      if (MGS_Short && MGS_Short[i]) {
        FreeMachineGroupStatusShort(MGS_Short[i]);
        free(MGS_Short[i]);
      }
    }
    free(ES_Short);
    free(CS_Short);
    free(CS_Long);
    free(MGS_Short);
    ES_Short = nullptr;
    CS_Short = nullptr;
    CS_Long = nullptr;
    MGS_Short = nullptr;
    records = 0;
    if (super) {
      CvsFreeSuperTables(*super);
      delete super;
      super = nullptr;
    }
  }

  void free_summaries() {
    if (arch_opsys_summary) FreeArchOpsysSummary(arch_opsys_summary);
    arch_opsys_summary = nullptr;
    cur_len = 0;
    if (mach_status_summary) FreeMachStatusSummary(mach_status_summary);
    mach_status_summary = nullptr;
  }

  // Sets the exit status, releases everything and answers the final status. A status of 0 leaves
  // an earlier one alone, so a failure noted during the listing still reaches the shell. The order
  // matters: records go before the queries they came from, and queries before the handle their
  // release needs. It can run twice, since query calls it on failure and cvrstatus_main calls it
  // again with the returned status.
  int finish(int status) {
    if (status != 0) set_rc(status);
    delete err;
    err = nullptr;
    free_records();
    free_summaries();
    for (cvr_query_handle_t& q : queries)
      if (q) cvr_query_free_data(rm_handle, &q, nullptr);
    queries.clear();
    if (rm_handle) cvr_free_resmgr(&rm_handle, nullptr);
    api_process = nullptr;
    free(activeResd);
    activeResd = nullptr;
    CvsFreeOptions(options);
    drop_printers();
    return get_rc();
  }

  // Prepares and runs one query; its objects in *out. -1 = go on, else
  // the exit status after the message.
  int query(cvr_query_type_t type, int filter_count, cvr_query_filter_t* filters, void*** out,
            bool check_set = true) {
    *out = nullptr;
    cvr_query_handle_t q = nullptr;
    int rc = cvr_query_set(rm_handle, &q, type, filter_count, filters, &err);
    // With check_set false a failed set is not reported: its error is dropped, and the result of
    // the data call below decides.
    if (rc != 0 && check_set) {
      CvError::explain(err, 1);
      return finish(1);
    }
    if (rc != 0) {
      delete err;
      // err must be null again here, or finish would delete the same error a second time.
      err = nullptr;
    }
    // Noted before the data is asked for, so finish releases the query even when that call fails.
    if (q) queries.push_back(q);
    rc = cvr_query_get_data(rm_handle, q, CVR_QUERY_RESOURCE_MANAGER, nullptr, out, &err);
    if (rc == CVR_API_OK) return -1;
    if (rc == CVR_API_COMM_ERROR) {
      // The message names the manager the interface currently uses, and falls back to the
      // configured one copied into activeResd when that is empty.
      string host = api_process ? api_process->get_resource_manager() : string("");
      if (host.empty() && activeResd) host = activeResd;
      dprintfx(D_ALWAYS | D_CATALOG, 16, 113,
               "%1$s: 2512-301 An error occurred while receiving data from the %2$s daemon on host %3$s.\n",
               MyName, "Corva_resource_mgr", host.c_str());
    } else {
      CvError::explain(err, 1);
    }
    return finish(1);
  }

  template <class T>
  T* object(int i) const {
    // The cast is unchecked: T has to be the type that the query in read_objects returned for this
    // level.
    return static_cast<T*>(objects[i]);
  }

  int read_regions();
  int read_objects();
  void build_records();
  void build_short_records(bool topology_and_summary);
  void list();
  void list_resources();
  void list_mcms();
  void list_super();
};

// Asks for the regions; with -d lists them. 0 = the listing is done, -1 =
// go on, else the exit status.
int Run::read_regions() {
  void** list = nullptr;
  int rc = query(CVR_REGIONS_QUERY, 0, nullptr, &list);
  if (rc != -1) return rc;
  int n = count_objects(list);
  // With -d the regions are the whole listing, so both ways out answer 0 and the machine query is
  // not reached.
  if (options.d_option) {
    use_stdout();
    if (n == 0) {
      dprintfx(D_ALWAYS | D_CATALOG, 16, 254, "%1$s: There is currently no region status to report.\n", MyName);
      return 0;
    }
    for (int i = 0; i < n; ++i) {
      auto* region = static_cast<CvRegion*>(list[i]);
      string name, manager;
      region->get_name(name);
      region->get_activeRegMgr(manager);
      // The record owns copies of both strings, which FreeRegionStatus gives back after each line.
      REGION_STATUS status{strdup(name.c_str()), strdup(manager.c_str())};
      if (!status.name || !status.active_region_mgr) OutOfMemory();
      DisplayRegionFormat(&status);
      FreeRegionStatus(&status);
    }
    return 0;
  }
  // The initial lone null is dropped before refilling and a new one closes the list, so two
  // regions make three entries.
  regions.clear();
  for (int i = 0; i < n; ++i) regions.push_back(static_cast<CvRegion*>(list[i]));
  regions.push_back(nullptr);
  return -1;
}

// Asks for the objects of the level. 0 = nothing to list (the message is
// printed), -1 = go on, else the exit status.
int Run::read_objects() {
  CvsOptions& o = options;
  static char others[] = "others";
  char* others_list[] = {others, nullptr};
  // Used only where hostlist is set; the branches without one pass no filter.
  cvr_query_filter_t filter{CVR_QUERY_HOST, o.hostlist};
  int rc = -1;
  switch (o.query_level) {
    case CLUSTER_LEVEL:
      if (o.e_option) {
        cvr_query_filter_t energy{CVR_QUERY_ENERGY, nullptr};
        rc = query(CVR_CLUSTER_QUERY, 1, &energy, &objects);
      } else {
        rc = query(CVR_CLUSTER_QUERY, 0, nullptr, &objects);
      }
      break;
    case MACHINE_GROUP_LEVEL:
      // When groups are named, only those are asked for, and the extra query for "others" below is
      // skipped.
      if (o.hostlist) {
        rc = query(CVR_MACHINE_GROUP_QUERY, 1, &filter, &objects);
        break;
      }
      if (o.display_choice == STATUS_SHORT_FORMAT) {
        void** list = nullptr;
        cvr_query_filter_t others_filter{CVR_QUERY_HOST, others_list};
        rc = query(CVR_MACHINES_QUERY, 1, &others_filter, &list, false);
        if (rc != -1) return rc;
        // Only the pointers are collected. The query that supplied them stays in queries, so they
        // remain usable while the records are built.
        for (int i = 0; list && list[i]; ++i) othermachines_vector.insert(static_cast<CvMachine*>(list[i]));
      }
      rc = query(CVR_MACHINE_GROUP_QUERY, 0, nullptr, &objects);
      break;
    case ACROSS_SUPER_LEVEL:
      rc = query(CVR_ACROSS_SUPERNODE_QUERY, 0, nullptr, &objects);
      break;
    case SUPER_LEVEL:
      rc = query(CVR_SUPERNODE_QUERY, 0, nullptr, &objects);
      break;
    case MACHINE_LEVEL:
      if (o.hostlist)
        rc = query(CVR_MACHINES_QUERY, 1, &filter, &objects);
      else
        rc = query(CVR_MACHINES_QUERY, 0, nullptr, &objects);
      break;
  }
  if (rc != -1) return rc;
  count = count_objects(objects);
  // No groups at all is still worth listing when the "others" query found machines, because they
  // make a record of their own.
  if (count == 0 && !(o.query_level == MACHINE_GROUP_LEVEL && othermachines_vector.size() > 0)) {
    use_stdout();
    dprintfx(D_ALWAYS | D_CATALOG, 16, 5, "%1$s: There is currently no machine status to report.\n", MyName);
    return 0;
  }
  return -1;
}

// MS_Short for the machines; with the topology test and the summary when
// asked.
void Run::build_short_records(bool topology_and_summary) {
  // One slot more than the machines keeps a null after the last record even when all of them are
  // taken.
  MS_Short = record_array<MACH_STATUS_SHORT>(count + 1);
  for (int i = 0; i < count; ++i) {
    CvMachine* machine = object<CvMachine>(i);
    if (topology_and_summary && T_option) {
      // A topology listing covers only part of the machines, so the roll call is cancelled: no
      // summary is collected here and none is printed at the end.
      RollCall = 0;
      if (!CvsInTopologyGroup(machine, options.super_group)) continue;
    }
    auto* record = zeroed<MACH_STATUS_SHORT>();
    CreateMachStatusShort(machine, record, cluster_name);
    // Filled without gaps: if machines 0 and 2 of three pass the topology test, they land in
    // entries 0 and 1.
    MS_Short[MS_Short_index++] = record;
    if (topology_and_summary && RollCall) {
      UpdateMachStatusSummary(record, mach_status_summary, non_admin_machines);
      if (AppendToArchOpsysSummary(machine, &arch_opsys_summary) != 0) {
        if (Cmd_Debug) dprintfx(D_ALWAYS, "Error encountered in creating cvrstatus summary table. Exiting\n");
        InternalErrors();
      }
    }
  }
}

// Turns the objects into the records the display choice needs. What list prints later is stored in
// the arrays of Run; the long listings of groups, machines and adapters are printed here, one
// record at a time, and then freed.
void Run::build_records() {
  CvsOptions& o = options;
  switch (o.display_choice) {
    case STATUS_SHORT_FORMAT:
    case STATUS_USER_F_FORMAT:
      if (o.query_level == CLUSTER_LEVEL) {
        // Set before the loop: slots not yet filled are null, and free_records passes over them.
        records = count;
        if (o.e_option)
          ES_Short = record_array<ENERGY_COEFFS_STATUS>(count + 1);
        else
          CS_Short = record_array<CLUSTER_STATUS_SHORT>(count + 1);
        for (int i = 0; i < count; ++i) {
          if (o.e_option) {
            // Built with new, unlike its neighbours, to match the delete in free_records.
            ES_Short[i] = new ENERGY_COEFFS_STATUS();
            CreateEnergyCoeffsStatusShort(object<CvCluster>(i), ES_Short[i], cluster_name);
          } else {
            CS_Short[i] = zeroed<CLUSTER_STATUS_SHORT>();
            CreateClusterStatusShort(object<CvCluster>(i), CS_Short[i], cluster_name, regions.data(), &rm_handle);
          }
        }
      } else if (o.query_level == MACHINE_GROUP_LEVEL) {
        // Room for the groups, one record for the "others" machines and a closing null. With 3
        // groups the others go to entry 3 and records becomes 4.
        MGS_Short = record_array<MACHINE_GROUP_STATUS_SHORT>(count + 2);
        for (int i = 0; i < count; ++i) {
          MGS_Short[i] = zeroed<MACHINE_GROUP_STATUS_SHORT>();
          CreateMachineGroupStatusShort(object<CvMachineGroup>(i), MGS_Short[i], &rm_handle);
        }
        records = count;
        if (othermachines_vector.size() > 0) {
          MGS_Short[count] = zeroed<MACHINE_GROUP_STATUS_SHORT>();
          CreateMachineGroupStatusShort(othermachines_vector, MGS_Short[count], &rm_handle);
          records = count + 1;
        }
      } else if (o.query_level == MACHINE_LEVEL) {
        build_short_records(true);
      }
      break;
    case STATUS_LONG_FORMAT:
      use_stdout();
      if (o.query_level == CLUSTER_LEVEL) {
        CS_Long = record_array<CLUSTER_STATUS_LONG>(count + 1);
        records = count;
        for (int i = 0; i < count; ++i) {
          CS_Long[i] = zeroed<CLUSTER_STATUS_LONG>();
          CreateClusterStatusLong(object<CvCluster>(i), CS_Long[i], cluster_name, &rm_handle);
        }
      } else if (o.query_level == MACHINE_GROUP_LEVEL) {
        for (int i = 0; i < count; ++i) {
          MACHINE_GROUP_STATUS_LONG status{};
          DisplayMachineGroupLongFormat(nullptr);
          CreateMachineGroupStatusLong(object<CvMachineGroup>(i), &status, &rm_handle);
          DisplayMachineGroupLongFormat(&status);
          FreeMachineGroupStatusLong(&status);
        }
      } else if (o.query_level == MACHINE_LEVEL) {
        for (int i = 0; i < count; ++i) {
          CvMachine* machine = object<CvMachine>(i);
          // The region is the one whose active manager runs on this machine, so for most hosts of
          // a region this can stay null. The list ends with a null, hence the test before the name
          // is read.
          CvRegion* region = nullptr;
          for (CvRegion* r : regions) {
            if (!r) break;
            string manager;
            r->get_activeRegMgr(manager);
            if (Machine::nameCompare(manager.c_str(), machine->name()) == 0) {
              region = r;
              break;
            }
          }
          DisplayLongFormat(nullptr);
          MACH_STATUS_LONG status{};
          CreateMachStatusLong(machine, &status, cluster_name, cluster, region, &rm_handle);
          DisplayLongFormat(&status);
          FreeMachStatusLong(&status);
        }
      }
      break;
    case STATUS_ADAPTER_LONG_FORMAT:
      // Adapter records are printed and freed within the loop, which is why list has nothing left
      // to do for this format.
      use_stdout();
      for (int i = 0; i < count; ++i) {
        ADAPTER_STATUS_LONG status{};
        DisplayAdapterLongFormat(nullptr);
        CreateAdapterStatusLong(object<CvMachine>(i), &status);
        DisplayAdapterLongFormat(&status);
        FreeAdapterStatusLong(&status);
      }
      break;
    case STATUS_USER_R_FORMAT:
    case STATUS_MACH_RES_FORMAT:
    case STATUS_MACH_MCM_FORMAT:
      // These formats take every machine the query returned, with neither the topology test nor
      // the summary.
      build_short_records(false);
      break;
    case STATUS_SUPER_FORMAT:
      // The slots start zeroed, which count_in reads as unused; free_records deletes the tables.
      super = new CvsSuperTables();
      for (int i = 0; i < count; ++i) {
        if (o.query_level == ACROSS_SUPER_LEVEL)
          CvsCountAcrossSuper(*super, object<CvMachine>(i));
        else if (o.query_level == SUPER_LEVEL)
          CvsCountSuper(*super, object<CvMachine>(i));
      }
      break;
    default:
      InternalErrors();
  }
}

void Run::list_resources() {
  init_default_disp_recs();
  // Looks for one machine with resources before printing any heading; without one, a single
  // message replaces the table.
  bool any = false;
  for (int i = 0; i < MS_Short_index; ++i)
    if (MS_Short[i]->consumable_res && MS_Short[i]->consumable_res[0]) any = true;
  if (!any) {
    dprintfx(D_ALWAYS | D_CATALOG, 16, 209,
             "%1$s: No machine in the list of specified machine(s) is configured to use %2$s.\n", MyName,
             "consumable resources");
    return;
  }
  if (W_option)
    for (int i = 0; i < MS_Short_index; ++i) DisplayMachineResourceFormat(SHOW_SIZING, MS_Short[i]);
  DisplayMachineResourceFormat(SHOW_HEADER, nullptr);
  DisplayMachineResourceFormat(SHOW_SEPARATOR, nullptr);
  for (int i = 0; i < MS_Short_index; ++i) {
    DisplayMachineResourceFormat(SHOW_INFO, MS_Short[i]);
    // The mark is gathered while the rows print, so the footnotes below can be decided only after
    // the last row.
    if (!MS_Short[i]->startd_avail) some_startd_is_down = 1;
  }
  bool first = true;
  // The blank line comes before the first footnote only, and not at all when no footnote applies.
  auto footnote = [&first](int number, const char* text) {
    if (first) NewLine();
    first = false;
    dprintfx(D_ALWAYS, "%s", catalog_text(16, number, text).c_str());
  };
  if (resources_from_startd)
    footnote(114, "Resources with \"+\" appended to their names have the Total value reported from Startd.\n");
  if (resource_generated)
    footnote(154, "Resources with \"<\" appended to their names were created automatically.\n");
  if (some_startd_is_down)
    footnote(112, "Corva_startd daemons of machines with \"#\" appended to their names are down.\n");
}

void Run::list_mcms() {
  // As with the resources, one message stands in for the listing when no machine has any MCM.
  bool any = false;
  for (int i = 0; i < MS_Short_index; ++i)
    if (MS_Short[i]->mcms && MS_Short[i]->mcms[0]) any = true;
  if (!any) {
    dprintfx(D_ALWAYS | D_CATALOG, 16, 209,
             "%1$s: No machine in the list of specified machine(s) is configured to use %2$s.\n", MyName, "MCMs");
    return;
  }
  DisplayMCMFormat(nullptr);
  for (int i = 0; i < MS_Short_index; ++i) DisplayMCMFormat(MS_Short[i]);
}

void Run::list_super() {
  if (options.query_level == ACROSS_SUPER_LEVEL) {
    init_default_across_supernode_disp_recs();
    for (int row = 0; row < CvsSuperTables::kRows; ++row) {
      // Each row gets its heading even if none of its slots is in use. The used slots follow in
      // order of their number.
      DisplayAcrossSuperFormat(SHOW_HEADER, nullptr, row);
      for (SUPER_STATUS& slot : super->across[row])
        if (slot.group && slot.group[0]) DisplayAcrossSuperFormat(SHOW_INFO, &slot, 0);
    }
  } else if (options.query_level == SUPER_LEVEL) {
    init_default_supernode_disp_recs();
    DisplaySuperFormat(SHOW_HEADER, nullptr);
    for (SUPER_STATUS& slot : super->nodes)
      if (slot.group && slot.group[0]) DisplaySuperFormat(SHOW_INFO, &slot);
  }
}

void Run::list() {
  CvsOptions& o = options;
  use_stdout();
  switch (o.display_choice) {
    case STATUS_SHORT_FORMAT:
      if (o.query_level == CLUSTER_LEVEL) {
        init_default_cluster_disp_recs();
        for (int i = 0; i < records; ++i) {
          // Both kinds of cluster record come under this one heading, the energy records included.
          if (i == 0) DisplayClusterShortFormat(SHOW_HEADER, nullptr);
          if (o.e_option)
            DisplayEnergyCoeffsStatusShort(SHOW_INFO, ES_Short[i]);
          else
            DisplayClusterShortFormat(SHOW_INFO, CS_Short[i]);
        }
      } else if (o.query_level == MACHINE_GROUP_LEVEL) {
        init_default_machine_group_disp_recs();
        // With -W all records are passed through for sizing before the heading, because the
        // heading must already have the final widths.
        if (W_option)
          for (int i = 0; i < records; ++i) DisplayMachineGroupShortFormat(SHOW_SIZING, MGS_Short[i]);
        DisplayMachineGroupShortFormat(SHOW_HEADER, nullptr);
        for (int i = 0; i < records; ++i) DisplayMachineGroupShortFormat(SHOW_INFO, MGS_Short[i]);
      } else if (o.query_level == MACHINE_LEVEL) {
        // The flags are worked out from all the records before the columns are set up and printed.
        if (!T_option) Set_ShortFormat_Flags(MS_Short, MS_Short_index);
        init_default_disp_recs();
        if (W_option)
          for (int i = 0; i < MS_Short_index; ++i) DisplayShortFormat(SHOW_SIZING, MS_Short[i]);
        DisplayShortFormat(SHOW_HEADER, nullptr);
        for (int i = 0; i < MS_Short_index; ++i) DisplayShortFormat(SHOW_INFO, MS_Short[i]);
      }
      break;
    case STATUS_LONG_FORMAT:
      // Only the cluster records are still waiting here; build_records has already printed those
      // of groups and machines.
      if (o.query_level == CLUSTER_LEVEL) {
        init_default_cluster_disp_recs();
        if (W_option)
          for (int i = 0; i < records; ++i) DisplayClusterLongFormat(SHOW_SIZING, CS_Long[i], regions.data());
        for (int i = 0; i < records; ++i) DisplayClusterLongFormat(SHOW_INFO, CS_Long[i], regions.data());
      }
      break;
    case STATUS_USER_F_FORMAT:
      if (o.query_level != MACHINE_LEVEL) break;
      Set_F_FORMAT_Flags(MS_Short, MS_Short_index);
      init_default_disp_recs();
      if (W_option)
        for (int i = 0; i < MS_Short_index; ++i)
          DisplayUser_F_Format(SHOW_SIZING, o.format_list, o.format_list_size, MS_Short[i]);
      DisplayUser_F_Format(SHOW_HEADER, o.format_list, o.format_list_size, nullptr);
      for (int i = 0; i < MS_Short_index; ++i)
        DisplayUser_F_Format(SHOW_INFO, o.format_list, o.format_list_size, MS_Short[i]);
      break;
    case STATUS_USER_R_FORMAT:
      // This form has no heading and no sizing pass: each machine is printed directly from the
      // format list.
      for (int i = 0; i < MS_Short_index; ++i) DisplayUser_R_Format(o.format_list, o.format_list_size, MS_Short[i]);
      break;
    case STATUS_ADAPTER_LONG_FORMAT:
      break;
    case STATUS_MACH_RES_FORMAT:
      list_resources();
      break;
    case STATUS_MACH_MCM_FORMAT:
      list_mcms();
      break;
    case STATUS_SUPER_FORMAT:
      list_super();
      break;
    default:
      InternalErrors();
  }
}

}  // namespace

// The order of the steps is fixed by what each needs: printers before the first message, the
// interface before the configuration, and the configuration before the second pass over the
// options. In rc, -1 means go on; any other value is the exit status.
int cvrstatus_main(int argc, char** argv) {
  MyName = "cvrstatus";
  set_dprintf_command(MyName);
  make_printers();
  // Run has no destructor that releases its contents, so each return from here on has to go
  // through finish.
  Run run;
  CvsOptions& o = run.options;

  if (NLS_CommandLineCheck(argc, argv, const_cast<char*>(MyName)) != 0) {
    dprintfx(D_ALWAYS | D_CATALOG, 16, 90,
             "%1$s: 2512-297 The arguments of this command contain characters not in the ASCII character set. "
             "Exiting.\n",
             MyName);
    return run.finish(1);
  }
  CvsInitialLevel(o);
  int rc = CvsFirstPass(argc, argv, o);
  if (rc != -1) return run.finish(rc);

  if (cvr_init_resmgr(CVR_API_VERSION, &run.rm_handle, &run.err) != 0) {
    CvError::explain(run.err, 1);
    return run.finish(1);
  }
  // Available only once the interface is open, and borrowed from it; finish clears it after
  // closing the interface.
  api_process = ResourceManagerApiProcess::theResourceManagerApiProcess;
  run.cluster = api_process ? api_process->config() : nullptr;
  if (!run.cluster) {
    dprintfx(D_ALWAYS | D_CATALOG, 1, 17, "%1$s: 2512-023 Could not obtain configuration data.\n", MyName);
    return run.finish(1);
  }
  ResourceManager = run.cluster->get_primary_resd();
  if (ResourceManager.empty()) {
    dprintfx(D_ALWAYS, "%1$s: The resource manager is not defined in the Corvane configuration file.\n", MyName);
    return run.finish(1);
  }
  // A copy owned by the program, freed in finish. It serves as the host name in the communication
  // error when the interface has none.
  activeResd = strdup(ResourceManager.c_str());
  if (!activeResd) OutOfMemory();

  rc = CvsSecondPass(argc, argv, o);
  if (rc != -1) return run.finish(rc);

  // The closing summary belongs to the standard and -f listings of all machines; naming hosts
  // turns it off.
  if ((o.display_choice == STATUS_SHORT_FORMAT || o.display_choice == STATUS_USER_F_FORMAT) && !o.hostlist &&
      o.query_level == MACHINE_LEVEL) {
    run.mach_status_summary = CreateMachStatusSummary(run.cluster);
    run.RollCall = 1;
  }

  // Regions are needed in three cases: to list them with -d, to find the region of each machine in
  // a long machine listing, and to build the cluster records.
  if (o.d_option || (o.l_option && o.query_level == MACHINE_LEVEL) || o.query_level == CLUSTER_LEVEL) {
    rc = run.read_regions();
    if (rc != -1) return run.finish(rc);
  }
  // The region listing ends the run inside read_regions, so this format must not get as far as the
  // object query.
  if (o.display_choice == STATUS_REGION_MGR_FORMAT) InternalErrors();
  rc = run.read_objects();
  if (rc != -1) return run.finish(rc);

  run.build_records();
  // Sorted by Name_Comp after the records are built, moving only the pointers. Long formats are
  // already printed, and a topology listing keeps the order of the answer.
  if (o.display_choice != STATUS_LONG_FORMAT && o.display_choice != STATUS_ADAPTER_LONG_FORMAT &&
      o.query_level == MACHINE_LEVEL && !T_option && run.MS_Short)
    std::sort(run.MS_Short, run.MS_Short + run.MS_Short_index, Name_Comp);
  run.list();

  // Tested again because build_short_records clears it for a topology listing, though the tables
  // were asked for above.
  if (run.RollCall) {
    NewLine();
    DisplaySummary(run.mach_status_summary, run.arch_opsys_summary, run.non_admin_machines, run.cluster_name,
                   run.cluster);
  }
  return run.finish(0);
}
