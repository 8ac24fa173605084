/*
 * Counts latencies in buckets that widen with the value, which keeps a percentile's error roughly
 * proportional to it. bucketOf and lowerEdge mirror each other and must change together, since
 * percentileOf turns the bucket it stops at back into nanoseconds.
 */
#include "bench/relay/histogram.h"

#include <algorithm>
#include <bit>
#include <cmath>

int LatencyHistogram::bucketOf(uint64_t v)
{
    constexpr uint64_t kExact = uint64_t{2} << kSubBits; // 128: one bucket per nanosecond below
    if (v < kExact)
        return static_cast<int>(v);
    // From here each power of two is split into 64 buckets: 1000 has top bit 9, so shift is 3,
    // 1000 >> 3 is 125, and the bucket is 256 + 61 = 317, covering 1000 to 1007.
    const int shift = (63 - std::countl_zero(v)) - kSubBits;
    return ((shift + 1) << kSubBits) + static_cast<int>((v >> shift) - (uint64_t{1} << kSubBits));
}

uint64_t LatencyHistogram::lowerEdge(int bucket)
{
    if (bucket < (2 << kSubBits))
        return static_cast<uint64_t>(bucket);
    const int shift = (bucket >> kSubBits) - 1;
    const uint64_t mantissa = (uint64_t{1} << kSubBits) + static_cast<uint64_t>(bucket & ((1 << kSubBits) - 1));
    return mantissa << shift;
}

void LatencyHistogram::add(int64_t ns)
{
    const uint64_t v = ns < 0 ? 0 : static_cast<uint64_t>(ns);
    ++counts_[static_cast<size_t>(std::min(bucketOf(v), kBuckets - 1))];
    ++total_;
    max_ = std::max(max_, static_cast<int64_t>(v));
}

void LatencyHistogram::merge(const LatencyHistogram& other)
{
    for (size_t i = 0; i < counts_.size(); ++i)
        counts_[i] += other.counts_[i];
    total_ += other.total_;
    max_ = std::max(max_, other.max_);
}

int64_t LatencyHistogram::percentile(double p) const
{
    return percentileOf(p, total_);
}

int64_t LatencyHistogram::percentileOf(double p, uint64_t population) const
{
    // Samples absent from a larger population rank as the slowest: with 90 of 100 recorded, p =
    // 0.99 asks for rank 99 and gives -1.
    const auto rank = static_cast<uint64_t>(std::ceil(p * static_cast<double>(std::max(population, total_))));
    if (rank > total_)
        return -1;
    if (total_ == 0)
        return 0;
    uint64_t seen = 0;
    for (int b = 0; b < kBuckets; ++b) {
        seen += counts_[static_cast<size_t>(b)];
        if (seen >= std::max<uint64_t>(rank, 1)) {
            const uint64_t upper = b + 1 < kBuckets ? lowerEdge(b + 1) - 1 : lowerEdge(b);
            // The bucket's upper edge can lie above every sample, so the recorded maximum caps it.
            return std::min(static_cast<int64_t>(upper), max_);
        }
    }
    return max_;
}
