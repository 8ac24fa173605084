#!/usr/bin/env python3
"""Tests of jaselle-hub --web: the page in headless Chromium, raw WebSockets and raw TCP clients
on one hub on loopback.

    webdriver.py --hub PATH [--wrap COMMAND] CASE

--wrap runs the hub through a command, as hubdriver.py does (the package test: the installed hub
in a fresh root as nobody).

Cases:
  browsers   two Chromium pages and one raw TCP client: the exact bytes on TCP, the decoded lines
             in each page (colours, notices, mentions, links), renaming, leaving, reconnecting
  hostile    hostile texts from a page and from TCP show literally or are refused; invalid UTF-8,
             binary frames, controls, bad JSON over a raw WebSocket; the relay goes on
  handshake  the WebSocket refused (403) for a foreign Origin, a foreign Host, a missing Origin...
  requests   only GET and HEAD, 404 elsewhere, the 8 KiB head, the 10 s slow request, no cookie,
             the page's security headers, the bound on unanswered connections
  limits     browsers count in --max-clients and --max-per-address, with TCP clients
  backlog    a joining browser catches up on --web-backlog lines; a TCP client never does
  pacing     --max-line-rate paces a browser's messages; one far ahead of its rate is closed
  options    --web, --web-host, --web-backlog on the command line

Every wait is bounded; every process started is stopped.
"""

import argparse
import os
import shlex
import shutil
import socket
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "hub"))
sys.path.insert(0, HERE)
import hubdriver  # noqa: E402
from hubdriver import Conn, Fail, check, sync, wait_for  # noqa: E402
from testkit import Skip, run_case  # noqa: E402
from wsclient import WsClient, handshake_request, http  # noqa: E402

HOST = "127.0.0.1"


def start_hub(binary, *extra, web="127.0.0.1:0"):
    hub = hubdriver.Hub(binary, args=("--listen", HOST, "--port", "0", "--web", web) + extra)
    hub.started()
    m = hub.wait_line(r"^web [\d.]+:(\d+)")
    hub.web = int(m.group(1))
    return hub


class Hubbed:
    """A hub for the length of a with block."""

    def __init__(self, binary, *extra, web="127.0.0.1:0"):
        self.hub = start_hub(binary, *extra, web=web)

    def __enter__(self):
        return self.hub

    def __exit__(self, kind, value, tb):
        code = self.hub.stop()
        # A hub that crashed or was caught by a sanitizer on the way ends otherwise than 0.
        if kind is None and code != 0:
            raise Fail(f"the hub ended with status {code}; stderr: "
                       + self.hub.stderr.decode(errors="replace")[-2000:])


def hello(ws, name, color="#000080"):
    ws.send({"t": "hello", "name": name, "color": color})


def lines_of(messages):
    return [line for m in messages if m.get("t") == "lines" for line in m["lines"]]


# ---- Chromium ---------------------------------------------------------------------------------

def sandbox_possible():
    """A user's Chromium sandboxes itself in user namespaces (Debian's has no setuid helper);
    where they are refused (a chroot, kernel.unprivileged_userns_clone=0) it cannot start."""
    try:
        return subprocess.run(["unshare", "--user", "true"], capture_output=True,
                              timeout=10).returncode == 0
    except (OSError, subprocess.TimeoutExpired):
        return False


