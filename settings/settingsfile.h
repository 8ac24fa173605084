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

// The largest settings file read or written (far above four full edit fields and a path).
// A larger file reads as unreadable; a larger content is not written.
inline constexpr qsizetype kMaxSettingsFileBytes = 256 * 1024;

// Reader rules: every CR dropped, Ctrl-Z ends the file, each line read whole up to its LF.
SettingsValues ParseSettings(QByteArrayView fileBytes);
// The exact bytes the writer puts on disk: each value followed by CR CR LF. LF and Ctrl-Z bytes
// inside a value are left out (they could not be read back as part of it).
QByteArray FormatSettings(QByteArrayView color, QByteArrayView name, QByteArrayView server,
                          QByteArrayView soundFile);

// Line 4 holds the sound file path as the file system's bytes, so that any existing file can be
// named whatever the locale.
QByteArray SoundPathToBytes(const QString& path);
QString SoundPathFromBytes(const QByteArray& bytes);

// Where the file is written: beside the executable when that folder can be written, else the
// user's configuration folder.
QString SettingsWritePath();
// Where the file is read from: where it is written when a file stands there, else beside the
// executable, else the user's configuration folder.
QString SettingsReadPath();
// The same choices for an explicit executable folder and configuration folder.
QString SettingsWritePathIn(const QString& exeDir, const QString& configDir);
QString SettingsReadPathIn(const QString& exeDir, const QString& configDir);

// The whole file, or nothing when it is absent or unreadable.
std::optional<QByteArray> LoadSettingsFile();
// Replaces the file whole (temporary file in the same folder, then rename). False when it cannot
// be written; the old file is then left as it was.
bool SaveSettingsFile(const QByteArray& bytes);

// The same at an explicit path. SaveSettingsFileAt creates the missing folders of the path.
std::optional<QByteArray> LoadSettingsFileAt(const QString& path);
bool SaveSettingsFileAt(const QString& path, const QByteArray& bytes);
