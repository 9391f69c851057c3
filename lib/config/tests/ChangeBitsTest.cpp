/*
 * Checks a set of change marks addressed by specification number: the mapping from number to bit
 * and back, marking and clearing, and the listing of what is marked. The first three tests use the
 * CvMachine range, whose bits run from 0 to 190. The last test marks one object from eight
 * threads, and no mark may get lost although the callers hold no lock.
 */
#include <gtest/gtest.h>

#include <thread>
#include <vector>

#include <vector>

#include "config/ChangeBits.h"
#include "config/CvMachine.h"
#include "util/testing/CaptureLog.h"

TEST(ChangeBitsTest, BitOfASpecificationIsItsDistanceFromTheOriginLessOne) {
  ChangeBits bits(CV_CvMachineORIGIN, CV_CvMachineMAX);
  EXPECT_EQ(bits.size(), 191);
  struct Case {
    CV_Specification spec;
    int bit;
  } cases[] = {
      {25001, 0},  {CV_VarDisk, 13}, {CV_VarProtocol, 57}, {25191, 190},
      {25000, -1}, {25192, -1},      {24999, -1},          {0, -1},
  };
  // The origin itself has no bit: 25001 - 25000 - 1 gives bit 0 and 25191 gives 190, while 25000
  // and 25192 on either side give -1. The way back is checked for real bits only.
  for (const auto& c : cases) {
    EXPECT_EQ(bits.bit(c.spec), c.bit) << c.spec;
    if (c.bit >= 0) {
      EXPECT_EQ(bits.specification(c.bit), c.spec);
    }
  }
}

TEST(ChangeBitsTest, OutOfRangeSpecificationsRecordNothing) {
  ChangeBits bits(CV_CvMachineORIGIN, CV_CvMachineMAX);
  for (CV_Specification s : {25000, 25192, 40006, -5}) bits.setChangeBit(s);
  EXPECT_FALSE(bits.anyChangeBitSet());
  EXPECT_FALSE(bits.isChangeBitSet(25192));
}

TEST(ChangeBitsTest, SetBitsComeBackInAscendingOrderWithTheirNames) {
  ChangeBits bits(CV_CvMachineORIGIN, CV_CvMachineMAX);
  bits.setChangeBit(CV_VarLoadAverage);
  bits.setChangeBit(CV_VarKeyboardIdle);
  bits.setChangeBit(CV_VarStartdState);
  // Marking a field twice adds no second entry: these four calls leave three names.
  bits.setChangeBit(CV_VarLoadAverage);
  EXPECT_EQ(bits.changedSpecifications(),
            (std::vector<CV_Specification>{CV_VarKeyboardIdle, CV_VarLoadAverage, CV_VarStartdState}));
  string names;
  EXPECT_STREQ(bits.changedNames(names).c_str(), "CV_VarKeyboardIdle CV_VarLoadAverage CV_VarStartdState ");
  CaptureLog log(D_FULLDEBUG);
  bits.displayChangeBits(D_FULLDEBUG);
  EXPECT_EQ(log.text(), "CV_VarKeyboardIdle CV_VarLoadAverage CV_VarStartdState \n");

  bits.resetChangeBit(CV_VarLoadAverage);
  EXPECT_FALSE(bits.isChangeBitSet(CV_VarLoadAverage));
  EXPECT_TRUE(bits.isChangeBitSet(CV_VarKeyboardIdle));
  bits.resetAllChangeBits();
  EXPECT_FALSE(bits.anyChangeBitSet());
  bits.setAllChangeBits();
  EXPECT_EQ(bits.changedSpecifications().size(), 191u);
}

TEST(ChangeBitsConcurrencyTest, ThreadsMarkingNeighbouringFieldsLoseNoMark) {
  // Neighbouring bits share a word: unguarded writes from two threads lose
  // one of them.
  for (int round = 0; round < 20; ++round) {
    ChangeBits bits(1000, 1100);
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t)
      threads.emplace_back([&bits, t] {
        // Thread t marks 1001 + t and each eighth number after it, so the threads together cover
        // 1001 to 1099 once, which is the 99 marks expected below, and neighbouring bits belong to
        // different threads.
        for (int s = 1001 + t; s < 1100; s += 8) bits.setChangeBit(s);
      });
    for (auto& th : threads) th.join();
    ASSERT_EQ(bits.changedSpecifications().size(), 99u) << "round " << round;
  }
}
