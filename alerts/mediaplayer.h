#pragma once
// mplSon: plays the WAV file chosen as the sound alert. Owns its sound effect; points to nothing.

#include <QObject>
#include <QString>
#include <memory>
#include <stdexcept>

class EMediaPlayerError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TMediaPlayer : public QObject {
    Q_OBJECT
public:
    explicit TMediaPlayer(QObject* parent = nullptr);
    ~TMediaPlayer() override;

    QString FileName; // empty: no file (the default beep is used instead)

    // Opens FileName; raises EMediaPlayerError with a clear message when it cannot be opened
    // (missing, unreadable, not a WAV file), synchronously. Empty FileName also fails.
    void Open();
    // Plays the open file in the background and returns at once: a sound still playing plays on,
    // one that has ended starts again from its start. Raises EMediaPlayerError when no file is
    // open. Never blocks, also with no sound device.
    void Play();
    bool IsOpen() const;

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};
