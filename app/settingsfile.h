#pragma once
// jasel.cfg: the four settings kept from one run to the next (colour, name, server, sound file),
// as Windows-1252 text lines each written as value CR CR LF.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

// The four values of a settings file as bytes. A value is absent when the file has no such line
// (see settingsfile.cpp for how short and unterminated files read).
struct SettingsValues {
    std::optional<QByteArray> Color;     // eight hex digits, as written by ColorToHex
    std::optional<QByteArray> Name;      // Windows-1252
    std::optional<QByteArray> Server;    // Windows-1252
    std::optional<QByteArray> SoundFile; // the path's file-system bytes; empty: default beep
};

// Reader rules: every CR dropped, Ctrl-Z ends the file, each line read whole up to its LF.
SettingsValues ParseSettings(QByteArrayView fileBytes);
// The exact bytes the writer puts on disk: each value followed by CR CR LF.
QByteArray FormatSettings(QByteArrayView color, QByteArrayView name, QByteArrayView server,
                          QByteArrayView soundFile);

// Where the file is read from: beside the executable, else the user's configuration folder.
QString SettingsReadPath();
// Where the file is written: beside the executable when that folder can be written, else the
// user's configuration folder.
QString SettingsWritePath();
// The whole file, or nothing when it is absent or unreadable.
std::optional<QByteArray> LoadSettingsFile();
// Replaces the file whole (temporary file in the same folder, then rename). False when it cannot
// be written; the old file is then left as it was.
bool SaveSettingsFile(const QByteArray& bytes);
