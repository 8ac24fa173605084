// jasel.cfg, four lines: colour, name, server name, sound file path.
//
//   file  = line1 line2 line3 line4
//   line  = value CR CR LF            (as written)
//
// Reading drops every CR wherever it stands and stops at the first Ctrl-Z (byte 26), so a line
// ended by CR CR LF, CR LF or LF alone reads the same. Each line is taken whole up to its LF:
// a long value never spills into the next setting. Short files:
//   - an unterminated last line is taken as it stands, its text up to the end of the file;
//   - a line the file does not have is absent (nullopt), and its control keeps its design-time
//     value; an empty file has no lines at all;
//   - lines after the fourth are ignored.
// The writer leaves LF and Ctrl-Z out of a value (they would end it or the file on reading); a
// CR is written as it stands and dropped on reading. A file above kMaxSettingsFileBytes is not
// read (and never written).
//
// Lines 1 to 3 are Windows-1252 bytes; line 4 is the sound file path in the file system's own
// bytes (QFile::encodeName), so that any existing file can be named.
//
// Location: beside the executable; an installed copy whose folder cannot be written keeps the file
// in the user's configuration folder instead (QStandardPaths::AppConfigLocation). The file is
// read from where it is written when one stands there, else from beside the executable (so a
// file shipped with a read-only install gives the first start's values), else from the
// configuration folder. Writing goes through a temporary file in the same folder renamed over
// the old one, so a failed write leaves the old file as it was; that needs a writable folder,
// so a writable file in a read-only folder is not written in place.
#include "settings/settingsfile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStandardPaths>

namespace {

constexpr char kFileName[] = "jasel.cfg";
constexpr char kCtrlZ = 26;
constexpr char kLineEnd[] = "\r\r\n";

// The bytes the reader sees: CR dropped, everything from the first Ctrl-Z on cut off.
QByteArray TextModeBytes(QByteArrayView fileBytes) {
    const qsizetype end = fileBytes.indexOf(kCtrlZ);
    QByteArray text = fileBytes.first(end < 0 ? fileBytes.size() : end).toByteArray();
    text.removeIf([](char c) { return c == '\r'; });
    return text;
}

// One value as the writer puts it: LF and Ctrl-Z left out, CR kept.
QByteArray WritableValue(QByteArrayView value) {
    QByteArray out = value.toByteArray();
    out.removeIf([](char c) { return c == '\n' || c == kCtrlZ; });
    return out;
}

QString BesideExecutable(const QString& exeDir) { return exeDir + QLatin1Char('/') + kFileName; }

QString InConfigFolder(const QString& configDir) {
    return configDir + QLatin1Char('/') + kFileName;
}

QString ConfigFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
}

} // namespace

SettingsValues ParseSettings(QByteArrayView fileBytes) {
    const QByteArray text = TextModeBytes(fileBytes);
    std::optional<QByteArray> lines[4];
    qsizetype pos = 0;
    for (auto& line : lines) {
        if (pos >= text.size())
            break;
        const qsizetype lf = text.indexOf('\n', pos);
        const qsizetype end = lf < 0 ? text.size() : lf;
        line = text.mid(pos, end - pos);
        pos = end + 1;
    }
    return SettingsValues{lines[0], lines[1], lines[2], lines[3]};
}

QByteArray FormatSettings(QByteArrayView color, QByteArrayView name, QByteArrayView server,
                          QByteArrayView soundFile) {
    QByteArray out;
    for (QByteArrayView value : {color, name, server, soundFile})
        out += WritableValue(value) + kLineEnd;
    return out;
}

QByteArray SoundPathToBytes(const QString& path) { return QFile::encodeName(path); }

QString SoundPathFromBytes(const QByteArray& bytes) { return QFile::decodeName(bytes); }

QString SettingsWritePathIn(const QString& exeDir, const QString& configDir) {
    const QFileInfo folder(exeDir);
    const QFileInfo beside(BesideExecutable(exeDir));
    // A rename needs a writable folder, whatever the old file's own permissions say.
    if (folder.isDir() && folder.isWritable() && (!beside.exists() || beside.isFile()))
        return beside.filePath();
    return InConfigFolder(configDir);
}

QString SettingsReadPathIn(const QString& exeDir, const QString& configDir) {
    // Read back from where the last close wrote; a file beside a read-only install still serves
    // as the starting values until the user's own copy exists.
    const QString written = SettingsWritePathIn(exeDir, configDir);
    if (QFileInfo(written).isFile())
        return written;
    const QString beside = BesideExecutable(exeDir);
    if (QFileInfo(beside).isFile())
        return beside;
    return InConfigFolder(configDir);
}

QString SettingsReadPath() {
    return SettingsReadPathIn(QCoreApplication::applicationDirPath(), ConfigFolder());
}

QString SettingsWritePath() {
    return SettingsWritePathIn(QCoreApplication::applicationDirPath(), ConfigFolder());
}

std::optional<QByteArray> LoadSettingsFileAt(const QString& path) {
    QFile file(path);
    if (!QFileInfo(path).isFile() || !file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.read(kMaxSettingsFileBytes + 1);
    if (bytes.size() > kMaxSettingsFileBytes || file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

bool SaveSettingsFileAt(const QString& path, const QByteArray& bytes) {
    if (bytes.size() > kMaxSettingsFileBytes)
        return false;
    if (!QDir().mkpath(QFileInfo(path).absolutePath()))
        return false;
    QSaveFile file(path);
    file.setDirectWriteFallback(false);
    // Unbuffered: a short write shows in write()'s result. With Qt's buffer the failure would
    // only happen in commit()'s flush, which does not stop the truncated file's rename.
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        return false;
    if (file.write(bytes) != bytes.size()) {
        file.cancelWriting();
        return false;
    }
    return file.commit();
}

std::optional<QByteArray> LoadSettingsFile() { return LoadSettingsFileAt(SettingsReadPath()); }

bool SaveSettingsFile(const QByteArray& bytes) {
    return SaveSettingsFileAt(SettingsWritePath(), bytes);
}
