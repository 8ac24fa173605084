// "&Quitter" leaves the loop at once: no "Termine", no departure notice, no settings written.
#include "tests/support/nodefixture.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTimer>

namespace {

class QuitTest : public NodeFixture {};

TEST_F(QuitTest, QuitterSendsNothingAndWritesNothing) {
    const QString cfg = QCoreApplication::applicationDirPath() + "/jasel.cfg";
    QFile::remove(cfg);
    QApplication::setQuitOnLastWindowClosed(false);
    form->show();
    // A connected client and a name in the box give a departure notice both a receiver and a
    // sender.
    RawPeer& a = AddPeer();
    form->edtNom->setText("Bob");
    int code = -1;
    QTimer::singleShot(0, form.get(), [this] { form->mnuQuitter->trigger(); });
    // If the menu item did not end the loop, this would, and code 99 fails the check for 0.
    QTimer::singleShot(5000, [] { QCoreApplication::exit(99); });
    code = QApplication::exec();
    EXPECT_EQ(code, 0);
    EXPECT_TRUE(form->isVisible()) << "the window was not closed first";
    // A notice already on its way gets time to arrive; otherwise an empty Received would prove
    // little.
    Settle();
    a.Poll();
    EXPECT_TRUE(a.Received.isEmpty());
    EXPECT_FALSE(QFile::exists(cfg));
}

} // namespace
