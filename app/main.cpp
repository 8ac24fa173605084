// The program entry: what needs no toolkit (--help, --version, an unreachable display), then
// the title, the main form, the sound options dialog, the loop; exit code 0.
#include "alerts/alerts.h"
#include "ui/exceptiondisplay.h"
#include "ui/jaselle1.h"
#include "ui/language.h"
#include "settings/preferences.h"
#include "platform/processlimits.h"
#include "platform/wsocket.h"
#include "ui/options.h"
#include "app/shutdown.h"
#include "app/startup.h"

#include <QApplication>
#include <QThread>
#include <QIcon>
#include <cstdio>

int main(int argc, char** argv) {
    if (const auto answer = AnswerWithoutWindow(argc, argv)) {
        std::fputs(answer->c_str(), stdout);
        return 0;
    }
    if (const std::string unreachable = UnreachableDisplay(argc, argv); !unreachable.empty()) {
        std::fprintf(stderr, "%s\n", unreachable.c_str());
        return 1;
    }
    QuietSoundLibrary();
    RaiseOpenFileLimit();
    ReserveDescriptors(QThread::idealThreadCount() + 8);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("jaselle"));
    QApplication::setApplicationDisplayName(QStringLiteral("Jaselle"));
    QGuiApplication::setDesktopFileName(QStringLiteral("jaselle"));
    QIcon icon(QStringLiteral(":/icons/256x256/apps/jaselle.png"));
    icon.addFile(QStringLiteral(":/icons/64x64/apps/jaselle.png"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("jaselle"), icon));
    // [window] language, before the first caption is made; never the system's locale.
    InstallInterfaceLanguage(LoadLanguage(PreferencesPath()));
    ExitOnTermination(app);
    RunShowingErrors([] {
        CausinoForm = new TCausinoForm;
        frmOptions = new TfrmOptions;
    });
    if (CausinoForm != nullptr && frmOptions != nullptr)
        RunShowingErrors([&] {
            CausinoForm->show();
            QApplication::exec();
        });
    TWSocket::WaitForFinished(); // the clients the window's close or "Quitter" left finishing
    delete frmOptions;
    delete CausinoForm;
    return 0;
}
