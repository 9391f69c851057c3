// Model objects decoded from a peer's record take only what their fields can
// hold: an identifier no class knows is skipped wherever it lies in the
// int's range. (Found by the fuzz targets; the case fails only where the
// undefined behaviour is caught, in the sanitizer tree.)
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "job/Rusage.h"
#include "job/tests/JobTestSupport.h"
#include "sdo/testing/WireBytes.h"

namespace {

TEST(HostileFieldsTest, UsageIdentifiersAtTheEndsOfTheRangeAreSkipped) {
  for (int id : {INT_MIN, INT_MIN + 1, INT_MAX, -1}) {
    SCOPED_TRACE(id);
    Rusage sent;
    jobtest::fill_rusage(sent, 1000);
    std::string bytes = jobtest::encode_framed(&sent);
    // The first value's identifier becomes one no class knows.
    std::string first = wire_bytes::ints({CV_VarRuUtimeSec});
    size_t at = bytes.find(first);
    ASSERT_NE(at, std::string::npos);
    bytes.replace(at, first.size(), wire_bytes::ints({id}));
    Element* e = jobtest::decode_framed(bytes);
    auto* got = dynamic_cast<Rusage*>(e);
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->value(0), 0);
    for (int i = 1; i < Rusage::kValues; ++i) EXPECT_EQ(got->value(i), sent.value(i)) << i;
    release_element(e);
  }
}

}  // namespace
