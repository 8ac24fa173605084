// The pacing of a client's input: a rate with a burst, on a clock the test gives.
#include "platform/tokenbucket.h"

#include <gtest/gtest.h>

namespace {

TEST(TokenBucket, BurstThenTheRateAndNothingBeyondTheBurst) {
    TokenBucket bucket(200, 1000); // the hub's default: 200 lines a second, bursts of 1,000
    EXPECT_TRUE(bucket.Available(0));
    bucket.Spend(1000, 0);
    EXPECT_FALSE(bucket.Available(0));
    EXPECT_EQ(bucket.MsUntilAvailable(0), 6); // one line every 5 ms
    EXPECT_TRUE(bucket.Available(5));
    bucket.Spend(64, 5); // a data event may take it below zero
    EXPECT_FALSE(bucket.Available(100));
    EXPECT_TRUE(bucket.Available(5 + 64 * 5));
    // An idle hour gives a burst, not an hour of lines.
    EXPECT_TRUE(bucket.Available(3600 * 1000));
    bucket.Spend(1000, 3600 * 1000);
    EXPECT_FALSE(bucket.Available(3600 * 1000));
}

TEST(TokenBucket, RateZeroIsNoPacing) {
    TokenBucket bucket(0, 1000);
    EXPECT_FALSE(bucket.Paced());
    bucket.Spend(1e9, 0);
    EXPECT_TRUE(bucket.Available(0));
    EXPECT_EQ(bucket.MsUntilAvailable(0), 0);
}

} // namespace
