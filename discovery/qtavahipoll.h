#pragma once
// Avahi's abstract event loop (AvahiPoll) over Qt's: a watch is one QSocketNotifier per
// direction, a timeout a single-shot QTimer, all on the thread that uses them. Avahi may free a
// watch or a timeout from inside its own callback, so nothing of it is touched after the
// callback returns and its Qt objects go with deleteLater.

struct AvahiPoll;

// What avahi_client_new takes; one table for the whole program.
const AvahiPoll* QtAvahiPoll();
