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
    for (QLabel* part : {Listener, Clients, Server}) {
        part->setContentsMargins(4, 0, 4, 0);
        if (part != Listener) {
            auto* line = new QFrame(this);
            line->setFrameStyle(QFrame::VLine | QFrame::Sunken);
            addWidget(line);
        }
        addWidget(part, part == Server ? 1 : 0);
    }
    setFixedHeight(sizeHint().height());
    setAccessibleName(QStringLiteral("Barre d'\u00e9tat"));
    setAccessibleDescription(
        QStringLiteral("L'\u00e9coute du port 2200, le nombre de clients connect\u00e9s et la "
                       "connexion au serveur"));
}

void NodeStatusBar::ShowListener(bool listening, uint16_t port, const QString& note) {
    Listener->setText(listening        ? QStringLiteral("En \u00e9coute sur le port %1").arg(port)
                      : note.isEmpty() ? QStringLiteral("Pas d'\u00e9coute")
                                       : QStringLiteral("Pas d'\u00e9coute : %1").arg(note));
}

void NodeStatusBar::ShowClients(int count) {
    Clients->setText(count == 0   ? QStringLiteral("Aucun client")
                     : count == 1 ? QStringLiteral("1 client")
                                  : QStringLiteral("%1 clients").arg(count));
}

void NodeStatusBar::ShowServer(const ClientSession& upstream) {
    const QString server = FromWire(upstream.LinkServer());
    switch (upstream.LinkState()) {
    case ClientSession::Link::Idle:
        Server->setText(QStringLiteral("Pas de connexion \u00e0 un serveur"));
        break;
    case ClientSession::Link::Trying:
        Server->setText(QStringLiteral("Connexion \u00e0 %1...").arg(server));
        break;
    case ClientSession::Link::Connected: {
        const QString address = QString::fromLatin1(upstream.CliWSocket.PeerAddr());
        Server->setText(address == server || address.isEmpty()
                            ? QStringLiteral("Connect\u00e9 \u00e0 %1").arg(server)
                            : QStringLiteral("Connect\u00e9 \u00e0 %1 (%2)").arg(server, address));
        break;
    }
    case ClientSession::Link::RetryPending:
        Server->setText(QStringLiteral("Nouvelle tentative vers %1 \u00e0 %2")
                            .arg(server, upstream.NextRetry().toString(QStringLiteral("HH:mm:ss"))));
        break;
    }
}
