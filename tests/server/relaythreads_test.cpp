// A relay whose clients live on worker threads (RelayThreads), against real loopback peers: one
// order for every receiver with several senders at once, each line once and never back, the
// limits and counts on the front's thread, the least loaded worker first, the queue bound's drop
// reported with its code, and the end with "Termine" waited for on every worker.
#include "platform/wsockerr.h"
#include "platform/wsocket.h"
#include "server/relay.h"
#include "server/relaythreads.h"
#include "tests/support/rawpeer.h"

#include <QByteArrayList>
#include <QSet>
#include <gtest/gtest.h>
#include <algorithm>
#include <memory>
#include <numeric>
#include <sys/socket.h>
#include <vector>

namespace {

// Records, on the front's thread, the lines in the order the front reports them, and the ends.
class Recorder : public RelayObserver {
public:
    bool LineReceived(RelayClient& from, const ChatLineView& line) override {
        Q_UNUSED(from);
        Lines.push_back(line.SenderField.toByteArray() + line.MessageText.toByteArray());
        return true;
    }
    void ClientLeft(RelayClient&, uint16_t error) override { Left.push_back(error); }
    void ConnectionsRefused(const RelayRefusal& refusal) override { Refused.push_back(refusal.What); }
    QByteArrayList Lines;
    std::vector<uint16_t> Left;
    std::vector<RelayRefusal::Cause> Refused;
};

class RelayThreadsTest : public ::testing::Test {
protected:
    void Start(int threads, RelayLimits limits = {}, int frontClients = 0) {
        relay = std::make_unique<Relay>(recorder, limits);
        workers = std::make_unique<RelayThreads>(*relay, threads, RelayLimits{}, frontClients);
        relay->Listen("127.0.0.1", 0);
    }
    void TearDown() override {
        peers.clear();
        if (relay && !finished)
            PumpUntil([&] { return relay->Count() == 0; }, 2000);
        workers.reset();
        relay.reset();
    }
    RawPeer& AddPeer() {
        const int before = relay->Count();
        peers.push_back(std::make_unique<RawPeer>());
        EXPECT_TRUE(peers.back()->Connect(relay->SrvWSocket.BoundPort()));
        EXPECT_TRUE(PumpUntil([&] { return relay->Count() > before; }));
        return *peers.back();
    }
    // Every peer has been taken over by its worker: a line reaches all the others.
    void Sync() {
        const QByteArray mark = "00000000S> sync\n";
        peers[0]->Send(mark);
        for (size_t i = 1; i < peers.size(); ++i)
            ASSERT_TRUE(peers[i]->WaitForBytes(peers[i]->Received.size() + mark.size()));
        for (auto& p : peers)
            p->Received.clear();
        recorder.Lines.clear();
    }

