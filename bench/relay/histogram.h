#pragma once
#include <array>
#include <cstdint>

// Latency counts in log-linear buckets over nanoseconds: exact below 128 ns, then 64 buckets per
// power of two (each at most 1.6 % wide) up to 2^63 ns; owns its counts only. The maximum is exact.
class LatencyHistogram {
public:
    void add(int64_t ns);
    void merge(const LatencyHistogram& other);
    uint64_t count() const { return total_; }
    int64_t max() const { return max_; }
    // Upper edge of the bucket holding the p-quantile (0 < p <= 1), capped at the exact maximum.
    int64_t percentile(double p) const;
    // The same over a population of which only count() arrived; the others count as infinitely
    // late, so the result is -1 (infinite) when fewer than p of the population arrived.
    int64_t percentileOf(double p, uint64_t population) const;

private:
    static constexpr int kSubBits = 6;
    static constexpr int kBuckets = (64 - kSubBits + 1) << kSubBits;
    static int bucketOf(uint64_t v);
    static uint64_t lowerEdge(int bucket);

    std::array<uint64_t, kBuckets> counts_{};
    uint64_t total_ = 0;
    int64_t max_ = 0;
};
