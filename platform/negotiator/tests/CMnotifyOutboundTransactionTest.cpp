// The central manager's notice to its master is tried a bounded number of
// times, also when no connection can be made (the queue then asks again
// without ever running the transaction).
#include <gtest/gtest.h>

#include "CMnotifyOutboundTransaction.h"
#include "util/Ref.h"

namespace {

TEST(CMnotifyOutboundTransactionTest, FailedTriesEndInADropAfterTheLastOne) {
  Ref<CMnotifyOutboundTransaction> t(new CMnotifyOutboundTransaction, "test");
  for (int failed = 1; failed < CMnotifyOutboundTransaction::kMaxTries; ++failed)
    EXPECT_EQ(t->reInit(failed), OutboundTransAction::RETRY) << "failed try " << failed;
  EXPECT_EQ(t->reInit(CMnotifyOutboundTransaction::kMaxTries), OutboundTransAction::DEQUEUE);
}

}  // namespace
