#!/usr/bin/env python3
"""The conversation tools on the real program, on an X display, with screenshots of each.

    take_tool_screenshots.py <path to the jaselle program> <output folder>

Run under with-xvfb.sh (it needs DISPLAY); the program listens on port 2200. Writes
find.png (Ctrl+F, "cafe" typed, the matches highlighted and the count in the bar), marker.png
(lines that came while the sound options dialog was open, below the "nouveaux messages" marker),
link.png (the mouse on an address, its tooltip showing it whole) and timestamps.png (a second run
with [transcript] timestamps=true). Each picture must show what it is about (the colours of the
matches and the current one, of the marker and of the link; the names moved right of the times);
exits non-zero otherwise.

The pictures of docs/screenshots come from:
    with-xvfb.sh take_tool_screenshots.py <jaselle> docs/screenshots
"""
import os
import shutil
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import take_screenshots as shots  # noqa: E402  the program, its window and the peers

FOUND = "#FFEE58"
CURRENT = "#FF9632"
MARKER = "#B3261E"
LINK = "#0645AD"


def conversation(deadline):
    ana = shots.connect(deadline)
    time.sleep(0.2)
    shots.send(ana, "00000000System> Ana viens de se connecter\n")
    shots.send(ana, "000000ffAna> Bonjour \u00e0 tous ! On prend un caf\u00e9 ?\r\n")
    bob = shots.connect(deadline)
    time.sleep(0.2)
    shots.send(bob, "00000000System> Bob viens de se connecter\n")
    shots.send(bob, "00008000Bob> Salut Ana. Moi, tu es l\u00e0 ?\r\n")            # bold
    shots.send(ana, "000000ffAna> Le menu du Caf\u00e9 de la Gare : "
                    "https://cafe-de-la-gare.example/menu?jour=lundi\r\n")
    shots.send(bob, "00800080Bob> Un CAFE pour moi, merci.\r\n")
    return [ana, bob]


def start(program, tmp, conf=None):
    exe = os.path.join(tmp, "jaselle")
    shutil.copy2(program, exe)
    with open(os.path.join(tmp, "jasel.cfg"), "wb") as f:
        f.write(shots.settings("00800000", "Moi", "localhost"))  # navy blue
    config = os.path.join(tmp, "config")
    if conf:
        os.makedirs(os.path.join(config, "jaselle"), exist_ok=True)
        with open(os.path.join(config, "jaselle", "jaselle.conf"), "w") as f:
            f.write(conf)
    env = dict(os.environ, QT_QPA_PLATFORM="xcb", ASAN_OPTIONS="detect_leaks=0",
               PULSE_SERVER="unix:" + os.path.join(tmp, "no-server"), XDG_CONFIG_HOME=config)
    proc = subprocess.Popen([exe], cwd=tmp, env=env)
    wid = shots.wait_for(lambda: shots.window_named("Jaselle"), 15, "the main window")
    time.sleep(0.5)
    return proc, wid


def answer(wid):
    shots.focus_and_click(wid, 100, 470)
    shots.run("xdotool", "type", "--delay", "20", "Oui, je suis l\u00e0 !")
    shots.run("xdotool", "key", "Return")
    time.sleep(0.5)


def box_of(path, colour, fuzz="0%"):
    """The bounding box (x, y, w, h) of the pixels of one colour, or None."""
    out = shots.run("convert", path, "-fuzz", fuzz, "-fill", "black", "+opaque", colour, "-fill",
                    "white", "-opaque", colour, "-trim", "-format", "%w %h %X %Y", "info:",
                    check=False)
    try:
        w, h, x, y = (int(v) for v in out.replace("+", "").split())
    except ValueError:
        return None
    return None if w <= 1 and h <= 1 and x == 0 and y == 0 else (x, y, w, h)


def pixels_of(path, colour, crop=None):
    """Pixels within a few steps of the colour (anti-aliased text is rarely the colour itself),
    in the whole picture or in a part of it ("WxH+X+Y")."""
    region = ["-crop", crop, "+repage"] if crop else []
    out = shots.run("convert", path, *region, "-fuzz", "6%", "-fill", "black", "+opaque", colour,
                    "-fill", "white", "-opaque", colour, "-format", "%[fx:round(mean*w*h)]", "info:",
                    check=False)
    try:
        return int(float(out))
    except ValueError:
        return 0