class Browser:
    """One headless Chromium with a profile of its own, driven by chromedriver."""

    def __init__(self, width=1000, height=700):
        from selenium import webdriver
        from selenium.webdriver.chrome.service import Service
        binary = shutil.which("chromium") or shutil.which("chromium-browser")
        driver = shutil.which("chromedriver") or "/usr/bin/chromedriver"
        if not binary:
            raise Fail("chromium is not on PATH (Debian: apt install chromium chromium-driver)")
        self.profile = tempfile.mkdtemp(prefix="jaselle-chromium-")
        opts = webdriver.ChromeOptions()
        opts.binary_location = binary
        for flag in ("--headless", "--disable-gpu", "--disable-quic", "--no-first-run",
                     "--disable-background-networking", "--disable-component-update",
                     "--disable-sync", "--disable-dev-shm-usage", "--mute-audio",
                     f"--user-data-dir={self.profile}", f"--window-size={width},{height}"):
            opts.add_argument(flag)
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            opts.add_argument("--no-sandbox")  # Chromium will not start as root with it
        elif not sandbox_possible():
            raise Skip("Chromium cannot sandbox itself here: this system refuses this user a "
                       "user namespace (a chroot, or kernel.unprivileged_userns_clone=0)")
        self.driver = webdriver.Chrome(service=Service(driver), options=opts)
        self.driver.set_page_load_timeout(20)

    def open(self, port, name=None, color=None):
        """Opens the page; with a name, joins as a person would: the colour picked, the name
        typed into the field that has the focus, then Enter."""
        from selenium.webdriver.common.keys import Keys
        self.driver.get(f"http://{HOST}:{port}/")
        if name is not None:
            if color:
                self.js("document.getElementById('edtPremiereCouleur').value = arguments[0];",
                        color)
            check(self.js("return document.activeElement.id") == "edtPremierNom",
                  "the name field does not have the focus when the page opens")
            self.driver.switch_to.active_element.send_keys(name + Keys.ENTER)
        self.wait_state("connecté")

    def js(self, script, *args):
        return self.driver.execute_script(script, *args)

    def state(self):
        return self.js("return document.getElementById('etat').textContent")

    def wait_state(self, text, deadline_s=15.0):
        check(wait_for(lambda: text in self.state(), deadline_s, 0.05),
              f"the page never showed {text!r}; it shows {self.state()!r}")

    def say(self, text):
        from selenium.webdriver.common.keys import Keys
        field = self.driver.find_element("id", "edtMessage")
        # send_keys types what a user types; texts with a tab or characters outside the BMP go in
        # through the field's value, as a paste would.
        if all(0x20 <= ord(c) < 0x10000 for c in text) and len(text) < 200:
            field.send_keys(text + Keys.ENTER)
        else:
            self.js("const f = document.getElementById('edtMessage'); f.value = arguments[0];"
                    "document.getElementById('envoi').requestSubmit();", text)

    def lines(self):
        """Each line of the conversation: its text, classes, sender colour, links, tags."""
        return self.js("""
            return [...document.querySelectorAll('#mesgs > p.line')].map(p => ({
              text: p.textContent,
              classes: [...p.classList],
              color: p.querySelector('.sender') ? p.querySelector('.sender').style.color : null,
              links: [...p.querySelectorAll('a')].map(a => [a.getAttribute('href'), a.target, a.rel]),
              tags: [...p.querySelectorAll('*')].map(e => e.tagName.toLowerCase()),
            }));""")

    def wait_line(self, text, deadline_s=10.0):
        found = []

        def seen():
            found[:] = [l for l in self.lines() if l["text"] == text]
            return bool(found)
        check(wait_for(seen, deadline_s, 0.05),
              f"the page never showed the line {text!r}; it shows "
              f"{[l['text'] for l in self.lines()][-8:]}")
        return found[-1]

    def quit(self):
        try:
            self.driver.quit()
        finally:
            shutil.rmtree(self.profile, ignore_errors=True)


def expect_tcp(conn, want, deadline_s=10.0):
    conn.wait_bytes(len(want), deadline_s)
    time.sleep(0.1)
    conn.pump(0.05)
    got = conn.take()
    check(got == want, f"TCP client got {got!r}, expected {want!r}")


# ---- Cases ------------------------------------------------------------------------------------

