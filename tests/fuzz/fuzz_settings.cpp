// The settings reader on arbitrary bytes: no value ever holds a byte that ends a line or the file,
// absent lines only come at the end, and whatever the writer is given reads back as the same four
// values less the bytes the format cannot carry (CR, LF, Ctrl-Z).
#include "settings/settingsfile.h"

#include <cstdint>
#include <cstdlib>

namespace {

void Require(bool condition) {
    if (!condition)
        std::abort();
}

bool Carriable(const std::optional<QByteArray>& value) {
    return !value || (!value->contains('\r') && !value->contains('\n') && !value->contains('\x1a'));
}

QByteArray Stripped(QByteArrayView value) {
    QByteArray out = value.toByteArray();
    out.removeIf([](char c) { return c == '\r' || c == '\n' || c == '\x1a'; });
    return out;
}

void CheckReader(QByteArrayView input) {
    const SettingsValues v = ParseSettings(input);
    const std::optional<QByteArray>* values[] = {&v.Color, &v.Name, &v.Server, &v.SoundFile};
    bool absentSeen = false;
    for (const auto* value : values) {
        Require(Carriable(*value));
        Require(!(absentSeen && value->has_value()));
        absentSeen = absentSeen || !value->has_value();
    }
}

// The input cut in four pieces, written and read back.
void CheckRoundTrip(QByteArrayView input) {
    const qsizetype q = input.size() / 4;
    const QByteArrayView a = input.first(q), b = input.sliced(q, q), c = input.sliced(2 * q, q),
                         d = input.sliced(3 * q);
    const SettingsValues v = ParseSettings(FormatSettings(a, b, c, d));
    Require(v.Color == Stripped(a));
    Require(v.Name == Stripped(b));
    Require(v.Server == Stripped(c));
    Require(v.SoundFile == Stripped(d));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArrayView input(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    CheckReader(input);
    CheckRoundTrip(input);
    return 0;
}
