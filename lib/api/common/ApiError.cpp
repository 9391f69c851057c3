/*
 * Clears the caller's pointer after deletion, so a repeated call does nothing.
 */
#include "api/common/ApiError.h"

#include "util/CvError.h"

int cvr_error(CvError** error, int) {
  if (!error || !*error) return 0;
  CvError::explain(*error, D_ALWAYS);
  delete *error;
  *error = nullptr;
  return 0;
}