def case_browsers(args):
    with Hubbed(args.hub) as hub:
        tcp = Conn(hub.port)
        a = b = None
        try:
            a = Browser()
            a.open(hub.web, "Ana", "#ff0000")
            # Every field has a label a screen reader says; the conversation is a live log.
            unlabelled = a.js("return [...document.querySelectorAll('input')]"
                              ".filter(i => i.labels.length === 0).map(i => i.id)")
            check(unlabelled == [], f"fields without a label: {unlabelled}")
            check(a.js("return document.getElementById('mesgs').getAttribute('role')") == "log",
                  "the conversation is not a live region")
            check(a.js("return document.activeElement.id") == "edtMessage",
                  "after joining, the focus is not on the message field")
            expect_tcp(tcp, b"00000000System> Ana viens de se connecter\n")
            b = Browser()
            b.open(hub.web, "Bob", "#0000ff")
            expect_tcp(tcp, b"00000000System> Bob viens de se connecter\n")
            notice = a.wait_line("System> Bob viens de se connecter")
            check("notice" in notice["classes"], f"a notice is not italic: {notice}")

            # A page's line: the bytes a desktop node sends for its user's own line.
            a.say("Bonjour é à tous")
            expect_tcp(tcp, b"000000ffAna> Bonjour \xe9 \xe0 tous\r\n")
            seen = b.wait_line("Ana> Bonjour é à tous")
            check(seen["color"] == "rgb(255, 0, 0)", f"Ana's name is not red in Bob's page: {seen}")
            own = a.wait_line("Ana> Bonjour é à tous")
            check(own["color"] == "rgb(255, 0, 0)", f"Ana's own line: {own}")

            # A TCP client's line reaches both pages; it names Ana: bold in her page only.
            tcp.send(b"00ff0000Tom> salut Ana, voir https://example.org/a?b=1.\r\n")
            text = "Tom> salut Ana, voir https://example.org/a?b=1."
            in_a, in_b = a.wait_line(text), b.wait_line(text)
            check("mention" in in_a["classes"] and "mention" not in in_b["classes"],
                  f"mention: {in_a['classes']} / {in_b['classes']}")
            check(in_a["color"] == "rgb(0, 0, 255)", f"Tom's colour: {in_a}")
            check(in_a["links"] == [["https://example.org/a?b=1", "_blank", "noopener noreferrer"]],
                  f"the address is not a link to a new tab: {in_a['links']}")

            # The colour and the name changed in the settings.
            b.js("document.getElementById('btnReglages').click();"
                 "document.getElementById('edtNom').value = 'Bobby';"
                 "document.getElementById('edtCouleur').value = '#008000';"
                 "document.getElementById('reglages').requestSubmit();")
            expect_tcp(tcp, b"00000000System> Bob a chang\xe9 son pseudo en : Bobby\n")
            b.say("me voici")
            expect_tcp(tcp, b"00008000Bobby> me voici\r\n")
            a.wait_line("Bobby> me voici")
            check(b.js("return localStorage.getItem('jaselle.nom')") == "Bobby",
                  "the new name is not kept in localStorage")

            # A page that goes: the departure notice, as a desktop node sends it.
            b.quit()
            b = None
            expect_tcp(tcp, b"00000000System> Bobby est parti(e)\n")
            a.wait_line("System> Bobby est parti(e)")

            # The hub stops: the page says so, counts down, and comes back by itself.
            port, web = hub.port, hub.web
            check(hub.stop() == 0, "the hub did not stop cleanly")
            a.wait_line("Le serveur a coupé")
            a.wait_state("reconnexion dans")
            hub2 = hubdriver.Hub(args.hub, args=("--listen", HOST, "--port", "0",
                                                 "--web", f"{HOST}:{web}"))
            try:
                hub2.started()
                hub2.wait_line(r"arrival .* web", 20)
                a.wait_state("connecté")
            finally:
                hub2.stop()
            del port
        finally:
            for br in (a, b):
                if br:
                    br.quit()
            tcp.close()


# Texts a page may send, and what the TCP client must get for each (without the colour and
# name) and what the other page must show (None: the same text).
LONG = "x" * 5000
HOSTILE_TEXTS = [
    ("<b>gras</b> <script>alert(1)</script>", b"<b>gras</b> <script>alert(1)</script>", None),
    ("<img src=x onerror=alert(1)>", b"<img src=x onerror=alert(1)>", None),
    ("javascript:alert(1)", b"javascript:alert(1)", None),
    ("&lt; &amp; &#x41;", b"&lt; &amp; &#x41;", None),
    ("emoji 😀 et grec αβ", b"emoji ? et grec ??", "emoji ? et grec ??"),
    ("tab\there", b"tab here", "tab here"),
    ("\u202eà l'envers", b"?\xe0 l'envers", "?à l'envers"),
    ("€ „quotes“ …", b"\x80 \x84quotes\x93 \x85", None),
    ("http://x.test/\"><b>y</b>", b"http://x.test/\"><b>y</b>", None),
]


