// The main form's part in discovery: the list window, a node joined from it, and this node's
// own announcement ([network] announce). The completer and the list are ui/networknodes.
#include "ui/jaselle1.h"

#include "discovery/announcer.h"
#include "discovery/browser.h"
#include "platform/wsocket.h"
#include "ui/exceptiondisplay.h"
#include "ui/networknodes.h"

#include <QPushButton>
#include <QLineEdit>
#include <QSysInfo>
#include <cstdio>

void TCausinoForm::CreateDiscovery() {
    Browser = new ServiceBrowser(kJaselleServiceType, this);
    ServerCompleter = new NodeCompleter(*Browser, ServerEdit);
}

// The window closes: no more browsing, and this node's announcement is withdrawn (the daemon
// says goodbye for it).
void TCausinoForm::StopDiscovery() {
    Browser->Stop();
    Browser->SetOwnAnnouncer(nullptr);
    delete announcer_;
    announcer_ = nullptr;
}

void TCausinoForm::mnuNoeudsClick() {
    if (frmNoeuds == nullptr) {
        frmNoeuds = new NetworkNodesWindow(*Browser, this);
        connect(frmNoeuds, &NetworkNodesWindow::NodeChosen, this, [this](const QString& text) {
            RunShowingErrors([&] { JoinNode(text); });
        });
    }
    frmNoeuds->show();
    frmNoeuds->raise();
    frmNoeuds->activateWindow();
}

void TCausinoForm::JoinNode(const QString& connectText) {
    ServerEdit->setText(connectText);
    if (Upstream->Connected())
        Upstream->Leave();
    else if (CliWSocket().State() == wsConnecting)
        CliWSocket().Close();
    // The caption also says "Déconnecter" while clients are connected: the choice still
    // connects, as "Connecter" would.
    ShowConnectCaption();
    Upstream->ConnectButtonClick();
}

void TCausinoForm::UpdateAnnouncement() {
    const bool on = prefs_.Announce && SrvWSocket->State() == wsListening;
    if (on == (announcer_ != nullptr))
        return;
    if (!on) {
        Browser->SetOwnAnnouncer(nullptr);
        delete announcer_;
        announcer_ = nullptr;
        return;
    }
    QString host = QSysInfo::machineHostName().left(63);
    if (host.isEmpty())
        host = QStringLiteral("jaselle");
    announcer_ = new ServiceAnnouncer(host, this);
    announcer_->AddService(kJaselleServiceType, SrvWSocket->BoundPort(),
                           {"version=" JASELLE_VERSION, "name=" + host.toUtf8()});
    const auto warn = [](const QString& why) {
        std::fprintf(stderr, "jaselle: this node is not announced on the network: %s\n",
                     qUtf8Printable(why));
    };
    connect(announcer_, &ServiceAnnouncer::Failed, this, warn);
    connect(announcer_, &ServiceAnnouncer::Unavailable, this, warn);
    Browser->SetOwnAnnouncer(announcer_); // this node is not offered to itself
    announcer_->Start();
}
