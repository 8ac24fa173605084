// Runs the GoogleTest cases inside a QApplication, on Qt's offscreen platform unless the
// environment names another one. The user's configuration folder is a fresh temporary one, so no
// test reads or writes the real ~/.config (jasel.cfg's fallback, jaselle.conf); nor the data
// folder (~/.local/share, where the history goes).
#include <QApplication>
#include <QTemporaryDir>
#include <gtest/gtest.h>

int main(int argc, char** argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QTemporaryDir config;
    if (!config.isValid())
        return 2;
    qputenv("XDG_CONFIG_HOME", config.path().toLocal8Bit());
    const QTemporaryDir data;
    if (!data.isValid())
        return 2;
    qputenv("XDG_DATA_HOME", data.path().toLocal8Bit());
    ::testing::InitGoogleTest(&argc, argv);
    QApplication app(argc, argv);
    return RUN_ALL_TESTS();
}