def case_hostile(args):
    with Hubbed(args.hub) as hub:
        tcp = Conn(hub.port)
        a = b = None
        try:
            a, b = Browser(), Browser()
            a.open(hub.web, "Ana", "#000000")
            b.open(hub.web, "Bob", "#000000")
            expect_tcp(tcp, b"00000000System> Ana viens de se connecter\n"
                            b"00000000System> Bob viens de se connecter\n")
            for text, wire, shown in HOSTILE_TEXTS:
                a.say(text)
                expect_tcp(tcp, b"00000000Ana> " + wire + b"\r\n")
                line = b.wait_line("Ana> " + (shown if shown is not None else text))
                check(set(line["tags"]) <= {"span", "a"}, f"{text!r} made markup: {line['tags']}")
            # 5,000 characters: cut as the relay cuts any line, 1022 bytes without CR LF.
            a.say(LONG)
            cut = b"00000000Ana> " + b"x" * (1022 - 13)
            expect_tcp(tcp, cut + b"\n")
            b.wait_line("Ana> " + "x" * (1022 - 13))
            check(not any(l["links"] for l in b.lines() if "javascript" in l["text"]),
                  "a javascript: address became a link")

            # Hostile bytes from TCP: every line reaches the pages decoded, as text.
            before = len(b.lines())
            tcp.send(hubdriver.HOSTILE_IN)
            n = len(hubdriver.faultdriver.HOSTILE)
            check(wait_for(lambda: len(b.lines()) >= before + n, 10, 0.05),
                  f"the page showed {len(b.lines()) - before} of {n} hostile lines")
            tags = b.js("return [...document.querySelectorAll('#mesgs *')].map(e => e.tagName)")
            check(set(tags) <= {"P", "SPAN", "A"}, f"hostile bytes made markup: {set(tags)}")
            check(b.js("return document.getElementById('edtMessage').disabled") is False,
                  "the page stopped working")

            # A raw WebSocket says what no page would.
            ws = WsClient(hub.web)
            check(ws.status == 101, f"handshake: {ws.status}")
            ws.wait_message(2)
            for bad, why in [
                ({"t": "say", "text": "avant"}, "pas encore de nom"),
                ({"t": "hello", "name": "", "color": "#000000"}, "nom manquant"),
                ({"t": "hello", "name": "X", "color": "red"}, "couleur invalide"),
                ({"t": "hello", "name": "X\n00000000System> faux", "color": "#000000"},
                 "caractère de contrôle"),
                ({"t": "nope"}, "type de message inconnu"),
            ]:
                ws.send(bad)
                got = ws.wait_message()
                check(got and got[0]["t"] == "error" and why in got[0]["text"],
                      f"{bad} gave {got}")
            ws.send_frame(1, b"{pas du json")
            got = ws.wait_message()
            check(got and "illisible" in got[0]["text"], f"bad JSON gave {got}")
            hello(ws, "Raw")
            expect_tcp(tcp, b"00000000System> Raw viens de se connecter\n")
            ws.send({"t": "say", "text": "ligne\r\n00000000System> forgée"})
            got = ws.wait_message()
            check(got and "contrôle" in got[0]["text"], f"a text with CR LF gave {got}")
            time.sleep(0.2)
            tcp.pump(0.1)
            check(tcp.take() == b"", "a refused message reached TCP")

            # Invalid UTF-8 in a text frame ends that WebSocket (1007); a binary frame (1003);
            # a message over 64 KiB (1009). Each leaves with its departure notice.
            for frame, code in [((1, b'{"t":"say","text":"\xff\xfe"}'), 1007),
                                ((2, b"\x00\x01"), 1003),
                                ((1, b'{"t":"say","text":"' + b"y" * 70000 + b'"}'), 1009)]:
                w = WsClient(hub.web)
                hello(w, "Z")
                expect_tcp(tcp, b"00000000System> Z viens de se connecter\n")
                w.send_frame(*frame)
                check(w.wait_closed(), f"frame {frame[1][:20]!r} did not close the socket")
                check(w.close_code == code, f"close code {w.close_code}, expected {code}")
                w.close()
                expect_tcp(tcp, b"00000000System> Z est parti(e)\n")

            # After all that the relay goes on both ways.
            a.say("toujours là")
            expect_tcp(tcp, b"00000000Ana> toujours l\xe0\r\n")
            tcp.send(b"000000ffTom> moi aussi\r\n")
            b.wait_line("Tom> moi aussi")
            ws.close()
        finally:
            for br in (a, b):
                if br:
                    br.quit()
            tcp.close()


