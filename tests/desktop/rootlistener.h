#pragma once
// An X client of its own that listens on the root window for the _NET_WM_STATE requests a window
// manager would get. Owns its X connection; points to nothing in the program under test.
#include <QElapsedTimer>
#include <cstdint>
#include <vector>
#include <xcb/xcb.h>

class RootListener {
public:
    struct Request {
        uint32_t Window;
        bool Add; // _NET_WM_STATE_ADD, else _NET_WM_STATE_REMOVE
        qint64 AtMs; // since Restart()
    };

    RootListener();
    ~RootListener();
    RootListener(const RootListener&) = delete;
    RootListener& operator=(const RootListener&) = delete;

    bool Connected() const;
    // Takes every request for _NET_WM_STATE_DEMANDS_ATTENTION already on the connection.
    void Drain();
    // Waits on the connection only (the program's event loop is not run) until a request arrives.
    bool WaitForRequest(int timeoutMs);
    // A round trip: true while the display answers.
    bool Alive();
    void Restart();

    std::vector<Request> Requests;

private:
    xcb_atom_t Atom(const char* name);
    void Take(xcb_generic_event_t* event);

    xcb_connection_t* connection_ = nullptr;
    xcb_atom_t wmState_ = XCB_ATOM_NONE;
    xcb_atom_t demandsAttention_ = XCB_ATOM_NONE;
    QElapsedTimer clock_;
};
