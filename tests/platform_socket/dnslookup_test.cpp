// DnsLookup: dotted addresses inside the call, host names from the loop, replacement, cancel.
#include "tests/platform_socket/socket_fixture.h"

#include <gtest/gtest.h>

using namespace sockettest;

namespace {

// Keeps each event's code and the result as it stood at that moment, index by index, since a later
// lookup changes DnsResult. The handler holds this object's address, so it must stay where it was
// made.
struct Lookups {
    explicit Lookups(TWSocket& s) {
        s.OnDnsLookupDone = [this](TWSocket* sock, uint16_t e) {
            codes.push_back(e);
            results.push_back(sock->DnsResult());
        };
    }
    std::vector<int> codes;
    std::vector<QByteArray> results;
};

TEST(DnsLookup, DottedAddressCompletesInsideTheCall) {
    TWSocket s;
    Lookups done(s);
    s.DnsLookup("127.0.0.1");
    // Checked before the loop has run at all, so the event must have come from within DnsLookup.
    EXPECT_EQ(done.codes, std::vector<int>{0});
    EXPECT_EQ(s.DnsResult(), "127.0.0.1");
    EXPECT_EQ(s.State(), wsClosed);
    // A second event posted to the loop as well would arrive during this wait.
    QTest::qWait(20);
    EXPECT_EQ(done.codes.size(), 1u);
}

TEST(DnsLookup, HandlerErrorOfADottedLookupLeavesTheCall) {
    TWSocket s;
    s.OnDnsLookupDone = [](TWSocket*, uint16_t) { throw std::runtime_error("from the handler"); };
    // The handler runs on the caller's stack, so its exception passes straight through DnsLookup;
    // the result was stored before the handler ran and survives it.
    EXPECT_THROW(s.DnsLookup("10.1.2.3"), std::runtime_error);
    EXPECT_EQ(s.DnsResult(), "10.1.2.3");
}

TEST(DnsLookup, LocalhostResolvesToTheIPv4LoopbackFromTheLoop) {
    TWSocket s;
    Lookups done(s);
    s.DnsLookup("localhost");
    // Even a name the system knows locally is reported only once the loop runs.
    EXPECT_TRUE(done.codes.empty());
    EXPECT_EQ(s.State(), wsClosed);
    ASSERT_TRUE(QTest::qWaitFor([&] { return !done.codes.empty(); }, kWaitMs));
    EXPECT_EQ(done.codes, std::vector<int>{0});
    EXPECT_EQ(done.results, std::vector<QByteArray>{"127.0.0.1"});
}

TEST(DnsLookup, UnknownHostGivesNonzero) {
    TWSocket s;
    Lookups done(s);
    // The top-level domain "invalid" is reserved and never resolves; the long wait below leaves
    // time for a resolver that has to give up on silent servers.
    s.DnsLookup("nonexistent.invalid");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !done.codes.empty(); }, 30000));
    // 11001 (host not found), or 11002 (try again) where no name server can be reached
    ASSERT_EQ(done.codes.size(), 1u);
    EXPECT_TRUE(done.codes[0] == 11001 || done.codes[0] == 11002) << done.codes[0];
    EXPECT_EQ(s.DnsResult(), "");
}

TEST(DnsLookup, EmptyNameRaises) {
    TWSocket s;
    Lookups done(s);
    try {
        s.DnsLookup("");
        FAIL() << "empty name";
    } catch (const ESocketException& e) {
        EXPECT_STREQ(e.what(), "DNS lookup: invalid host name.");
    }
    // The error was raised in the call, so no event may follow it from the loop.
    QTest::qWait(20);
    EXPECT_TRUE(done.codes.empty());
}

// A second socket's lookup of the same name tells when the replaced one would have come.
void WaitForLookupOfLocalhost() {
    TWSocket probe;
    Lookups done(probe);
    probe.DnsLookup("localhost");
    EXPECT_TRUE(QTest::qWaitFor([&] { return !done.codes.empty(); }, kWaitMs));
    // Leaves a little time for a result that arrives just after the probe's.
    QTest::qWait(50);
}

TEST(DnsLookup, NewLookupReplacesAPendingOne) {
    TWSocket s;
    Lookups done(s);
    s.DnsLookup("nonexistent.invalid");
    s.DnsLookup("localhost");
    ASSERT_TRUE(QTest::qWaitFor([&] { return !done.codes.empty(); }, kWaitMs));
    s.DnsLookup("localhost");
    s.DnsLookup("192.168.7.9");
    WaitForLookupOfLocalhost();
    QTest::qWait(200);
    EXPECT_EQ(done.codes, (std::vector<int>{0, 0}));
    EXPECT_EQ(done.results, (std::vector<QByteArray>{"127.0.0.1", "192.168.7.9"}));
}

TEST(DnsLookup, CancelCloseAndDestructionStopThePendingResult) {
    TWSocket cancelled, closed;
    Lookups a(cancelled), b(closed);
    cancelled.DnsLookup("localhost");
    cancelled.CancelDnsLookup();
    closed.DnsLookup("localhost");
    closed.Close();
    EXPECT_EQ(closed.State(), wsClosed);
    // Made on the heap so that it can be destroyed while its lookup is pending; a late result
    // would then call into a dead socket.
    auto* destroyed = new TWSocket();
    bool reached = false;
    destroyed->OnDnsLookupDone = [&](TWSocket*, uint16_t) { reached = true; };
    destroyed->DnsLookup("localhost");
    delete destroyed;
    WaitForLookupOfLocalhost();
    EXPECT_TRUE(a.codes.empty());
    EXPECT_TRUE(b.codes.empty());
    EXPECT_FALSE(reached);
}

} // namespace
