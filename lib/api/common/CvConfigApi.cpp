#include "api/common/CvConfigApi.h"

#include "config/ConfigFields.h"

namespace {
constexpr FieldTable kNoFields(nullptr, 0);
}  // namespace

CvConfigApi::CvConfigApi() : CvConfig(kNoFields) {}
