#pragma once
// What the service manager (systemd) gives the hub and hears from it, through libsystemd:
// the listening socket of socket activation, and the readiness and stopping notices of a
// Type=notify service. Started any other way, there is no socket and the notices go nowhere.

#include <QByteArrayView>
#include <string>

// The one listening socket passed in (LISTEN_FDS for this process), -1 when none was; the
// variables are cleared so that nothing started later takes them. Several sockets, or variables
// that cannot be read, are an error: *error is set and -1 returned.
int PassedListener(std::string* error);

// READY=1 with a status text (systemctl status shows it); STOPPING=1.
void NotifyReady(QByteArrayView status);
void NotifyStopping();
