/*
 * Takes over a listening socket from systemd and tells systemd when the hub is ready or stopping.
 */
#include "hub/servicemanager.h"

#include <QByteArray>
#include <cstring>
#include <systemd/sd-daemon.h>

int PassedListener(std::string* error) {
    const int n = sd_listen_fds(1);
    if (n < 0) {
        *error = std::string("cannot read the sockets passed by systemd: ") + std::strerror(-n);
        return -1;
    }
    if (n > 1) {
        *error = "systemd passed " + std::to_string(n) +
                 " sockets; the hub serves one (a single ListenStream= in jaselle-hub.socket)";
        return -1;
    }
    // -1 with *error left untouched means no socket was passed, which is no failure.
    return n == 1 ? SD_LISTEN_FDS_START : -1;
}

void NotifyReady(QByteArrayView status) {
    const QByteArray message = "READY=1\nSTATUS=" + status.toByteArray();
    // Without NOTIFY_SOCKET in the environment this does nothing.
    sd_notify(0, message.constData());
}

void NotifyStopping() { sd_notify(0, "STOPPING=1"); }
