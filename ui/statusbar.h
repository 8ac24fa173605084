#pragma once
// The status bar ([window] status_bar): three parts, the listener on port 2200, the clients,
// the link to the server. Made the first time the preference is on, so that a window without it
// is exactly the designed one (also for a screen reader).

#include "client/clientsession.h"

#include <QStatusBar>
#include <cstdint>

class QLabel;

class NodeStatusBar : public QStatusBar {
    Q_OBJECT
public:
    explicit NodeStatusBar(QWidget* parent);

    // note: why the listener does not listen ("port 2200 occupé", "mode client"), or empty.
    void ShowListener(bool listening, uint16_t port, const QString& note);
    void ShowClients(int count);
    // nodePort: the port a bare server name means; the link's port is shown when it differs.
    void ShowServer(const ClientSession& upstream, uint16_t nodePort);

    QLabel* Listener;
    QLabel* Clients;
    QLabel* Server;
};
