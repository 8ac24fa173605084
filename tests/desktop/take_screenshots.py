#!/usr/bin/env python3
"""Shows the real program on an X display with a short conversation and takes screenshots of it.

    take_screenshots.py <path to the jaselle program> <output folder> [--suffix S] [--dialog]
                        [--keys] [--language fr|en] | --preferences

Run under with-xvfb.sh (it needs DISPLAY); the program listens on port 2200. Writes
main<S>.png (the main window after a few coloured, italic and bold lines and an echo) and, with
--dialog, options<S>.png (the sound options dialog opened with Ctrl+O). With --keys it also checks
that the Menu key on the transcript opens the popup menu, and tells whether Shift+F10 does (not
required yet: --require-shift-f10 makes it so). Exits non-zero when the window never shows, a
screenshot is missing or blank, or a required key opens nothing.

With --preferences it tells another story instead, from a prepared jaselle.conf (status bar and
reconnecting on): a fake upstream server holds port 2200, so the node cannot listen; the user
connects to it with Alt+C, the server sends a line and goes away, and the node waits to try
again. It writes statusbar<S>.png (the window with its status bar) and preferences<S>.png (the
dialog opened with Ctrl+P).

The pictures of docs/screenshots come from:
    with-xvfb.sh take_screenshots.py <jaselle> docs/screenshots --dialog
    with-xvfb.sh take_screenshots.py <jaselle> docs/screenshots --preferences
    QT_SCALE_FACTOR=2 with-xvfb.sh -s 1280x1024x24 take_screenshots.py <jaselle> docs/screenshots \
        --suffix=-x2
    with-xvfb.sh take_screenshots.py <jaselle> docs/screenshots --dialog --language en --suffix=-en
    with-xvfb.sh take_screenshots.py <jaselle> docs/screenshots --preferences --language en --suffix=-en
(of the English run, docs/screenshots keeps main-en.png and preferences-en.png)
"""
import argparse
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testkit import wait_for  # noqa: E402

PORT = 2200


def settings(color, name, server, sound=""):
    return b"".join(v.encode("cp1252") + b"\r\r\n" for v in (color, name, server, sound))


def run(*args, check=True):
    return subprocess.run(args, check=check, capture_output=True, text=True).stdout




def window_named(name):
    out = run("xdotool", "search", "--onlyvisible", "--name", "^%s$" % name, check=False).split()
    return out[0] if out else None


def mapped_top_levels():
    """The ids of the mapped children of the root window (popup menus are among them)."""
    out = run("xwininfo", "-root", "-children")
    ids = set()
    for line in out.splitlines():
        line = line.strip()
        if line.startswith("0x"):
            wid = line.split()[0]
            info = run("xwininfo", "-id", wid, check=False)
            if "IsViewable" in info:
                ids.add(wid)
    return ids


def connect(deadline):
    while True:
        try:
            return socket.create_connection(("127.0.0.1", PORT), timeout=2)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def send(sock, text):
    sock.sendall(text.encode("cp1252"))
    time.sleep(0.15)


def conversation(deadline):
    ana = connect(deadline)
    time.sleep(0.2)
    send(ana, "00000000System> Ana viens de se connecter\n")
    send(ana, "000000ffAna> Bonjour \u00e0 tous !\r\n")
    bob = connect(deadline)
    time.sleep(0.2)
    send(bob, "00000000System> Bob viens de se connecter\n")
    send(bob, "00008000Bob> Salut Ana. Moi, tu es l\u00e0 ?\r\n")          # mentions Moi: bold
    send(ana, "000000ffAna> Caf\u00e9 \u00e0 10 h, qui vient ?\r\n")
    send(bob, "00800080Bob> Moi je viens, et toi Moi ?\r\n")               # bold
    send(ana, "00000000System> Ana a chang\u00e9 son pseudo en : Anna\n")   # italic
    return [ana, bob]


def focus_and_click(wid, x, y):
    run("xdotool", "windowfocus", "--sync", wid, check=False)
    run("xdotool", "mousemove", "--window", wid, str(x), str(y), "click", "1")
    time.sleep(0.2)


def pixel(path, x, y):
    return run("convert", path, "-format", "%%[pixel:p{%d,%d}]" % (x, y), "info:").strip()


def screenshot(wid, path, white_at=None):
    run("import", "-window", wid, path)
    if not os.path.getsize(path):
        raise SystemExit("FAIL: empty screenshot " + path)
    if white_at is not None and pixel(path, *white_at) not in ("white", "srgb(255,255,255)"):
        raise SystemExit("FAIL: %s: %s at %s where the transcript should be white"
                         % (path, pixel(path, *white_at), white_at))
    print("wrote", path)


def popup_opens(key, transcript_xy, wid):
    focus_and_click(wid, *transcript_xy)
    before = mapped_top_levels()
    run("xdotool", "key", key)
    time.sleep(0.5)
    opened = mapped_top_levels() - before
    if opened:
        run("xdotool", "key", "Escape")
        time.sleep(0.3)
    return bool(opened)


def stop(proc):
    """Ends the program as the desktop would (SIGTERM), killing it if it does not go."""
    if proc is not None and proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()


PREFERENCES = """[upstream]
reconnect=true
[alerts]
notify=mentions
highlight_words="caf\u00e9, r\u00e9union"
[window]
status_bar=true
[transcript]
ignored="Spam, Robot"
"""


