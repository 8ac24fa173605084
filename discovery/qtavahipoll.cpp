/*
 * Lets the Avahi library wait on sockets and times through Qt's event loop. Avahi calls the
 * functions of the table to create, change and free its watches and timeouts; Qt's signals then
 * lead back to the callbacks given at creation. The state is held in each watch or timeout, which
 * lives on the heap until Avahi frees it, so the table itself needs no data.
 */
#include "discovery/qtavahipoll.h"

#include <avahi-common/timeval.h>
#include <avahi-common/watch.h>

#include <QSocketNotifier>
#include <QTimer>
#include <sys/time.h>

// Avahi declares these structs and leaves them to the event loop that implements the poll.
struct AvahiWatch {
    int Fd;
    AvahiWatchEvent Wanted;
    // The direction that fired last, which WatchGetEvents gives back; it is not cleared after the
    // callback.
    AvahiWatchEvent Happened = static_cast<AvahiWatchEvent>(0);
    AvahiWatchCallback Callback;
    void* Userdata;
    QSocketNotifier* Read = nullptr;
    QSocketNotifier* Write = nullptr;
};

struct AvahiTimeout {
    QTimer* Timer;
    AvahiTimeoutCallback Callback;
    void* Userdata;
};

namespace {
struct Table {
    static void Fire(AvahiWatch* w, AvahiWatchEvent event) {
        w->Happened = event;
        // The callback may free w: it is the last thing done here.
        w->Callback(w, w->Fd, event, w->Userdata);
    }

    static void Enable(AvahiWatch* w) {
        // Qt has no notifier for a hang-up or an error, so both are waited for through the read
        // one and reach the callback as AVAHI_WATCH_IN. Wanting only AVAHI_WATCH_OUT leaves the
        // read notifier off.
        w->Read->setEnabled((w->Wanted & (AVAHI_WATCH_IN | AVAHI_WATCH_HUP | AVAHI_WATCH_ERR)) != 0);
        w->Write->setEnabled((w->Wanted & AVAHI_WATCH_OUT) != 0);
    }

    static AvahiWatch* WatchNew(const AvahiPoll*, int fd, AvahiWatchEvent event,
                                AvahiWatchCallback callback, void* userdata) {
        auto* w = new AvahiWatch{fd, event, static_cast<AvahiWatchEvent>(0), callback, userdata};
        w->Read = new QSocketNotifier(fd, QSocketNotifier::Read);
        w->Write = new QSocketNotifier(fd, QSocketNotifier::Write);
        QObject::connect(w->Read, &QSocketNotifier::activated, w->Read,
                         [w] { Fire(w, AVAHI_WATCH_IN); });
        QObject::connect(w->Write, &QSocketNotifier::activated, w->Write,
                         [w] { Fire(w, AVAHI_WATCH_OUT); });
        // A QSocketNotifier starts enabled: without this, a direction Avahi did not ask for would
        // fire too.
        Enable(w);
        return w;
    }

    static void WatchUpdate(AvahiWatch* w, AvahiWatchEvent event) {
        w->Wanted = event;
        Enable(w);
    }

    static AvahiWatchEvent WatchGetEvents(AvahiWatch* w) { return w->Happened; }

    // The lambdas hold w as a bare pointer, so both notifiers are silenced and disconnected before
    // w is deleted.
    static void WatchFree(AvahiWatch* w) {
        for (QSocketNotifier* n : {w->Read, w->Write}) {
            n->setEnabled(false);
            QObject::disconnect(n, nullptr, nullptr, nullptr);
            n->deleteLater(); // it may be the one whose signal is being delivered
        }
        delete w;
    }

    static void Arm(AvahiTimeout* t, const struct timeval* tv) {
        // No time means the timeout stays in place but disarmed, until an update gives it one.
        if (tv == nullptr) {
            t->Timer->stop();
            return;
        }
        // tv is a time of day; a time already past fires on the next turn of the loop.
        const AvahiUsec wait = -avahi_age(tv);
        // avahi_age is now minus tv in microseconds, so its negative is the time left. It is
        // rounded up to milliseconds: 1500 gives (1500 + 999) / 1000 = 2, where 1 would ask for a
        // wake-up before the time has come.
        t->Timer->start(wait <= 0 ? 0 : static_cast<int>((wait + 999) / 1000));
    }

    static AvahiTimeout* TimeoutNew(const AvahiPoll*, const struct timeval* tv,
                                    AvahiTimeoutCallback callback, void* userdata) {
        auto* t = new AvahiTimeout{new QTimer, callback, userdata};
        t->Timer->setSingleShot(true);
        QObject::connect(t->Timer, &QTimer::timeout, t->Timer,
                         [t] { t->Callback(t, t->Userdata); }); // may free t
        Arm(t, tv);
        return t;
    }

    // Starting a QTimer that runs restarts it with the new wait, and one that has already fired is
    // armed again.
    static void TimeoutUpdate(AvahiTimeout* t, const struct timeval* tv) { Arm(t, tv); }

    static void TimeoutFree(AvahiTimeout* t) {
        t->Timer->stop();
        QObject::disconnect(t->Timer, nullptr, nullptr, nullptr);
        t->Timer->deleteLater();
        delete t;
    }
};

} // namespace

const AvahiPoll* QtAvahiPoll() {
    // The entries are matched by position and must keep the order of AvahiPoll's fields. The
    // first, its userdata, is null because the functions ignore the poll they are given.
    static const AvahiPoll api = {
        nullptr,
        &Table::WatchNew,
        &Table::WatchUpdate,
        &Table::WatchGetEvents,
        &Table::WatchFree,
        &Table::TimeoutNew,
        &Table::TimeoutUpdate,
        &Table::TimeoutFree,
    };
    return &api;
}