    Recorder recorder;
    bool finished = false; // the clients were finished: they leave without a report
    std::unique_ptr<Relay> relay;
    std::unique_ptr<RelayThreads> workers;
    std::vector<std::unique_ptr<RawPeer>> peers;
};

QByteArray Line(int sender, int n) {
    return "000000ffP" + QByteArray::number(sender) + "> ligne " + QByteArray::number(n) + "\r\n";
}

// The parameter: the clients the front keeps before the workers take the next ones.
class RelayThreadsOrderTest : public RelayThreadsTest, public ::testing::WithParamInterface<int> {};

// Three senders write at once, in bursts, to peers spread over three workers (and, with a
// front that keeps its first clients, over the front's own thread too, senders and a receiver
// among them): each receiver gets every other sender's lines byte for byte, once, none of its
// own, and all in the one order in which the front reported them.
TEST_P(RelayThreadsOrderTest, EveryReceiverGetsTheFrontsOneOrder) {
    Start(3, {}, GetParam());
    for (int i = 0; i < 7; ++i)
        AddPeer();
    const std::vector<int> loads = workers->Loads();
    EXPECT_EQ(std::accumulate(loads.begin(), loads.end(), 0), 7 - GetParam()) << "the rest on the workers";
    Sync();
    constexpr int kLines = 300, kSenders = 3;
    for (int n = 0; n < kLines; n += 30)
        for (int s = 0; s < kSenders; ++s) {
            QByteArray burst;
            for (int k = n; k < n + 30; ++k)
                burst += Line(s, k);
            peers[size_t(s)]->Send(burst);
        }
    qsizetype perSender = 0;
    for (int n = 0; n < kLines; ++n)
        perSender += Line(0, n).size();
    for (size_t i = 0; i < peers.size(); ++i) {
        const qsizetype expected = i < kSenders ? perSender * (kSenders - 1) : perSender * kSenders;
        ASSERT_TRUE(peers[i]->WaitForBytes(expected, 10000)) << i << ": " << peers[i]->Received.size();
    }
    ASSERT_TRUE(PumpUntil([&] { return recorder.Lines.size() == kLines * kSenders; }));
    // Each line once, none of its own.
    for (size_t i = 0; i < peers.size(); ++i) {
        const QByteArrayList got = peers[i]->Received.split('\n');
        QSet<QByteArray> seen;
        for (const QByteArray& g : got) {
            if (g.isEmpty())
                continue;
            EXPECT_FALSE(seen.contains(g)) << "twice: " << g.constData();
            seen.insert(g);
            if (i < kSenders) {
                EXPECT_FALSE(g.startsWith("000000ffP" + QByteArray::number(int(i)) + ">")) << "its own";
            }
        }
    }
    // One order: any two receivers see the lines they both get in the same order.
    const auto order = [](const QByteArray& bytes, int without) {
        QByteArrayList out;
        for (const QByteArray& l : bytes.split('\n'))
            if (!l.isEmpty() && !l.startsWith("000000ffP" + QByteArray::number(without) + ">"))
                out.push_back(l);
        return out;
    };
    const QByteArray& reference = peers[kSenders]->Received; // receives every sender
    for (int s = 0; s < kSenders; ++s)
        EXPECT_EQ(order(peers[size_t(s)]->Received, s), order(reference, s)) << "receiver " << s;
    for (size_t i = kSenders + 1; i < peers.size(); ++i)
        EXPECT_EQ(peers[i]->Received, reference) << "receiver " << i;
    // And the front's reports came in that same order.
    QByteArrayList wire;
    for (const QByteArray& l : order(reference, -1))
        wire.push_back(l.mid(8)); // after the colour
    EXPECT_EQ(recorder.Lines, wire);
}

INSTANTIATE_TEST_SUITE_P(WhereTheClientsLive, RelayThreadsOrderTest, ::testing::Values(0, 2, 4));

// The front counts and limits every client whatever thread holds it; the next client goes to
// the least loaded worker; a client leaving on its worker leaves the front's count.
TEST_F(RelayThreadsTest, LimitsAndCountsHoldOnTheFront) {
    RelayLimits limits;
    limits.MaxClients = 5;
    limits.MaxPerAddress = 4;
    limits.KeepListening = true;
    Start(2, limits);
    for (int i = 0; i < 4; ++i)
        AddPeer();
    EXPECT_EQ(workers->Loads(), (std::vector<int>{2, 2}));
    EXPECT_EQ(relay->CountFrom("127.0.0.1"), 4);
    RawPeer refused;
    ASSERT_TRUE(refused.Connect(relay->SrvWSocket.BoundPort()));
    EXPECT_TRUE(refused.WaitForClose()) << "past the per-address limit";
    EXPECT_EQ(recorder.Refused, std::vector<RelayRefusal::Cause>{RelayRefusal::Cause::AddressLimit});
    peers[0]->Close(); // one on each worker: they were given out in turn
    peers[1]->Close();
    ASSERT_TRUE(PumpUntil([&] { return relay->Count() == 2; }));
    EXPECT_EQ(relay->CountFrom("127.0.0.1"), 2);
    EXPECT_EQ(recorder.Left, (std::vector<uint16_t>{0, 0}));
    EXPECT_EQ(workers->Loads(), (std::vector<int>{1, 1})) << "one left each worker";
    peers.erase(peers.begin(), peers.begin() + 2);
    AddPeer();
    AddPeer();
    EXPECT_EQ(workers->Loads(), (std::vector<int>{2, 2}));
    Sync();
}

// A client that does not read is dropped on its worker by its queue bound; the front hears of
// it with the code, and the others keep every line.
TEST_F(RelayThreadsTest, TheQueueBoundDropsANeverReaderAndTheFrontHearsWhy) {
    Start(2);
    RawPeer& sender = AddPeer();
    RawPeer& reader = AddPeer();
    RawPeer& stuck = AddPeer();
    int small = 4096;
    ::setsockopt(stuck.Fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    Sync();
    const QByteArray line = "000000ffP0> " + QByteArray(900, 'x') + "\r\n";
    QByteArray block;
    for (int i = 0; i < 100; ++i)
        block += line;
    qsizetype sent = 0;
    for (int i = 0; i < 40; ++i) { // 3.6 MB, past the bound and the kernel's buffers
        sender.Send(block);
        sent += block.size();
        ASSERT_TRUE(reader.WaitForBytes(sent, 10000));
    }
    ASSERT_TRUE(PumpUntil([&] { return relay->Count() == 2; }, 5000));
    EXPECT_EQ(recorder.Left, std::vector<uint16_t>{wsockerr::WSAENOBUFS});
    EXPECT_EQ(reader.Received.size(), sent);
}

// The end: "Termine" after what each client has, then each worker waits for its clients to take
// it; the counts of every worker come back together.
TEST_F(RelayThreadsTest, TermineAndTheFinishAreWaitedForOnEveryWorker) {
    Start(3);
    for (int i = 0; i < 6; ++i)
        AddPeer();
    Sync();
    peers[0]->Send(Line(0, 1));
    for (size_t i = 1; i < peers.size(); ++i)
        ASSERT_TRUE(peers[i]->WaitForBytes(Line(0, 1).size()));
    relay->StopListening();
    relay->SendTermineToClients();
    relay->ForEachClient([](RelayClient& c) {
        c.Finish(std::chrono::seconds(2));
        EXPECT_FALSE(c.IsOpen());
    });
    finished = true;
    const TWSocket::FinishCount count = workers->WaitForFinished();
    EXPECT_EQ(count.Sent, 6);
    EXPECT_EQ(count.Cut + count.Failed, 0);
    for (size_t i = 0; i < peers.size(); ++i) {
        ASSERT_TRUE(peers[i]->WaitForClose()) << i;
        EXPECT_EQ(peers[i]->Received, (i == 0 ? QByteArray() : Line(0, 1)) + "Termine\n") << i;
    }
}

} // namespace