def preferences_story(exe, tmp, env, outdir, suffix, at, language=None):
    """The status bar and the preferences dialog: see the module's text."""
    config = os.path.join(tmp, "config", "jaselle")
    os.makedirs(config)
    with open(os.path.join(config, "jaselle.conf"), "w", encoding="utf-8") as f:
        f.write(PREFERENCES if not language else
                PREFERENCES.replace("status_bar=true\n", "status_bar=true\nlanguage=%s\n" % language))
    title = "Preferences" if language == "en" else "Pr\u00e9f\u00e9rences"
    with open(os.path.join(tmp, "jasel.cfg"), "wb") as f:
        f.write(settings("00800000", "Moi", "127.0.0.1"))
    upstream = socket.socket()
    upstream.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    upstream.bind(("127.0.0.1", PORT))
    upstream.listen(1)
    proc = subprocess.Popen([exe], cwd=tmp, env=env)
    try:
        wid = wait_for(lambda: window_named("Jaselle"), 15, "the main window")
        time.sleep(0.5)
        focus_and_click(wid, *at(300, 200))
        run("xdotool", "key", "alt+c")
        upstream.settimeout(10)
        peer, _ = upstream.accept()
        peer.recv(256)  # the arrival notice
        upstream.close()  # from now on a try is refused
        send(peer, "000000ffAna> Bonjour Moi, on se retrouve au caf\u00e9 ?\r\n")
        send(peer, "00008000Bob> Je red\u00e9marre le serveur, \u00e0 tout de suite.\r\n")
        peer.close()
        time.sleep(3)  # the first retry (2 s) is refused, the next is announced
        screenshot(wid, os.path.join(outdir, "statusbar%s.png" % suffix), white_at=at(300, 350))
        run("xdotool", "key", "ctrl+p")
        dlg = wait_for(lambda: window_named(title), 5, "the preferences dialog")
        time.sleep(0.5)
        screenshot(dlg, os.path.join(outdir, "preferences%s.png" % suffix))
        run("xdotool", "key", "Escape")
        wait_for(lambda: not window_named(title), 5, "closing the dialog")
        if proc.poll() is not None:
            raise SystemExit("FAIL: the program ended (code %s)" % proc.returncode)
        print("PASS")
        return 0
    finally:
        upstream.close()
        stop(proc)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("program")
    parser.add_argument("outdir")
    parser.add_argument("--suffix", default="")
    parser.add_argument("--dialog", action="store_true")
    parser.add_argument("--keys", action="store_true")
    parser.add_argument("--require-shift-f10", action="store_true")
    parser.add_argument("--preferences", action="store_true")
    parser.add_argument("--language", choices=("fr", "en"), default=None,
                        help="[window] language in a prepared jaselle.conf (default: no file)")
    args = parser.parse_args()
    os.makedirs(args.outdir, exist_ok=True)
    scale = float(os.environ.get("QT_SCALE_FACTOR", "1") or 1)

    tmp = tempfile.mkdtemp(prefix="jaselle-shot-")
    proc = None
    peers = []
    failures = []
    try:
        exe = os.path.join(tmp, "jaselle")
        shutil.copy2(args.program, exe)
        with open(os.path.join(tmp, "jasel.cfg"), "wb") as f:
            f.write(settings("00800000", "Moi", "localhost"))  # navy blue
        env = dict(os.environ, QT_QPA_PLATFORM="xcb", ASAN_OPTIONS="detect_leaks=0",
                   PULSE_SERVER="unix:" + os.path.join(tmp, "no-server"),
                   XDG_CONFIG_HOME=os.path.join(tmp, "config"))  # not the user's jaselle.conf

        def at(x, y):
            return int(x * scale), int(y * scale)

        if args.preferences:
            return preferences_story(exe, tmp, env, args.outdir, args.suffix, at, args.language)
        if args.language:
            os.makedirs(os.path.join(tmp, "config", "jaselle"))
            with open(os.path.join(tmp, "config", "jaselle", "jaselle.conf"), "w") as f:
                f.write("[window]\nlanguage=%s\n" % args.language)
        options_title = "Sound options..." if args.language == "en" else "Options sonores..."
        proc = subprocess.Popen([exe], cwd=tmp, env=env)
        wid = wait_for(lambda: window_named("Jaselle"), 15, "the main window")
        time.sleep(0.5)
        peers = conversation(time.monotonic() + 10)

        # The local user answers from the keyboard: the message box, then Enter.
        focus_and_click(wid, *at(100, 470))
        run("xdotool", "type", "--delay", "20", "Oui, je suis l\u00e0 !")
        run("xdotool", "key", "Return")
        time.sleep(0.5)
        screenshot(wid, os.path.join(args.outdir, "main%s.png" % args.suffix), white_at=at(300, 350))

        if args.dialog:
            run("xdotool", "key", "ctrl+o")
            dlg = wait_for(lambda: window_named(options_title), 5, "the sound options dialog")
            time.sleep(0.5)
            screenshot(dlg, os.path.join(args.outdir, "options%s.png" % args.suffix))
            run("xdotool", "key", "Escape")
            wait_for(lambda: not window_named(options_title), 5, "closing the dialog")

        if args.keys:
            for key, required in (("Menu", True), ("shift+F10", args.require_shift_f10)):
                ok = popup_opens(key, at(300, 200), wid)
                print("%s on the transcript: %s" % (key, "opens the popup menu" if ok else "NOTHING"))
                if required and not ok:
                    failures.append(key)

        if proc.poll() is not None:
            raise SystemExit("FAIL: the program ended (code %s)" % proc.returncode)
        if failures:
            print("FAIL: keys that open no menu:", ", ".join(failures))
            return 1
        print("PASS")
        return 0
    finally:
        for p in peers:
            p.close()
        stop(proc)
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
