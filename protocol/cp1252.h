#pragma once
// Conversion between Qt's texts and the Windows-1252 bytes that travel on the wire, stand in the
// settings file and fill the 8-bit texts of the program.

#include <QByteArray>
#include <QByteArrayView>
#include <QString>

// Every byte maps to one character; the five bytes that Windows-1252 leaves undefined
// (0x81 0x8D 0x8F 0x90 0x9D) map to the C1 control of the same value, as Windows does.
QString FromWire(QByteArrayView bytes);

// Each character becomes its Windows-1252 byte; one that Windows-1252 cannot carry becomes '?'.
QByteArray ToWire(const QString& text);
