// The program entry: title, the main form, the sound options dialog, the loop; exit code 0.
#include "ui/exceptiondisplay.h"
#include "ui/jaselle1.h"
#include "platform/processlimits.h"
#include "platform/wsocket.h"
#include "ui/options.h"
#include "app/shutdown.h"

#include <QApplication>
#include <QThread>
#include <QIcon>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// A display to open, or a platform the user chose (offscreen, vnc...). Without either the
// toolkit would abort with advice about reinstalling that does not apply.
bool DisplayReachable(int argc, char** argv) {
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"}) {
        const char* value = std::getenv(name);
        if (value != nullptr && *value != '\0')
            return true;
    }
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "-platform") == 0 || std::strcmp(argv[i], "--platform") == 0 ||
            std::strncmp(argv[i], "-platform=", 10) == 0 || std::strncmp(argv[i], "--platform=", 11) == 0)
            return true;
    return false;
}

} // namespace

int main(int argc, char** argv) {
    if (!DisplayReachable(argc, argv)) {
        std::fputs("jaselle: no graphical session (neither DISPLAY nor WAYLAND_DISPLAY is set): "
                   "Jaselle needs one; jaselle-hub relays without a display.\n",
                   stderr);
        return 1;
    }
    RaiseOpenFileLimit();
    ReserveDescriptors(QThread::idealThreadCount() + 8);
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("jaselle"));
    QApplication::setApplicationDisplayName(QStringLiteral("Jaselle"));
    QGuiApplication::setDesktopFileName(QStringLiteral("jaselle"));
    QIcon icon(QStringLiteral(":/icons/256x256/apps/jaselle.png"));
    icon.addFile(QStringLiteral(":/icons/64x64/apps/jaselle.png"));
    QApplication::setWindowIcon(QIcon::fromTheme(QStringLiteral("jaselle"), icon));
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
