#pragma once
// TokenBucket: pacing by a rate with a burst. Tokens come at Rate a second up to Burst; Take
// spends them. For a reader that reads a client only while it has tokens, so that TCP slows a
// client past its rate and nothing of it is lost. Holds only numbers; the caller gives the time
// (milliseconds of a monotonic clock), so that it is tested without waiting.
#include <QtGlobal>
#include <algorithm>

class TokenBucket {
public:
    // rate 0: no pacing (Take always succeeds). Starts full.
    TokenBucket(double ratePerS, double burst)
        : rate_(ratePerS), burst_(std::max(burst, 1.0)), tokens_(burst_) {}

    bool Paced() const { return rate_ > 0; }

    // Spends n tokens (may go below zero: a data event's lines are spent after they are read);
    // the balance then says when reading may go on.
    void Spend(double n, qint64 nowMs) {
        if (!Paced()) return;
        Refill(nowMs);
        tokens_ -= n;
    }
    // True while there is at least one token.
    bool Available(qint64 nowMs) {
        if (!Paced()) return true;
        Refill(nowMs);
        return tokens_ >= 1;
    }
    // Milliseconds until one token is there again (0 when there is one).
    qint64 MsUntilAvailable(qint64 nowMs) {
        if (Available(nowMs)) return 0;
        return qint64((1 - tokens_) * 1000 / rate_) + 1;
    }

private:
    void Refill(qint64 nowMs) {
        if (last_ < 0) last_ = nowMs;
        tokens_ = std::min(burst_, tokens_ + double(nowMs - last_) * rate_ / 1000);
        last_ = nowMs;
    }

    double rate_, burst_, tokens_;
    qint64 last_ = -1;
};