def ws_status(port, host, origin, **kw):
    req, _ = handshake_request(host, origin=origin, **kw)
    status, headers, body, _ = http(port, req)
    return status, body


def case_handshake(args):
    with Hubbed(args.hub, "--web-host", "chat.lan") as hub:
        p = hub.web
        here = f"127.0.0.1:{p}"
        cases = [
            ("this hub's page", here, f"http://{here}", 101),
            ("a name given with --web-host", f"chat.lan:{p}", f"http://chat.lan:{p}", 101),
            ("localhost", f"localhost:{p}", f"http://localhost:{p}", 101),
            ("names without case and with a final dot", f"CHAT.lan.:{p}", f"http://chat.LAN:{p}",
             101),
            ("another site's page", here, f"http://evil.test:{p}", 403),
            ("another site's page on another port", here, f"http://127.0.0.1:{p + 1}", 403),
            ("a page over https", here, f"https://{here}", 403),
            ("a sandboxed page (Origin null)", here, "null", 403),
            ("no Origin", here, None, 403),
            ("DNS rebinding: a foreign name for this address", f"evil.test:{p}",
             f"http://evil.test:{p}", 403),
            ("a Host without the web port", "127.0.0.1", "http://127.0.0.1", 403),
            ("a Host with another port", f"127.0.0.1:{p + 1}", f"http://127.0.0.1:{p + 1}", 403),
            ("a Host that is no host", "a b", "http://a b", 403),
        ]
        failures = []
        for what, host, origin, want in cases:
            status, body = ws_status(p, host, origin)
            if status != want:
                failures.append(f"{what}: {status} {body!r}, expected {want}")
        for what, kw, want in [("version 8", {"version": "8"}, 426),
                               ("no Upgrade header", {"upgrade": False}, 400)]:
            status, body = ws_status(p, here, f"http://{here}", **kw)
            if status != want:
                failures.append(f"{what}: {status} {body!r}, expected {want}")
        check(not failures, "\n  ".join([""] + failures))
        # The refusals joined nothing: only the accepted handshakes came and went.
        check(hub.log_count(r"arrival .* web") == 4, "arrivals:\n" + hub.text())


