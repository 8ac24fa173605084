#pragma once
// The ways the program ends without closing its window: SIGTERM, SIGINT and the end of the
// desktop session leave the event loop at once, as "&Quitter" does (nothing sent, nothing saved).

class QGuiApplication;

void ExitOnTermination(QGuiApplication& app);
