// Fuzz target: the web port's request reader and its Host/Origin decision on any bytes. The
// head found must lie within the bound and end with the blank line; a request taken as well
// formed must be GET or HEAD with an origin-form path, and its headers must hold no control byte
// but a tab; the decision never accepts a Host that does not name the hub.
#include "tests/fuzz/fuzzcheck.h"
#include "web/hostcheck.h"
#include "web/httprequest.h"

#include <QByteArray>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), static_cast<qsizetype>(size));
    const qsizetype end = HttpHeadEnd(bytes);
    FUZZ_CHECK(end >= -1 && end <= HttpHeadLimit);
    if (end <= 0)
        return 0;
    const QByteArrayView head = QByteArrayView(bytes).first(end);
    FUZZ_CHECK(head.endsWith("\r\n\r\n"));
    const HttpRequest r = ParseHttpRequest(head);
    if (r.Status != 0) {
        FUZZ_CHECK(!r.Reason.isEmpty());
        return 0;
    }
    FUZZ_CHECK(r.Method == "GET" || r.Method == "HEAD");
    FUZZ_CHECK(r.Path.startsWith('/') && !r.Path.contains('?'));
    for (const auto& [name, value] : r.Headers) {
        FUZZ_CHECK(!name.isEmpty() && name == name.toLower());
        for (const char c : value)
            FUZZ_CHECK(c == '\t' || static_cast<unsigned char>(c) >= 0x20);
    }
    const HostCheck check({"hub", "192.168.1.20"}, 8022);
    const QByteArray host = r.Header("host");
    if (check.CheckHost(host).isEmpty()) {
        HostAuthority a;
        FUZZ_CHECK(ParseAuthority(host, &a));
        FUZZ_CHECK((a.Host == "hub" || a.Host == "192.168.1.20") && a.Port == 8022);
        if (check.CheckOrigin(host, r.Header("origin"), r.HasHeader("origin")).isEmpty())
            FUZZ_CHECK(r.Header("origin").startsWith("http://"));
    }
    r.HeaderHasToken("connection", "upgrade");
    return 0;
}
