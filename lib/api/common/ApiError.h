// cvr_error writes the message of an error record that a public call of the
// programming interface handed out (CvError, the interface's error record:
// the query calls and cvr_cluster_auth fill one) through the default
// printer, then deletes the record and sets *error to NULL. flags: 0 (no
// other value is defined). A NULL error, or *error NULL, writes nothing.
// Answers 0. Thread safety: as the printer's.
#pragma once

class CvError;

int cvr_error(CvError** error, int flags);