def case_requests(args):
    with Hubbed(args.hub) as hub:
        p = hub.web
        host = f"Host: 127.0.0.1:{p}"

        def get(line, *headers):
            return http(p, ("\r\n".join((line, host) + headers) + "\r\n\r\n").encode())

        status, headers, body, _ = get("GET / HTTP/1.1")
        check(status == 200 and b"<title>Jaselle</title>" in body, f"the page: {status}")
        csp = headers.get("content-security-policy", [""])[0]
        check("default-src 'none'" in csp and "script-src 'self'" in csp, f"CSP: {csp!r}")
        check("set-cookie" not in headers, "a cookie was set")
        check(int(headers["content-length"][0]) == len(body), "Content-Length")
        for path, kind in [("/app.js", "text/javascript"), ("/style.css", "text/css"),
                           ("/icon.svg", "image/svg+xml"), ("/?from=phone", "text/html")]:
            status, headers, body, _ = get(f"GET {path} HTTP/1.1")
            check(status == 200 and headers["content-type"][0].startswith(kind) and body,
                  f"{path}: {status} {headers.get('content-type')}")
        status, headers, body, _ = get("HEAD / HTTP/1.1")
        check(status == 200 and body == b"" and int(headers["content-length"][0]) > 1000,
              f"HEAD: {status} {headers} {body[:40]!r}")
        status, _, _, _ = get("GET / HTTP/1.0")
        check(status == 200, f"HTTP/1.0: {status}")

        table = [
            ("POST / HTTP/1.1", (), 405),
            ("PUT /ws HTTP/1.1", (), 405),
            ("OPTIONS * HTTP/1.1", (), 400),
            ("GET /index.html HTTP/1.1", (), 404),
            ("GET /../etc/passwd HTTP/1.1", (), 404),
            ("GET /ws HTTP/1.1", (), 400),
            ("GET http://127.0.0.1/ HTTP/1.1", (), 400),
            ("GET / HTTP/2.0", (), 505),
            ("GET / HTTP/1.1", ("Content-Length: 5",), 400),
            ("GET / HTTP/1.1", ("Transfer-Encoding: chunked",), 400),
            ("GET / HTTP/1.1", (host,), 400),  # two Hosts
            ("GET / HTTP/1.1", ("X-Bad\x01: 1",), 400),
            ("GET / HTTP/1.1", ("X: a\x1bb",), 400),
            ("GET / HTTP/1.1", ("X-Fill: " + "f" * 8200,), 431),
            ("GET / HTTP/1.1", ("X-Fill: " + "f" * 7000,), 200),
        ]
        failures = []
        for line, headers, want in table:
            status, _, body, _ = get(line, *headers)
            if status != want:
                failures.append(f"{line} {headers!r:.40}: {status} {body!r}, expected {want}")
        status, _, _, _ = http(p, b"GET / HTTP/1.1\r\n\r\n")
        if status != 400:
            failures.append(f"no Host: {status}")
        check(not failures, "\n  ".join([""] + failures))

        # A request that never ends is answered 408 and closed after 10 s; meanwhile the hub
        # serves others.
        t0 = time.monotonic()
        slow = socket.create_connection((HOST, p))
        slow.sendall(b"GET / HTTP/1.1\r\n" + host.encode())
        status, _, _, _ = get("GET / HTTP/1.1")
        check(status == 200, "a slow request held the others back")
        slow.settimeout(15)
        data = b""
        while True:
            chunk = slow.recv(4096)
            if not chunk:
                break
            data += chunk
        took = time.monotonic() - t0
        check(data.startswith(b"HTTP/1.1 408") and 9.0 < took < 13.0,
              f"slow request: {data[:30]!r} after {took:.1f} s")
        slow.close()

        # Connections that send nothing are bounded per address; others still come in.
        idle = []
        try:
            for _ in range(40):
                idle.append(socket.create_connection((HOST, p)))
            time.sleep(0.3)
            closed = 0
            for s in idle:
                s.setblocking(False)
                try:
                    if s.recv(1) == b"":
                        closed += 1
                except BlockingIOError:
                    pass
                except ConnectionResetError:
                    closed += 1
            check(closed == 40 - 32, f"{closed} idle connections closed, expected 8")
            status, _, _, _ = http(p, f"GET / HTTP/1.1\r\nHost: 127.0.0.2:{p}\r\n\r\n".encode(),
                                   source="127.0.0.2")
            check(status == 403, f"another address still served: {status}")
        finally:
            for s in idle:
                s.close()