def require(path, colours, failures):
    """Enough pixels of each colour that they are what is drawn, not another text's edges."""
    for name, colour, *crop in colours:
        count = pixels_of(path, colour, *crop)
        print("%s: %d pixels of %s (%s)" % (os.path.basename(path), count, name, colour))
        if count < 40:
            failures.append("%s shows no %s (%s)" % (os.path.basename(path), name, colour))


def geometry(wid):
    info = shots.run("xwininfo", "-id", wid)
    values = {}
    for line in info.splitlines():
        line = line.strip()
        for key in ("Absolute upper-left X", "Absolute upper-left Y", "Width", "Height"):
            if line.startswith(key + ":"):
                values[key] = int(line.split(":")[1])
    return (values["Absolute upper-left X"], values["Absolute upper-left Y"],
            values["Width"], values["Height"])


def main():
    program, outdir = sys.argv[1], sys.argv[2]
    os.makedirs(outdir, exist_ok=True)
    failures = []
    for run in ("defaults", "timestamps"):
        tmp = tempfile.mkdtemp(prefix="jaselle-tools-")
        proc = None
        peers = []
        try:
            conf = "[transcript]\ntimestamps=true\n" if run == "timestamps" else None
            proc, wid = start(program, tmp, conf)
            peers = conversation(time.monotonic() + 10)
            answer(wid)
            if run == "timestamps":
                path = os.path.join(outdir, "timestamps.png")
                shots.screenshot(wid, path, white_at=(300, 350))
                # The names in red ("Ana>") stand right of the times, not at the margin.
                red = box_of(path, "#FF0000", "10%")
                print("timestamps.png: the red names start at x=%s" % (red and red[0]))
                if red is None or red[0] < 30:
                    failures.append("timestamps.png: no time before the lines (red names at %r)" % (red,))
                continue

            # Find: Ctrl+F, a query without its accent, one step back.
            shots.run("xdotool", "key", "ctrl+f")
            time.sleep(0.3)
            shots.run("xdotool", "type", "--delay", "30", "cafe")
            shots.run("xdotool", "key", "shift+Return")
            time.sleep(0.5)
            path = os.path.join(outdir, "find.png")
            shots.screenshot(wid, path)
            require(path, [("match", FOUND), ("current match", CURRENT)], failures)
            red = box_of(path, "#FF0000", "10%")
            if red is None or red[0] > 10:
                failures.append("find.png: the red names are not at the margin (%r)" % (red,))
            shots.run("xdotool", "key", "Escape")
            time.sleep(0.3)

            # Away from the window (a dialog holds it), two lines come; back, the marker.
            shots.run("xdotool", "key", "ctrl+o")
            shots.wait_for(lambda: shots.window_named("Options sonores..."), 5, "the sound options dialog")
            shots.send(peers[1], "00008000Bob> Je pars dans cinq minutes.\r\n")
            shots.send(peers[0], "000000ffAna> Moi aussi, on se retrouve en bas.\r\n")
            shots.run("xdotool", "key", "Escape")
            shots.wait_for(lambda: not shots.window_named("Options sonores..."), 5, "closing the dialog")
            shots.focus_and_click(wid, 100, 470)
            time.sleep(0.5)
            path = os.path.join(outdir, "marker.png")
            shots.screenshot(wid, path)
            require(path, [("marker", MARKER)], failures)

            # The mouse on the address: underlined, its tooltip shows it whole.
            box = box_of(path, LINK)
            if box is None:
                failures.append("no link in marker.png to point at")
            else:
                x, y, w, h = box
                shots.run("xdotool", "mousemove", "--window", wid, str(x + w // 3), str(y + h // 2))
                time.sleep(1.5)  # the tooltip's delay
                left, top, width, height = geometry(wid)
                path = os.path.join(outdir, "link.png")
                shots.run("import", "-window", "root", "-crop",
                          "%dx%d+%d+%d" % (width, height, left, top), "+repage", path)
                print("wrote", path)
                require(path, [("link", LINK)], failures)
            if proc.poll() is not None:
                raise SystemExit("FAIL: the program ended (code %s)" % proc.returncode)
        finally:
            for p in peers:
                p.close()
            shots.stop(proc)
            shutil.rmtree(tmp, ignore_errors=True)
    if failures:
        print("FAIL: " + "; ".join(failures))
        return 1
    print("PASS")
    return 0


if __name__ == "__main__":
    sys.exit(main())
