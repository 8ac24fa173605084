// mplSon on QSoundEffect. Open checks the file itself, synchronously, so a wrong choice is
// reported at once; the sound effect (and with it the connection to the sound server) is made
// only when a sound is first played, and a missing server or device just leaves it silent.
#include "alerts/mediaplayer.h"

#include <QFile>
#include <QSoundEffect>
#include <QUrl>

struct TMediaPlayer::Impl {
    QString OpenedFile;              // the file Open accepted; empty while not open
    QSoundEffect* Effect = nullptr;  // made on the first Play, child of the player
};

namespace {

// The first twelve bytes of a WAV file: "RIFF", the chunk size, "WAVE".
constexpr qint64 WaveHeaderSize = 12;

std::string Quoted(const QString& fileName) {
    return "\xC2\xAB " + fileName.toStdString() + " \xC2\xBB"; // « name », UTF-8
}

void CheckWaveFile(const QString& fileName) {
    if (fileName.isEmpty())
        throw EMediaPlayerError("Aucun fichier son n'est indiqué");
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        throw EMediaPlayerError("Impossible d'ouvrir le fichier son " + Quoted(fileName) + " : " +
                                file.errorString().toStdString());
    const QByteArray header = file.read(WaveHeaderSize);
    if (header.size() < WaveHeaderSize || !header.startsWith("RIFF") || header.mid(8, 4) != "WAVE")
        throw EMediaPlayerError("Le fichier " + Quoted(fileName) + " n'est pas un fichier WAV");
}

} // namespace

TMediaPlayer::TMediaPlayer(QObject* parent) : QObject(parent), impl_(std::make_unique<Impl>()) {}

TMediaPlayer::~TMediaPlayer() = default;

void TMediaPlayer::Open() {
    impl_->OpenedFile.clear();
    CheckWaveFile(FileName);
    impl_->OpenedFile = FileName;
    if (impl_->Effect)
        impl_->Effect->setSource(QUrl::fromLocalFile(FileName));
}

bool TMediaPlayer::IsOpen() const {
    return !impl_->OpenedFile.isEmpty();
}

void TMediaPlayer::Play() {
    if (!IsOpen())
        throw EMediaPlayerError("Aucun fichier son n'est ouvert");
    if (!impl_->Effect) {
        impl_->Effect = new QSoundEffect(this);
        impl_->Effect->setSource(QUrl::fromLocalFile(impl_->OpenedFile));
    }
    QSoundEffect& effect = *impl_->Effect;
    if (effect.status() == QSoundEffect::Error)
        return; // undecodable file or no sound output: the alert stays silent
    if (effect.isPlaying())
        return; // an earlier alert's sound plays on
    effect.play(); // from the start; while still loading, it starts once loaded
}
