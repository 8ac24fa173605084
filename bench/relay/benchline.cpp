/*
 * Turns a BenchLine into its fixed 64-byte wire form and back. Both directions use the same
 * offsets and constant pieces, so a layout change has to be made in each. Parsing tests the length
 * and the constant bytes first, then the digit fields, and yields a line only when all of them
 * hold.
 */
#include "bench/relay/benchline.h"

#include <cstring>

namespace {

constexpr char kHead[] = "0000ff00bench> r"; // offsets 0..15
constexpr char kStamp[] = " t";               // offsets 32..33
constexpr char kTail[] = " xxxxxxxxxxx\r\n";  // offsets 50..63
constexpr char kHex[] = "0123456789abcdef";

// Head 16, trial 4, kind 2, sequence 10, stamp 2, time 16 and tail 14 make 64.
static_assert(sizeof(kHead) - 1 + 4 + 2 + 10 + sizeof(kStamp) - 1 + 16 + sizeof(kTail) - 1 == kBenchLineSize);

// Fills from the last digit back, so short values get leading zeros and digits beyond the width
// are dropped: 42 in 4 digits gives "0042".
void putDecimal(uint64_t v, char* out, int digits)
{
    for (int i = digits - 1; i >= 0; --i, v /= 10)
        out[i] = static_cast<char>('0' + v % 10);
}

void putHex(uint64_t v, char* out, int digits)
{
    for (int i = digits - 1; i >= 0; --i, v >>= 4)
        out[i] = kHex[v & 15];
}

bool getDecimal(const char* in, int digits, uint64_t& v)
{
    v = 0;
    for (int i = 0; i < digits; ++i) {
        if (in[i] < '0' || in[i] > '9')
            return false;
        v = v * 10 + static_cast<uint64_t>(in[i] - '0');
    }
    return true;
}

bool getHex(const char* in, int digits, uint64_t& v)
{
    v = 0;
    for (int i = 0; i < digits; ++i) {
        const char c = in[i];
        const int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (d < 0)
            return false;
        v = (v << 4) | static_cast<uint64_t>(d);
    }
    return true;
}

// Covers the bytes the digit fields leave out, and admits just the two kinds LineKind has, which
// makes the later cast of byte 21 valid.
bool fixedBytesMatch(const char* d)
{
    return std::memcmp(d, kHead, 16) == 0 && d[20] == ' ' && (d[21] == 's' || d[21] == 'p')
        && std::memcmp(d + 32, kStamp, 2) == 0 && std::memcmp(d + 50, kTail, 14) == 0;
}

} // namespace

void FormatBenchLine(const BenchLine& line, char* out)
{
    std::memcpy(out, kHead, 16);
    putDecimal(line.trial % 10000, out + 16, 4);
    out[20] = ' ';
    out[21] = static_cast<char>(line.kind);
    putDecimal(line.seq, out + 22, 10);
    std::memcpy(out + 32, kStamp, 2);
    putHex(static_cast<uint64_t>(line.sentNs), out + 34, 16);
    std::memcpy(out + 50, kTail, 14);
}

std::optional<BenchLine> ParseBenchLine(const char* data, size_t size)
{
    if (size != kBenchLineSize || !fixedBytesMatch(data))
        return std::nullopt;
    uint64_t trial = 0, seq = 0, sent = 0;
    if (!getDecimal(data + 16, 4, trial) || !getDecimal(data + 22, 10, seq) || !getHex(data + 34, 16, sent))
        return std::nullopt;
    return BenchLine{static_cast<uint32_t>(trial), static_cast<LineKind>(data[21]), seq,
                     static_cast<int64_t>(sent)};
}
