// Avahi's poll interface on Qt's loop: a watch reports a readable descriptor and can be turned
// off, a timeout fires at its time of day, can be moved and disabled, and both may be freed
// from inside their own callback (the way Avahi frees them), which ASan checks.
#include "discovery/qtavahipoll.h"
#include "tests/support/rawpeer.h" // PumpUntil

#include <avahi-common/watch.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

timeval In(int ms) {
    timeval tv{};
    gettimeofday(&tv, nullptr);
    const long usec = tv.tv_usec + ms * 1000L;
    tv.tv_sec += usec / 1000000;
    tv.tv_usec = usec % 1000000;
    return tv;
}

struct Pipe {
    Pipe() { EXPECT_EQ(::pipe(fd), 0); }
    ~Pipe() {
        ::close(fd[0]);
        ::close(fd[1]);
    }
    int fd[2] = {-1, -1};
};

TEST(QtAvahiPoll, AWatchReportsReadingAndStopsWhenTurnedOffOrFreed) {
    const AvahiPoll* api = QtAvahiPoll();
    Pipe p;
    struct State {
        const AvahiPoll* Api;
        int Calls = 0;
        AvahiWatchEvent Last = AvahiWatchEvent(0);
        bool FreeInside = false;
    } state{api};
    AvahiWatch* w = api->watch_new(
        api, p.fd[0], AVAHI_WATCH_IN,
        [](AvahiWatch* watch, int fd, AvahiWatchEvent event, void* data) {
            auto* s = static_cast<State*>(data);
            char byte;
            EXPECT_EQ(::read(fd, &byte, 1), 1);
            ++s->Calls;
            s->Last = s->Api->watch_get_events(watch);
            EXPECT_EQ(event, AVAHI_WATCH_IN);
            if (s->FreeInside)
                s->Api->watch_free(watch);
        },
        &state);
    ASSERT_EQ(::write(p.fd[1], "a", 1), 1);
    ASSERT_TRUE(PumpUntil([&] { return state.Calls == 1; }, 2000));
    EXPECT_EQ(state.Last, AVAHI_WATCH_IN);

    api->watch_update(w, AvahiWatchEvent(0)); // nothing wanted: no call
    ASSERT_EQ(::write(p.fd[1], "b", 1), 1);
    EXPECT_FALSE(PumpUntil([&] { return state.Calls == 2; }, 200));
    state.FreeInside = true;
    api->watch_update(w, AVAHI_WATCH_IN); // the byte waiting is reported, and w freed inside
    ASSERT_TRUE(PumpUntil([&] { return state.Calls == 2; }, 2000));
    ASSERT_EQ(::write(p.fd[1], "c", 1), 1);
    EXPECT_FALSE(PumpUntil([&] { return state.Calls == 3; }, 200)) << "a freed watch is silent";
}

TEST(QtAvahiPoll, ATimeoutFiresAtItsTimeAndCanBeMovedDisabledOrFreedInside) {
    const AvahiPoll* api = QtAvahiPoll();
    struct State {
        const AvahiPoll* Api;
        int Calls = 0;
        bool FreeInside = false;
    } state{api};
    const auto fired = [](AvahiTimeout* t, void* data) {
        auto* s = static_cast<State*>(data);
        ++s->Calls;
        if (s->FreeInside)
            s->Api->timeout_free(t);
    };
    QElapsedTimer clock;
    clock.start();
    const timeval at = In(150);
    AvahiTimeout* t = api->timeout_new(api, &at, fired, &state);
    ASSERT_TRUE(PumpUntil([&] { return state.Calls == 1; }, 2000));
    EXPECT_GE(clock.elapsed(), 140);

    api->timeout_update(t, nullptr); // disabled: nothing comes
    EXPECT_FALSE(PumpUntil([&] { return state.Calls == 2; }, 200));
    const timeval past = In(-1000); // a time already gone fires on the next turn
    state.FreeInside = true;
    api->timeout_update(t, &past);
    ASSERT_TRUE(PumpUntil([&] { return state.Calls == 2; }, 1000));
    EXPECT_FALSE(PumpUntil([&] { return state.Calls == 3; }, 200));

    // Moved later before it fires: it fires once, at the later time.
    state.FreeInside = false;
    const timeval soon = In(50);
    AvahiTimeout* u = api->timeout_new(api, &soon, fired, &state);
    const timeval later = In(300);
    api->timeout_update(u, &later);
    clock.restart();
    ASSERT_TRUE(PumpUntil([&] { return state.Calls == 3; }, 2000));
    EXPECT_GE(clock.elapsed(), 250);
    api->timeout_free(u);
    QCoreApplication::processEvents(); // the deferred deletes
}

} // namespace
