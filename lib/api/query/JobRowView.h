// The view a one-line job listing (the standard, -f and -r forms of
// cvrqueue) reads its answer with: the fields of a job, its steps and their
// step variables that its rows are built from (CvqRecords' row records);
// every other field of those classes is read past (sdo/FieldView.h), and
// the job model's classes of the field-pair form are read past without
// being made. A row built from a job read under it is the same as one built
// from the whole job; a field the rows come to print must be added here.
// Made on first use, never changed afterwards: safe to share between
// threads; lives until the program ends.
#pragma once

class FieldView;

const FieldView& job_row_view();
