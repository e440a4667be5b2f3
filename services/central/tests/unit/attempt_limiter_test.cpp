/*
 * Checks the sliding window of attempts with times passed in by hand, so nothing sleeps and each
 * wait is exact. record notes an attempt for a key, wait_ms tells how long that key must still
 * wait, and forgive_one and clear take attempts back.
 */
#include <gtest/gtest.h>

#include "attempt_limiter.h"

using namespace k27;

TEST(AttemptLimiter, WaitsUntilTheOldestCountedAttemptLeavesTheWindow) {
  AttemptLimiter limiter(3, 1000);
  EXPECT_EQ(limiter.wait_ms("ana", 0), 0);
  limiter.record("ana", 0);
  limiter.record("ana", 100);
  EXPECT_EQ(limiter.wait_ms("ana", 150), 0) << "two of three attempts used";
  limiter.record("ana", 200);
  // The attempts at 0, 100 and 200 fill the limit. The oldest leaves at 1000, so 750 ms remain.
  EXPECT_EQ(limiter.wait_ms("ana", 250), 750);
  EXPECT_EQ(limiter.wait_ms("beto", 250), 0) << "keys are counted apart";
  EXPECT_EQ(limiter.wait_ms("ana", 999), 1);
  EXPECT_EQ(limiter.wait_ms("ana", 1000), 0) << "the first attempt left the window";
  limiter.record("ana", 1000);
  // Counted now are 100, 200 and 1000; the oldest leaves at 1100.
  EXPECT_EQ(limiter.wait_ms("ana", 1000), 100) << "now the second one must leave";
  EXPECT_EQ(limiter.wait_ms("ana", 1100), 0);
}

TEST(AttemptLimiter, SuccessesClearOrTakeBackAttempts) {
  AttemptLimiter limiter(2, 1000);
  limiter.record("ana", 0);
  limiter.record("ana", 1);
  EXPECT_GT(limiter.wait_ms("ana", 2), 0);
  // One of two attempts remains, below the limit.
  limiter.forgive_one("ana");
  EXPECT_EQ(limiter.wait_ms("ana", 2), 0);
  limiter.record("ana", 3);
  limiter.clear("ana");
  EXPECT_EQ(limiter.wait_ms("ana", 4), 0);
  limiter.forgive_one("nadie");  // nothing to take back: no effect
  limiter.configure(1, 1000);
  limiter.record("ana", 5);
  // The new limit of 1 applies at once, so a single attempt blocks for the full window.
  EXPECT_EQ(limiter.wait_ms("ana", 5), 1000);
}

TEST(AttemptLimiter, ManyKeysTriedOnceDoNotStayForever) {
  AttemptLimiter limiter(3, 1000);
  for (size_t i = 0; i < AttemptLimiter::k_sweep_at; ++i) limiter.record("guess" + std::to_string(i), 0);
  // Well after the window, one more attempt sweeps the stale keys away; the new key still counts.
  limiter.record("last", 5000);
  limiter.record("last", 5001);
  limiter.record("last", 5002);
  EXPECT_GT(limiter.wait_ms("last", 5003), 0);
  EXPECT_EQ(limiter.keys(), 1u);
}
