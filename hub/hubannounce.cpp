/*
 * Announces the hub's chat port, and its browser page if there is one, through the network's
 * service discovery. The constructor settles the name, registers the services and ties the
 * announcer's signals to log lines, so that once Start runs, an outcome has a handler waiting.
 * Failing to announce is only logged here.
 */
#include "hub/hubannounce.h"

#include "discovery/announcer.h"
#include "hub/hublog.h"

#include <QSysInfo>

namespace {
constexpr const char* kPageServiceType = "_http._tcp";
} // namespace

HubAnnouncement::HubAnnouncement(const HubOptions& options, uint16_t port, uint16_t webPort,
                                   HubLog& log)
    : level_(options.Log), log_(log),
      announcer_(std::make_unique<ServiceAnnouncer>(NameFor(options))) {
    const QByteArray name = announcer_->Name().toUtf8();
    announcer_->AddService(kJaselleServiceType, port,
                           {"version=" JASELLE_VERSION, "name=" + name});
    // Built up for the log alone: with a web port of 8080 it ends in ", _http._tcp port 8080)".
    QString where = QStringLiteral("%1 port %2").arg(QLatin1String(kJaselleServiceType)).arg(port);
    // The browser page goes under the same name, so a browser's list shows the hub as it is named.
    if (webPort != 0) {
        announcer_->AddService(kPageServiceType, webPort, {"path=/"});
        where += QStringLiteral(", %1 port %2").arg(QLatin1String(kPageServiceType)).arg(webPort);
    }
    where = QStringLiteral(" (") + where + QLatin1Char(')');
    // The announcer is also the context object, so the connection ends with it; the handler
    // outlives this constructor and therefore holds its own copy of the text.
    QObject::connect(announcer_.get(), &ServiceAnnouncer::Established, announcer_.get(),
                     [this, where](const QString& n) {
                         // Both values go into one arg call: chained calls would take a "%2"
                         // inside the name for a placeholder.
                         Event(QStringLiteral("discovery: announced as \"%1\"%2").arg(n, where));
                     });
    QObject::connect(announcer_.get(), &ServiceAnnouncer::Renamed, announcer_.get(),
                     [this](const QString& taken, const QString& n) {
                         Event(QStringLiteral("discovery: the name \"%1\" is taken on the network, "
                                              "announcing \"%2\"")
                                   .arg(taken, n));
                     });
    QObject::connect(announcer_.get(), &ServiceAnnouncer::Unavailable, announcer_.get(),
                     [this](const QString& why) {
                         Event(QStringLiteral("discovery: not announced: %1; serving without it "
                                              "until a daemon runs")
                                   .arg(why));
                     });
    QObject::connect(announcer_.get(), &ServiceAnnouncer::Failed, announcer_.get(),
                     [this](const QString& why) {
                         Event(QStringLiteral("discovery: not announced: %1").arg(why));
                     });
}

// Defined where ServiceAnnouncer is a complete type, which unique_ptr needs to delete it.
HubAnnouncement::~HubAnnouncement() = default;

void HubAnnouncement::Start() { announcer_->Start(); }
void HubAnnouncement::Stop() { announcer_->Stop(); }

QString HubAnnouncement::NameFor(const HubOptions& options) {
    if (!options.Name.isEmpty())
        return QString::fromUtf8(options.Name);
    // The bound counts UTF-16 units and applies to the host name only; a configured name is
    // returned uncut.
    QString host = QSysInfo::machineHostName().left(kHubNameBound);
    return host.isEmpty() ? QStringLiteral("jaselle-hub") : host;
}

void HubAnnouncement::Event(const QString& text) const {
    if (level_ != HubLogLevel::None)
        log_.Line(text.toUtf8());
}
