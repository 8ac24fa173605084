/*
 * Builds a bar of three labels and rewrites each one's text when its Show method is called. The
 * constructor leaves the labels empty, and nothing here watches the listener, the clients or the
 * session, so the caller must call again after a change. The link's state is read afresh from the
 * session on each ShowServer call.
 */
#include "ui/statusbar.h"

#include "platform/wsocket.h"
#include "protocol/cp1252.h"

#include <QFrame>
#include <QLabel>

NodeStatusBar::NodeStatusBar(QWidget* parent) : QStatusBar(parent) {
    setSizeGripEnabled(false);
    Listener = new QLabel(this);
    Clients = new QLabel(this);
    Server = new QLabel(this);
    // A sunken line goes before each part but the first; Server alone has a stretch, so it takes
    // the spare width.
    for (QLabel* part : {Listener, Clients, Server}) {
        part->setContentsMargins(4, 0, 4, 0);
        if (part != Listener) {
            auto* line = new QFrame(this);
            line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
            addWidget(line);
        }
        addWidget(part, part == Server ? 1 : 0);
    }
    // Fixed once the parts are in, so later texts cannot change the bar's height.
    setFixedHeight(sizeHint().height());
    setAccessibleName(NodeStatusBar::tr("Barre d'état"));
    setAccessibleDescription(
        NodeStatusBar::tr("L'écoute du port 2200, le nombre de clients connectés et la "
                       "connexion au serveur"));
}

// The note is ignored while listening.
void NodeStatusBar::ShowListener(bool listening, uint16_t port, const QString& note) {
    Listener->setText(listening        ? NodeStatusBar::tr("En écoute sur le port %1").arg(port)
                      : note.isEmpty() ? NodeStatusBar::tr("Pas d'écoute")
                                       : NodeStatusBar::tr("Pas d'écoute : %1").arg(note));
}

void NodeStatusBar::ShowClients(int count) {
    Clients->setText(count == 0   ? NodeStatusBar::tr("Aucun client")
                     : count == 1 ? NodeStatusBar::tr("1 client")
                                  : NodeStatusBar::tr("%1 clients").arg(count));
}

void NodeStatusBar::ShowServer(const ClientSession& upstream, uint16_t nodePort) {
    const QString server = FromWire(upstream.LinkServer());
    switch (upstream.LinkState()) {
    case ClientSession::Link::Idle:
        Server->setText(NodeStatusBar::tr("Pas de connexion à un serveur"));
        break;
    case ClientSession::Link::Trying:
        Server->setText(NodeStatusBar::tr("Connexion à %1...").arg(server));
        break;
    case ClientSession::Link::Connected: {
        QString address = QString::fromLatin1(upstream.CliWSocket.PeerAddr());
        // With nodePort 2200, a link on port 2300 adds ":2300"; an empty address stays empty,
        // which the test below relies on.
        if (!address.isEmpty() && upstream.LinkPort() != nodePort)
            address += QStringLiteral(":%1").arg(upstream.LinkPort());
        // Compared after the port is added: a server given as its bare address is still followed
        // by address and port when the port differs.
        Server->setText(address == server || address.isEmpty()
                            ? NodeStatusBar::tr("Connecté à %1").arg(server)
                            : NodeStatusBar::tr("Connecté à %1 (%2)").arg(server, address));
        break;
    }
    case ClientSession::Link::RetryPending:
        // A clock time, not a countdown, so the text stays right without being refreshed.
        Server->setText(NodeStatusBar::tr("Nouvelle tentative vers %1 à %2")
                            .arg(server, upstream.NextRetry().toString(QStringLiteral("HH:mm:ss"))));
        break;
    }
}