def case_limits(args):
    with Hubbed(args.hub, "--max-clients", "3", "--max-per-address", "2") as hub:
        t1, t2 = Conn(hub.port), Conn(hub.port)
        sync(t1, [t2])
        w = WsClient(hub.web)  # a third from 127.0.0.1
        check(w.status == 503, f"the per-address limit let a browser in: {w.status}")
        hub.wait_line(r"drop 127\.0\.0\.1:\d+ web limit: 2 from this address")
        w2 = WsClient(hub.web, source="127.0.0.2", host=f"127.0.0.1:{hub.web}")
        check(w2.status == 101, f"a browser from another address: {w2.status}")
        hello(w2, "Deux")
        t1.wait_bytes(1)
        t3 = Conn(hub.port, source="127.0.0.3")  # the fourth client: the total limit
        check(t3.wait_closed(), "the total limit let a TCP client in past a browser")
        w3 = WsClient(hub.web, source="127.0.0.4", host=f"127.0.0.1:{hub.web}")
        check(w3.status == 503, f"the total limit let a browser in: {w3.status}")
        hub.wait_line(r"limit: 3 clients")
        w2.close()
        check(wait_for(lambda: hub.log_count(r"departure .* web \(2 clients\)") == 1, 10),
              "the browser's departure is not counted:\n" + hub.text())
        w4 = WsClient(hub.web, source="127.0.0.4", host=f"127.0.0.1:{hub.web}")
        check(w4.status == 101, f"a place freed by a browser is not taken again: {w4.status}")
        for c in (t1, t2, t3, w4):
            c.close()


def case_backlog(args):
    for backlog, want in [("3", 3), ("0", 0), (None, 100)]:
        extra = ("--web-backlog", backlog) if backlog else ()
        with Hubbed(args.hub, *extra) as hub:
            t1, t2 = Conn(hub.port), Conn(hub.port)
            sync(t1, [t2])
            lines = [b"000000ffT> ligne %d\r\n" % i for i in range(120)]
            t1.send(b"".join(lines))
            check(t2.wait_bytes(sum(map(len, lines))), "the lines were not relayed")
            late = Conn(hub.port)
            w = WsClient(hub.web)
            got = w.wait_message(2)
            earlier = [m for m in got if m.get("earlier")]
            if want == 0:
                check(not earlier, f"--web-backlog 0 sent {earlier}")
            else:
                texts = [l["text"] for l in lines_of(earlier)]
                check(texts == [" ligne %d" % i for i in range(120 - want, 120)],
                      f"backlog {backlog}: {texts[:3]}... ({len(texts)})")
            hello(w, "W")
            check(t1.wait_bytes(1) and late.wait_bytes(1), "the arrival did not come")
            time.sleep(0.2)
            late.pump(0.1)
            check(late.take() == b"00000000System> W viens de se connecter\n",
                  "a TCP client that joined late was sent earlier lines")
            for c in (t1, t2, late, w):
                c.close()

    # With --history the backlog outlives the hub: a restarted hub gives the newest relayed
    # lines and notices of its day files, the accents as they were, and to browsers only.
    folder = tempfile.mkdtemp(prefix="jaselle-web-history-")
    try:
        with Hubbed(args.hub, "--history", folder, "--web-backlog", "4") as hub:
            t1, t2 = Conn(hub.port), Conn(hub.port)
            sync(t1, [t2])
            lines = [b"000000ffT> avant %d\r\n" % i for i in range(6)] + [
                "00ff0000T> un caf\u00e9 \u20ac <b>\r\n".encode("cp1252")]
            t1.send(b"".join(lines))
            check(t2.wait_bytes(sum(map(len, lines))), "the lines were not relayed")
            t1.close()
            t2.close()
        with Hubbed(args.hub, "--history", folder, "--web-backlog", "4") as hub:
            check(hub.wait_line(r"backlog 4 lines, 4 from the history"),
                  "the hub did not say it took the backlog from the history")
            tcp = Conn(hub.port)
            w = WsClient(hub.web)
            earlier = lines_of([m for m in w.wait_message(2) if m.get("earlier")])
            got = [(l["name"], l["color"], l["text"]) for l in earlier]
            want = [("T", "#ff0000", " avant %d" % i) for i in (3, 4, 5)] + [
                ("T", "#0000ff", " un caf\u00e9 \u20ac <b>")]
            check(got == want, f"the backlog after a restart: {got}")
            hello(w, "W")
            check(tcp.wait_bytes(1), "the arrival did not come")
            time.sleep(0.2)
            tcp.pump(0.1)
            check(tcp.take() == b"00000000System> W viens de se connecter\n",
                  "a TCP client was sent lines of the history")
            tcp.close()
            w.close()
    finally:
        shutil.rmtree(folder, ignore_errors=True)


