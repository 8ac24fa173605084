#pragma once
// Writes small files for the sound tests: a valid 16-bit mono PCM WAV and arbitrary bytes.
#include <QByteArray>
#include <QFile>
#include <QString>
#include <QtEndian>

inline QByteArray PcmWave(int samples) {
    QByteArray wave;
    auto put32 = [&](quint32 v) { char b[4]; qToLittleEndian(v, b); wave.append(b, 4); };
    auto put16 = [&](quint16 v) { char b[2]; qToLittleEndian(v, b); wave.append(b, 2); };
    const quint32 dataBytes = quint32(samples) * 2;
    wave += "RIFF";
    put32(36 + dataBytes);
    wave += "WAVEfmt ";
    put32(16);
    put16(1);     // PCM
    put16(1);     // mono
    put32(8000);  // samples per second
    put32(16000); // bytes per second
    put16(2);     // block align
    put16(16);    // bits per sample
    wave += "data";
    put32(dataBytes);
    for (int i = 0; i < samples; ++i)
        put16(quint16((i % 16) < 8 ? 8000 : -8000)); // a short square tone
    return wave;
}

inline bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}
