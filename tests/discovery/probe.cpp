// discovery_probe: the node's browser (discovery/ServiceBrowser, as the window runs it) on its
// own, printing every change on standard output for the discovery tests:
//   available | unavailable <why> | nodes <name>=<address>:<port>,... (sorted by name)
// Each line is flushed at once. It runs until SIGTERM, SIGINT or the end of standard input.
// Its one argument, when given, names another service type to browse (_http._tcp).
#include "discovery/announcer.h"
#include "discovery/browser.h"

#include <QCoreApplication>
#include <QSocketNotifier>
#include <QStringList>
#include <cstdio>
#include <unistd.h>

namespace {
void Print(const QString& line) {
    std::fputs(qUtf8Printable(line + QLatin1Char('\n')), stdout);
    std::fflush(stdout);
}
} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    ServiceBrowser browser(argc > 1 ? QByteArray(argv[1]) : QByteArray(kJaselleServiceType));
    QObject::connect(&browser, &ServiceBrowser::AvailabilityChanged, &app, [](bool on) {
        if (on)
            Print(QStringLiteral("available"));
    });
    QObject::connect(&browser, &ServiceBrowser::Unavailable, &app,
                     [](const QString& why) { Print(QStringLiteral("unavailable ") + why); });
    QObject::connect(&browser, &ServiceBrowser::NodesChanged, &app, [&browser] {
        QStringList nodes;
        for (const FoundNode& n : browser.Nodes())
            nodes << QStringLiteral("%1=%2:%3").arg(n.Name, n.Address).arg(n.Port);
        Print(QStringLiteral("nodes ") + nodes.join(QLatin1Char(',')));
    });
    QSocketNotifier input(STDIN_FILENO, QSocketNotifier::Read);
    QObject::connect(&input, &QSocketNotifier::activated, &app, [&input] {
        char byte;
        if (::read(STDIN_FILENO, &byte, 1) <= 0) {
            input.setEnabled(false);
            QCoreApplication::quit();
        }
    });
    browser.Start();
    return QCoreApplication::exec();
}
