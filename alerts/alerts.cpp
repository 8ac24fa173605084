// The default beep and the window attention request. The beep is the sound theme's bell played
// through libcanberra on the desktop's sound server, where the user hears it on X11 and Wayland
// alike; on X11, when no sound can be played, the X server's bell stands in (the desktop plays
// its own bell sound for it). The attention request goes straight to the X server on X11,
// flushed at once (an idle Qt program may hold X requests back), and through QWindow::alert
// elsewhere. What the platform in use cannot do is said once on standard error.
#include "alerts/alerts.h"

#include <QGuiApplication>
#include <QLibraryInfo>
#include <QVariant>
#include <QVersionNumber>
#include <QWindow>
#include <alsa/asoundlib.h>
#include <canberra.h>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <xcb/xcb.h>

namespace {

void SayOnce(bool& said, const QString& what) {
    if (said)
        return;
    said = true;
    std::fprintf(stderr, "jaselle: %s\n", what.toLocal8Bit().constData());
}

// ALSA's error handler: with no card, one try yields "cannot find card", "Unknown PCM" and the
// evaluation errors between them; once that has been said, nothing more from ALSA is news.
bool soundDeviceMissing = false;
void SayAlsaError(const char*, int, const char*, int, const char* format, ...) {
    if (soundDeviceMissing)
        return;
    char text[512];
    va_list args;
    va_start(args, format);
    std::vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (std::strstr(text, "cannot find card") != nullptr || std::strstr(text, "Unknown PCM") != nullptr) {
        soundDeviceMissing = true;
        std::fprintf(stderr, "jaselle: no sound device was found (ALSA: %s)\n", text);
        return;
    }
    std::fprintf(stderr, "jaselle: ALSA: %s\n", text);
}

// Headless platforms have nobody to hear or see an alert.
bool Headless() {
    const QString platform = QGuiApplication::platformName();
    return platform == QLatin1String("offscreen") || platform == QLatin1String("minimal");
}

// The sound theme's bell, through the desktop's sound server (or ALSA). One context for the
// program; a bell still ringing is not started again, as a WAV file still playing plays on.
// When no sound can be played (no sound server, no device) it is said once and not tried again
// in this run: every try would repeat the sound library's own complaints.
class ThemeBell {
public:
    ~ThemeBell() {
        if (context_)
            ca_context_destroy(context_);
    }
    // True when the bell rings (or still rings); false when no sound can be played, in which
    // case the X bell stands in where there is one (xBell).
    bool Ring(bool xBell) {
        if (broken_ || (!context_ && !Create(xBell)))
            return false;
        int playing = 0;
        if (ca_context_playing(context_, kBellId, &playing) == CA_SUCCESS && playing)
            return true;
        const int result = ca_context_play(context_, kBellId, CA_PROP_EVENT_ID, "bell",
                                           CA_PROP_EVENT_DESCRIPTION, "Message re\xc3\xa7u",
                                           nullptr);
        if (result == CA_SUCCESS)
            return true;
        GiveUp(result, xBell);
        return false;
    }

private:
    static constexpr uint32_t kBellId = 1;
    bool Create(bool xBell) {
        const int result = ca_context_create(&context_);
        if (result != CA_SUCCESS) {
            context_ = nullptr;
            GiveUp(result, xBell);
            return false;
        }
        ca_context_change_props(context_, CA_PROP_APPLICATION_NAME, "Jaselle",
                                CA_PROP_APPLICATION_ID, "jaselle", CA_PROP_APPLICATION_ICON_NAME,
                                "jaselle", nullptr);
        return true;
    }
    void GiveUp(int error, bool xBell) {
        broken_ = true;
        SayOnce(said_, QStringLiteral("the alert sound cannot be played (libcanberra: %1); %2")
                           .arg(QString::fromUtf8(ca_strerror(error)),
                                xBell ? QStringLiteral("the default beep is the X bell in this run")
                                      : QStringLiteral("the default beep stays silent in this run")));
    }
    ca_context* context_ = nullptr;
    bool broken_ = false;
    bool said_ = false;
};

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

// Qt 6.4's Wayland plugin leaves QWindow::alert without effect; later ones ask the compositor
// through xdg-activation.
bool AlertReachesWayland() {
    return QLibraryInfo::version() >= QVersionNumber(6, 5);
}

// What the desktop gets by default. Owns the sound theme's context once a bell has rung.
class DesktopAlerts : public AlertBackend {
public:
    void Beep() override {
        xcb_connection_t* connection = X11Connection();
        if (!connection && (!qGuiApp || Headless()))
            return;
        if (bell_.Ring(connection != nullptr) || !connection)
            return;
        xcb_bell(connection, 0);
        xcb_flush(connection);
    }
    void SetAttention(QWindow* window, bool on) override {
        if (!window->handle())
            return; // never shown: nothing on screen to mark
        if (xcb_connection_t* connection = X11Connection()) {
            SendAttentionRequest(connection, xcb_window_t(window->winId()), on);
            return;
        }
        if (!on)
            return; // the toolkit clears the request itself when the window becomes active
        if (QGuiApplication::platformName().startsWith(QLatin1String("wayland")) &&
            !AlertReachesWayland())
            SayOnce(attentionSaid_,
                    QStringLiteral("the window cannot ask for attention under Wayland with "
                                   "Qt %1: the visual alert shows nothing")
                        .arg(QLatin1String(qVersion())));
        window->alert(0);
    }

private:
    ThemeBell bell_;
    bool attentionSaid_ = false;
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

void QuietSoundLibrary() { snd_lib_error_set_handler(SayAlsaError); }
