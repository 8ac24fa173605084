// SendStr: order of what is queued, failures that end the session inside the send, no SIGPIPE,
// and the bound of the send queue.
#include "tests/platform_socket/socket_fixture.h"

#include <algorithm>
#include <chrono>
#include <csignal>
#include <gtest/gtest.h>
#include <poll.h>
#include <thread>
#include <sys/socket.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

using namespace sockettest;

namespace {

// Keeps SIGPIPE at its default action (which ends the process) for one scope.
class DefaultSigpipe {
public:
    DefaultSigpipe() { saved_ = std::signal(SIGPIPE, SIG_DFL); }
    ~DefaultSigpipe() { std::signal(SIGPIPE, saved_); }

private:
    void (*saved_)(int) = nullptr;
};

TEST(SendStr, QueuedBytesAreFlushedInOrder) {
    Pair pair;
    int small = 4096;
    ::setsockopt(pair.sock->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    QByteArray expected;
    for (int i = 0; i < 20; ++i) {
        const QByteArray chunk = QByteArray(40000, char('a' + i));
        expected += chunk;
        EXPECT_EQ(pair.sock->SendStr(chunk), chunk.size());
    }
    EXPECT_GT(pair.sock->BufferedBytes(), 0);
    pair.sock->OnSessionClosed = [](TWSocket*, uint16_t) {};
    RawReadResult r;
    QDeadlineTimer deadline(kWaitMs);
    while (r.data.size() < expected.size() && !deadline.hasExpired())
        r.data += RawReadToEnd(pair.peer, 20).data;
    EXPECT_EQ(r.data.size(), expected.size());
    EXPECT_TRUE(r.data == expected);
    EXPECT_EQ(pair.sock->BufferedBytes(), 0);
    EXPECT_EQ(pair.sock->State(), wsConnected);
}

TEST(SendStr, OnASocketThatIsNotConnectedReturnsMinusOne) {
    TWSocket s;
    EXPECT_EQ(s.SendStr("x\n"), -1);
    EXPECT_EQ(s.State(), wsClosed);
}

// The peer resets while the loop does not run, so only the send can notice it.
struct ResetCase {
    bool errorTakenFirst; // the pending reset was read already, the next send meets EPIPE
    int code;
};

TEST(SendStr, ResetPeerEndsTheSessionInsideTheSendAndTheObjectLivesOnUntilAfter) {
    DefaultSigpipe sigpipe;
    for (const ResetCase c : {ResetCase{false, 10054}, ResetCase{true, 10053}}) {
        SCOPED_TRACE(c.code);
        Pair pair;
        QPointer<TWSocket> sock = pair.sock;
        bool sending = false;
        std::vector<int> closedInSend;
        sock->OnSessionClosed = [&](TWSocket* s, uint16_t e) {
            if (sending) closedInSend.push_back(e);
            s->Release();
        };
        RawReset(pair.peer);
        pair.peer = -1;
        SettleWithoutEvents();
        if (c.errorTakenFirst) {
            char b;
            ::recv(sock->Handle(), &b, 1, MSG_DONTWAIT);
        }
        sending = true;
        EXPECT_EQ(sock->SendStr("hello\n"), -1);
        sending = false;
        EXPECT_EQ(closedInSend, std::vector<int>{c.code});
        ASSERT_FALSE(sock.isNull()); // still valid after its close event
        EXPECT_EQ(sock->State(), wsClosed);
        EXPECT_EQ(sock->SendStr("again\n"), -1);
        EXPECT_TRUE(QTest::qWaitFor([&] { return sock.isNull(); }, kWaitMs));
        EXPECT_EQ(closedInSend.size(), 1u);
    }
}

TEST(SendStr, PeerThatNeverReadsEndsTheSessionOnceTheQueuePassesItsBound) {
    Pair pair;
    TWSocket& s = *pair.sock;
    const QByteArray chunk(64 * 1024, 'q');
    bool sending = false;
    std::vector<int> closedInSend;
    s.OnSessionClosed = [&](TWSocket*, uint16_t e) {
        if (sending) closedInSend.push_back(e);
    };
    qsizetype queuedBefore = 0;
    int sends = 0;
    for (; sends < 2000 && s.State() == wsConnected; ++sends) {
        queuedBefore = s.BufferedBytes();
        sending = true;
        const int result = s.SendStr(chunk);
        sending = false;
        if (result < 0) break;
        EXPECT_LE(s.BufferedBytes(), TWSocket::SendQueueLimit);
        QCoreApplication::processEvents(); // the loop flushes what the kernel takes
    }
    EXPECT_LT(sends, 2000);
    EXPECT_EQ(closedInSend, std::vector<int>{10055});
    EXPECT_GT(queuedBefore + chunk.size(), TWSocket::SendQueueLimit);
    EXPECT_EQ(s.BufferedBytes(), 0);
    EXPECT_EQ(s.State(), wsClosed);
    // The peer is reset, not left with a half-sent stream.
    RawReadResult r;
    QDeadlineTimer deadline(kWaitMs);
    while (r.error == 0 && !r.eof && !deadline.hasExpired())
        r = RawReadToEnd(pair.peer, 100);
    EXPECT_EQ(r.error, ECONNRESET);
}

} // namespace

namespace {

// Inside a SendBatch the texts only queue; they leave in order when the outermost batch ends,
// and a connection found reset then ends its session at that moment, the others still served.
TEST(SendBatch, QueuesUntilTheOutermostBatchEndsThenEndsFailedSessions) {
    DefaultSigpipe sigpipe;
    Pair healthy;
    Pair failing;
    int closes = 0;
    failing.sock->OnSessionClosed = [&](TWSocket* s, uint16_t) {
        ++closes;
        s->Release();
    };
    RawReset(failing.peer);
    failing.peer = -1;
    SettleWithoutEvents();
    {
        const TWSocket::SendBatch outer;
        {
            const TWSocket::SendBatch inner;
            EXPECT_EQ(healthy.sock->SendStr("one\n"), 4);
            EXPECT_EQ(failing.sock->SendStr("one\n"), 4);
        }
        EXPECT_EQ(healthy.sock->SendStr("two\n"), 4);
        EXPECT_EQ(healthy.sock->BufferedBytes(), 8) << "nothing written before the outer batch ends";
        EXPECT_EQ(closes, 0);
    }
    EXPECT_EQ(closes, 1);
    EXPECT_EQ(healthy.sock->BufferedBytes(), 0);
    ::shutdown(healthy.sock->Handle(), SHUT_WR);
    EXPECT_EQ(RawReadToEnd(healthy.peer).data, QByteArray("one\ntwo\n"));
}

// A batch hands one text to many connections without copying it for each: every peer still gets
// exactly the bytes as they were when sent, in order with what follows, also when the kernel takes
// only part of them and the caller reuses its buffer, and when the text does not own its bytes.
TEST(SendBatch, OneTextToManyConnectionsArrivesAsItWasSent) {
    Pair a;
    Pair b;
    Pair c;
    int small = 4096;
    ::setsockopt(a.sock->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    QByteArray run(200000, 'r');
    char raw[] = "raw\n";
    {
        const TWSocket::SendBatch batch;
        EXPECT_EQ(b.sock->SendStr(QByteArray::fromRawData(raw, 4)), 4);
        raw[0] = 'X'; // the caller's bytes change before the batch ends
        EXPECT_EQ(a.sock->SendStr(run), run.size());
        EXPECT_EQ(b.sock->SendStr(run), run.size());
        EXPECT_EQ(c.sock->SendStr(run), run.size());
        EXPECT_EQ(a.sock->SendStr("tail\n"), 5);
    }
    run.fill('z'); // the caller's next run, while a's kernel still holds part of this one
    const auto readAll = [](Pair& pair, qsizetype size) {
        QByteArray got;
        QDeadlineTimer deadline(kWaitMs);
        while (got.size() < size && !deadline.hasExpired())
            got += RawReadToEnd(pair.peer, 20).data;
        return got;
    };
    const QByteArray sent(200000, 'r');
    EXPECT_TRUE(readAll(a, 200005) == sent + "tail\n");
    EXPECT_TRUE(readAll(b, 200004) == "raw\n" + sent);
    EXPECT_TRUE(readAll(c, 200000) == sent);
    EXPECT_EQ(a.sock->BufferedBytes(), 0);
}

// A batch can queue more than the bound for a peer that reads all the time: the batch then
// writes early instead of resetting that peer, and every byte arrives in order.
TEST(SendBatch, APeerThatReadsKeepsItsSessionPastTheBound) {
    Pair pair;
    QByteArray expected;
    for (int i = 0; i < 64; ++i)
        expected += QByteArray(64 * 1024, char('A' + i % 26));
    QByteArray received;
    std::thread reader([&] { // plain recv: this thread has no event loop
        QDeadlineTimer deadline(kWaitMs);
        char buf[65536];
        while (received.size() < expected.size() && !deadline.hasExpired()) {
            pollfd p{pair.peer, POLLIN, 0};
            if (::poll(&p, 1, 10) <= 0) continue;
            const ssize_t n = ::recv(pair.peer, buf, sizeof buf, MSG_DONTWAIT);
            if (n > 0) received.append(buf, n);
            else if (n == 0 || (errno != EAGAIN && errno != EINTR)) break;
        }
    });
    int closes = 0;
    pair.sock->OnSessionClosed = [&](TWSocket*, uint16_t) { ++closes; };
    {
        const TWSocket::SendBatch batch;
        for (qsizetype at = 0; at < expected.size() && pair.sock->State() == wsConnected;
             at += 64 * 1024) {
            pair.sock->SendStr(expected.mid(at, 64 * 1024));
            std::this_thread::sleep_for(std::chrono::milliseconds(1)); // the reader drains
        }
        EXPECT_EQ(pair.sock->State(), wsConnected);
    }
    QDeadlineTimer deadline(kWaitMs);
    while (pair.sock->BufferedBytes() > 0 && !deadline.hasExpired())
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    reader.join();
    EXPECT_EQ(closes, 0);
    EXPECT_EQ(received.size(), expected.size());
    EXPECT_TRUE(received == expected);
}

TEST(SendBatch, TheQueueBoundStillEndsTheSessionInsideTheSend) {
    Pair pair;
    int small = 4096;
    ::setsockopt(pair.sock->Handle(), SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    bool closedInSend = false;
    bool sending = false;
    pair.sock->OnSessionClosed = [&](TWSocket*, uint16_t) { closedInSend = sending; };
    const TWSocket::SendBatch batch;
    const QByteArray chunk(64 * 1024, 'x');
    sending = true;
    for (int i = 0; i < 40 && pair.sock->State() == wsConnected; ++i)
        pair.sock->SendStr(chunk);
    sending = false;
    EXPECT_TRUE(closedInSend);
    EXPECT_EQ(pair.sock->State(), wsClosed);
}

// SetNoDelayWhileSparse: a stream that fills a segment within a few milliseconds has its writes
// merged by Nagle's algorithm; a slower one, whose held write would wait for the peer's delayed
// acknowledgement, keeps TCP_NODELAY; so does the first write after a pause. Every byte arrives
// in order either way.
TEST(SendStr, NagleOnlyForAStreamThatFillsSegmentsQuickly) {
    struct Case {
        const char* name;
        int chunk;      // bytes a write
        int intervalUs; // between writes
        bool merged;
    };
    for (const Case& c : {Case{"fast stream", 8192, 100, true}, Case{"slow stream", 200, 200, false}}) {
        Pair pair;
        pair.sock->SetNoDelayWhileSparse();
        int mss = 0;
        socklen_t mssLen = sizeof mss;
        ::getsockopt(pair.sock->Handle(), IPPROTO_TCP, TCP_MAXSEG, &mss, &mssLen);
        const auto noDelay = [&] {
            int on = -1;
            socklen_t len = sizeof on;
            ::getsockopt(pair.sock->Handle(), IPPROTO_TCP, TCP_NODELAY, &on, &len);
            return on != 0;
        };
        QByteArray expected, got;
        char buf[65536];
        const auto send = [&](int i, int size) {
            QByteArray line = "ligne " + QByteArray::number(i) + " ";
            line += QByteArray(std::max<int>(0, size - int(line.size()) - 2), 'x') + "\r\n";
            expected += line;
            EXPECT_EQ(pair.sock->SendStr(line), line.size());
            for (ssize_t n; (n = ::recv(pair.peer, buf, sizeof buf, MSG_DONTWAIT)) > 0;)
                got.append(buf, n);
        };
        send(0, c.chunk);
        EXPECT_TRUE(noDelay()) << c.name << ": the first write";
        int merged = 0;
        const auto start = std::chrono::steady_clock::now();
        for (int i = 1; std::chrono::steady_clock::now() - start < std::chrono::milliseconds(20); ++i) {
            send(i, c.chunk);
            merged += noDelay() ? 0 : 1;
            std::this_thread::sleep_for(std::chrono::microseconds(c.intervalUs));
        }
        if (c.merged)
            EXPECT_GT(merged, 0) << c.name << " (segment " << mss << " bytes)";
        else
            EXPECT_EQ(merged, 0) << c.name << " (segment " << mss << " bytes)";
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        send(-1, 64);
        EXPECT_TRUE(noDelay()) << c.name << ": after a pause";
        got += RawReadToEnd(pair.peer, 200).data;
        QDeadlineTimer deadline(kWaitMs);
        while (got.size() < expected.size() && !deadline.hasExpired())
            got += RawReadToEnd(pair.peer, 20).data;
        EXPECT_TRUE(got == expected) << c.name << ": " << got.size() << " of " << expected.size();
    }
}
} // namespace
