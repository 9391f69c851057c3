// DISPLAY_RECORD is one column of a command's tabular listing: its default
// header text, the catalogue message that replaces that text, and its width.
// A listing keeps one table of these (the command's dispRecs) and fits every
// field to its column with print_with_width and print_separator.
//
// Width: positive = pad to `width` and cut longer text at `width`
// characters; negative = pad to -`width` but never cut; 0 = print the text
// unchanged. Growing a column keeps the sign (sign(0) counts as positive).
//
// Ownership: `title` is not owned (the listings point it at static texts).
// The helpers write only into the record and the buffer they are given.
// Thread safety: none needed; the commands are single-threaded.
// Failures: none; a null text is taken as the empty text.
#pragma once

#include <string>

#include "util/String.h"

struct DISPLAY_RECORD {
  const char* title;     // default header text; not owned
  int title_set_number;  // catalogue set of the header text
  int title_msg_number;  // catalogue number of the header text
  int width;             // column width; the sign says how fields are fitted
};

// The adjustment argument of print_with_width.
enum AdjustType {
  LEFT_ADJUSTED = 0,
  RIGHT_ADJUSTED = 1,
};

// Stores the four values in the record.
void set_disp_rec(DISPLAY_RECORD* rec, const char* title, int title_set_number, int title_msg_number,
                  int width);

// width becomes sign(width) * max(|width|, |new_width|).
void resize_disp_rec(DISPLAY_RECORD* rec, int new_width);
// width becomes sign(width) * max(|width|, strlen(field_str)).
void resize_disp_rec(DISPLAY_RECORD* rec, const char* field_str);

// Replaces buf with field_str fitted to the column: left-adjusted (padding
// after the text) when adjType is LEFT_ADJUSTED, else right-adjusted.
void print_with_width(string& buf, DISPLAY_RECORD* rec, const char* field_str, int adjType);
// Appends field_str fitted to the column as print_with_width fits it; the
// form for rows built in one buffer.
void append_with_width(std::string& out, const DISPLAY_RECORD* rec, const char* field_str, int adjType);

// Replaces buf with ch_sep repeated |width| times, at least once.
void print_separator(string& buf, DISPLAY_RECORD* rec, const char* ch_sep);