def case_pacing(args):
    with Hubbed(args.hub, "--max-line-rate", "20") as hub:  # bursts of 100
        tcp = Conn(hub.port)
        w = WsClient(hub.web)
        hello(w, "P", "#000000")
        expect_tcp(tcp, b"00000000System> P viens de se connecter\n")
        # One burst goes at once; what is past it waits and comes at the rate, in order.
        t0 = time.monotonic()
        for i in range(140):
            w.send({"t": "say", "text": "l%d" % i})
        want = b"".join(b"00000000P> l%d\r\n" % i for i in range(140))
        check(tcp.wait_bytes(len(want), 10), f"{len(tcp.data)} of {len(want)} bytes came")
        took = time.monotonic() - t0
        got = tcp.take()
        check(got == want, f"the paced lines came changed or out of order: {got[-200:]!r}")
        check(1.2 < took < 5, f"40 lines past the burst at 20 a second took {took:.2f} s")
        # Far ahead of its rate (more than a burst waiting): closed, the relay unharmed.
        for i in range(250):
            w.send({"t": "say", "text": "f%d" % i})
        hub.wait_line(r"close 127\.0\.0\.1:\d+ web: more than 100 messages ahead of "
                      r"--max-line-rate")
        # Its close (1008) may be lost in the reset its own flood causes; the socket ends.
        check(w.wait_closed(10) and w.close_code in (1008, None), f"close code {w.close_code}")
        tcp.send(b"00000000T> encore\r\n")
        w2 = WsClient(hub.web)
        check(w2.status == 101, "the hub no longer takes browsers")
        for c in (tcp, w, w2):
            c.close()


def case_options(args):
    bad = [
        ["--web", "8022"], ["--web", "localhost:8022"], ["--web", "0.0.0.0:70000"],
        ["--web", "0.0.0.0:"], ["--web-backlog", "-1"], ["--web-backlog", "10001"],
        ["--web-host", "a b"], ["--web-host", ""], ["--web", "0.0.0.0:1", "--web", "0.0.0.0:2"],
    ]
    for argv in bad:
        code, out, err = hubdriver.run_to_end(args.hub, argv)
        check(code == 2 and err.count("\n") == 1 and "--web" in err,
              f"{argv}: exit {code}, {err!r}")
    code, out, _ = hubdriver.run_to_end(args.hub, ["--help"])
    check(code == 0 and "--web ADDR:PORT" in out and "--web-backlog" in out, "--help")
    # Two --web-host are fine; a web port that is taken ends the hub with status 1.
    with socket.socket() as taken:
        taken.bind((HOST, 0))
        taken.listen()
        port = taken.getsockname()[1]
        code, out, err = hubdriver.run_to_end(
            args.hub, ["--listen", HOST, "--port", "0", "--web", f"{HOST}:{port}",
                       "--web-host", "a.lan", "--web-host", "b.lan"])
        check(code == 1 and str(port) in err and err.count("\n") == 1,
              f"web port taken: exit {code}, {err!r}")


CASES = {
    "browsers": case_browsers,
    "hostile": case_hostile,
    "handshake": case_handshake,
    "requests": case_requests,
    "limits": case_limits,
    "backlog": case_backlog,
    "pacing": case_pacing,
    "options": case_options,
}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--hub", required=True, help="the jaselle-hub executable")
    p.add_argument("--wrap", default="", help="command to start the hub through")
    p.add_argument("case", choices=sorted(CASES))
    args = p.parse_args()
    hubdriver.WRAP.extend(shlex.split(args.wrap))
    return run_case(args.case, CASES[args.case], args)

if __name__ == "__main__":
    sys.exit(main())
