/*
 * Opens a separate X connection, selects events on the root window and turns matching client
 * messages into timed entries in Requests. Draining and waiting pass events through the same
 * filter, which also frees them. A restart begins a new measurement, with an empty list and times
 * counted from zero.
 */
#include "tests/desktop/rootlistener.h"

#include <QDeadlineTimer>
#include <cstdlib>
#include <cstring>
#include <poll.h>

RootListener::RootListener() {
    connection_ = xcb_connect(nullptr, nullptr);
    if (xcb_connection_has_error(connection_))
        return;
    wmState_ = Atom("_NET_WM_STATE");
    demandsAttention_ = Atom("_NET_WM_STATE_DEMANDS_ATTENTION");
    // SubstructureNotify alone: the requests reach us as they would reach a window manager, while
    // the program's windows still map by themselves (no redirect held).
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data->root;
    const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
    xcb_change_window_attributes(connection_, root, XCB_CW_EVENT_MASK, &mask);
    // The round trip makes sure the server has handled the event mask before the constructor
    // returns; requests sent earlier than that would be missed.
    Alive();
    clock_.start();
}

RootListener::~RootListener() {
    // xcb_connect returns an object even on failure, and that too must be released.
    if (connection_)
        xcb_disconnect(connection_);
}

bool RootListener::Connected() const {
    return connection_ && !xcb_connection_has_error(connection_);
}

xcb_atom_t RootListener::Atom(const char* name) {
    const auto cookie = xcb_intern_atom(connection_, 0, uint16_t(std::strlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection_, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    std::free(reply);
    return atom;
}

void RootListener::Take(xcb_generic_event_t* event) {
    // The top bit marks events sent by another client, as these requests are, so it is masked off
    // before comparing.
    if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
        const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
        if (message->type == wmState_ && message->format == 32 &&
            message->data.data32[1] == demandsAttention_)
            Requests.push_back({message->window, message->data.data32[0] == 1, clock_.elapsed()});
    }
    std::free(event);
}

void RootListener::Drain() {
    if (!Connected())
        return;
    while (xcb_generic_event_t* event = xcb_poll_for_event(connection_))
        Take(event);
}

bool RootListener::WaitForRequest(int timeoutMs) {
    const size_t before = Requests.size();
    QDeadlineTimer deadline(timeoutMs);
    // Other events can wake the poll without adding a request, so the loop goes on with the time
    // left, at least 1 ms.
    while (Connected() && Requests.size() == before && !deadline.hasExpired()) {
        pollfd fd{xcb_get_file_descriptor(connection_), POLLIN, 0};
        ::poll(&fd, 1, int(std::max<qint64>(1, deadline.remainingTime())));
        Drain();
    }
    return Requests.size() > before;
}

bool RootListener::Alive() {
    if (!Connected())
        return false;
    xcb_get_input_focus_reply_t* reply =
        xcb_get_input_focus_reply(connection_, xcb_get_input_focus(connection_), nullptr);
    const bool answered = reply != nullptr;
    std::free(reply);
    return answered;
}

void RootListener::Restart() {
    // Requests still queued from before are taken first, so that the clear discards them and they
    // cannot count in the new run.
    Drain();
    Requests.clear();
    clock_.restart();
}
