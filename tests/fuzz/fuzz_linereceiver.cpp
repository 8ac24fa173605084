// Fuzz target: a LineReceiver fed the input in pieces whose sizes come from the input, checked
// against a byte-at-a-time model of the same rules; every line handed out is parsed.
//
// Input: records of one control byte and its payload.
//   0x00-0x7F  that many payload bytes arrive     0x80-0xFB  (c - 0x7F) * 16 bytes arrive
//   0xFC       the next line's handler throws     0xFD       Reset (after handing out what is kept)
//   0xFE       a read returns -1                  0xFF       a read returns 0
#include "protocol/chatline.h"
#include "protocol/linereceiver.h"

#include <QByteArray>
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <string>

#define FUZZ_CHECK(cond)                                                                       \
    do {                                                                                       \
        if (!(cond)) {                                                                         \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond);      \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace {

struct HandlerFailed {};

// The lines the receiver must hand out, from the same bytes: cut at LF, NULs taken out, a line
// of 1023 bytes or more cut to its first 1022 and the rest skipped up to its LF.
class LineModel {
public:
    std::deque<std::string> Expected;

    void Feed(const char* data, int32_t n) {
        for (int32_t i = 0; i < n; ++i)
            FeedByte(data[i]);
    }
    void Reset() {
        current_.clear();
        skipping_ = false;
    }

private:
    std::string current_;
    bool skipping_ = false;

    void FeedByte(char c) {
        if (skipping_) {
            skipping_ = c != '\n';
        } else if (c == '\n') {
            Emit();
        } else {
            current_ += c;
            if (current_.size() == size_t(LineReceiver::MaxData)) {
                current_.pop_back();
                Emit();
                skipping_ = true;
            }
        }
    }
    void Emit() {
        std::string line;
        for (char c : current_)
            if (c != '\0')
                line += c;
        Expected.push_back(std::move(line));
        current_.clear();
    }
};

bool IsHexText(const QByteArray& text) {
    if (text.size() != 8)
        return false;
    for (char c : text)
        if (!std::isxdigit(static_cast<unsigned char>(c)))
            return false;
    return true;
}

void CheckParse(QByteArrayView line) {
    const ChatLine parsed = ParseChatLine(line);
    const qsizetype gt = line.indexOf('>');
    FUZZ_CHECK(parsed.ColorText == line.first(std::min<qsizetype>(8, line.size())));
    FUZZ_CHECK(parsed.MessageText == (gt < 0 ? line : line.sliced(gt + 1)));
    FUZZ_CHECK(parsed.SenderField.isEmpty() == (gt < 8));
    const int32_t color = LineColor(parsed);
    if (IsHexText(parsed.ColorText)) {
        FUZZ_CHECK(color == int32_t(std::strtoul(parsed.ColorText.constData(), nullptr, 16)));
        FUZZ_CHECK(ColorToHex(color) == parsed.ColorText.toLower());
    }
    QByteArray copy = line.toByteArray();
    HexToInt(copy);
    for (qsizetype i = 0; i < line.size(); ++i) {
        const char c = line[i];
        FUZZ_CHECK(copy[i] == ((c >= 'a' && c <= 'z') ? char(c - 32) : c));
    }
}

class Harness {
public:
    void Arrive(const char* data, size_t n) {
        waiting_.append(data, n);
        while (!waiting_.empty())
            Event(1);
    }
    void Event(int32_t result) {
        auto receive = [&](char* dst, int32_t size) -> int32_t {
            FUZZ_CHECK(size >= 1 && size == LineReceiver::MaxData - rx_.RcvCnt);
            FUZZ_CHECK(dst == rx_.RcvBuf + rx_.RcvCnt);
            if (result <= 0)
                return result;
            const int32_t n = std::min<int32_t>(size, int32_t(waiting_.size()));
            std::memcpy(dst, waiting_.data(), size_t(n));
            model_.Feed(waiting_.data(), n);
            waiting_.erase(0, size_t(n));
            return n;
        };
        auto handle = [&](QByteArrayView line) { Handle(line); };
        try {
            rx_.Run(receive, handle);
        } catch (const HandlerFailed&) {
            FUZZ_CHECK(rx_.RcvCnt >= 0 && rx_.RcvCnt < LineReceiver::MaxData);
            FUZZ_CHECK(rx_.RcvBuf[rx_.RcvCnt] == '\0');
            return;
        }
        FUZZ_CHECK(rx_.InvariantHolds());
        FUZZ_CHECK(rx_.RcvCnt < LineReceiver::MaxData);
    }
    // Runs events with failing reads until every complete line kept has been handed out.
    void Drain() {
        for (int i = 0; i < 3; ++i)
            Event(-1);
        FUZZ_CHECK(model_.Expected.empty());
    }
    void Reset() {
        Drain();
        rx_.Reset();
        model_.Reset();
    }
    bool ThrowNext = false;

private:
    LineReceiver rx_;
    LineModel model_;
    std::string waiting_;

    void Handle(QByteArrayView line) {
        FUZZ_CHECK(line.data() == rx_.RcvBuf && rx_.RcvBuf[line.size()] == '\0');
        FUZZ_CHECK(line.size() <= LineReceiver::MaxLine);
        FUZZ_CHECK(std::memchr(line.data(), '\0', size_t(line.size())) == nullptr);
        FUZZ_CHECK(std::memchr(line.data(), '\n', size_t(line.size())) == nullptr);
        FUZZ_CHECK(!model_.Expected.empty());
        FUZZ_CHECK(line == QByteArrayView(model_.Expected.front().data(), qsizetype(model_.Expected.front().size())));
        model_.Expected.pop_front();
        CheckParse(line);
        if (ThrowNext) {
            ThrowNext = false;
            throw HandlerFailed{};
        }
    }
};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    Harness h;
    const char* p = reinterpret_cast<const char*>(data);
    const char* const end = p + size;
    while (p < end) {
        const auto ctl = static_cast<uint8_t>(*p++);
        if (ctl == 0xFF || ctl == 0xFE) {
            h.Event(ctl == 0xFF ? 0 : -1);
        } else if (ctl == 0xFD) {
            h.Reset();
        } else if (ctl == 0xFC) {
            h.ThrowNext = true;
        } else {
            const size_t want = ctl < 0x80 ? ctl : size_t(ctl - 0x7F) * 16;
            const size_t n = std::min(want, size_t(end - p));
            h.Arrive(p, n);
            p += n;
        }
    }
    h.Drain();
    return 0;
}
