// The default beep and the window attention request, sent straight to the X server when the
// program runs on X11 and flushed at once (an idle Qt program may hold X requests back).
#include "alerts/alerts.h"

#include <QGuiApplication>
#include <QVariant>
#include <QWindow>
#include <xcb/xcb.h>

namespace {

// Asked once per application: a beep may come with every received line.
xcb_connection_t* X11Connection() {
    static const QGuiApplication* askedFor = nullptr;
    static xcb_connection_t* connection = nullptr;
    if (qGuiApp != askedFor) {
        askedFor = qGuiApp;
        auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
        connection = x11 ? x11->connection() : nullptr;
    }
    return connection;
}

xcb_atom_t Atom(xcb_connection_t* connection, const char* name) {
    const auto cookie = xcb_intern_atom(connection, 0, uint16_t(qstrlen(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
    free(reply);
    return atom;
}

// EWMH: ask the window manager to add or remove _NET_WM_STATE_DEMANDS_ATTENTION.
void SendAttentionRequest(xcb_connection_t* connection, xcb_window_t window, bool on) {
    static const xcb_atom_t wmState = Atom(connection, "_NET_WM_STATE");
    static const xcb_atom_t demandsAttention = Atom(connection, "_NET_WM_STATE_DEMANDS_ATTENTION");
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = window;
    event.type = wmState;
    event.data.data32[0] = on ? 1 : 0; // _NET_WM_STATE_ADD / _NET_WM_STATE_REMOVE
    event.data.data32[1] = demandsAttention;
    event.data.data32[3] = 1; // source: a normal application
    // Qt connects to the default screen; its root is the first one listed.
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&event));
    xcb_flush(connection);
}

// What the desktop gets by default. Owns nothing.
class DesktopAlerts : public AlertBackend {
public:
    void Beep() override {
        if (xcb_connection_t* connection = X11Connection()) {
            xcb_bell(connection, 0);
            xcb_flush(connection);
        }
    }
    void SetAttention(QWindow* window, bool on) override {
        if (!window->handle())
            return; // never shown: nothing on screen to mark
        if (xcb_connection_t* connection = X11Connection())
            SendAttentionRequest(connection, xcb_window_t(window->winId()), on);
        else if (on)
            window->alert(0);
    }
};

DesktopAlerts defaultBackend;
AlertBackend* backend = &defaultBackend;

constexpr const char* AttentionProperty = "jaselleAttention";

} // namespace

AlertBackend* SetAlertBackend(AlertBackend* replacement) {
    AlertBackend* previous = backend == &defaultBackend ? nullptr : backend;
    backend = replacement ? replacement : &defaultBackend;
    return previous;
}

void MessageBeep(unsigned) {
    backend->Beep();
}

void FlashWindow(QWindow* window, bool invert) {
    if (!window)
        return;
    const bool on = invert && !window->property(AttentionProperty).toBool();
    window->setProperty(AttentionProperty, on);
    backend->SetAttention(window, on);
}
