#pragma once
// The 64-byte chat line the load tool sends, a valid chat line of the relay's wire format
// (colour, name, "> ", text, CR LF) whose text carries what the receivers measure:
//
//   offset  0  "0000ff00"            colour, 8 lower-case hex digits
//           8  "bench> "             name and marker; the text starts with "r"
//          16  TTTT                  trial number, 4 decimal digits (lines of older trials are stale)
//          20  " " K                 kind: 's' a counted line, 'p' a probe (readiness check)
//          22  SSSSSSSSSS            sequence number within the trial, 10 decimal digits
//          32  " t" HHHHHHHHHHHHHHHH CLOCK_MONOTONIC send time in ns, 16 lower-case hex digits
//          50  " xxxxxxxxxxx" CR LF  padding to 64 bytes
//
// Parsing checks every one of the 64 bytes, so a line relayed with any byte changed is caught.

#include <cstddef>
#include <cstdint>
#include <optional>

inline constexpr size_t kBenchLineSize = 64;

enum class LineKind : char { Counted = 's', Probe = 'p' };

struct BenchLine {
    uint32_t trial = 0;
    LineKind kind = LineKind::Counted;
    uint64_t seq = 0;
    int64_t sentNs = 0;
};

// Writes exactly kBenchLineSize bytes at out.
void FormatBenchLine(const BenchLine& line, char* out);

// Parses one line including its LF; nothing when any byte differs from the format above.
std::optional<BenchLine> ParseBenchLine(const char* data, size_t size);
