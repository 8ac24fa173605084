#!/usr/bin/env python3
"""The real program in a Wayland session: under with-weston.sh (no DISPLAY, no QT_QPA_PLATFORM)
Qt opens the window as a Wayland client by itself; raw clients' lines are relayed at once and
drawn, and the compositor's screenshot shows the window with its white transcript.

    wayland_program.py <path to the jaselle program> [<output folder for the screenshot>]

Listens on port 2200 (one at a time). Exits non-zero when a step does not happen.
"""
import glob
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testkit import fail, read_bytes  # noqa: E402

PORT = 2200
LINES = ["000000ffBob> bonjour \u00e0 tous", "0000a000Eve> Moi, tu es l\u00e0 ?",
         "00ff0000System> Ana viens de se connecter", "000000ffBob> un caf\u00e9 ?"]




def connect(deadline):
    while True:
        try:
            return socket.create_connection(("127.0.0.1", PORT), timeout=1)
        except OSError:
            if time.monotonic() > deadline:
                fail("no connection to port 2200: the window did not start")
            time.sleep(0.1)




def white_pixels(png):
    out = subprocess.run(["convert", png, "-fill", "black", "+opaque", "white",
                          "-format", "%[fx:mean*w*h]", "info:"],
                         capture_output=True, text=True, check=True).stdout
    return float(out)


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    if not os.environ.get("WAYLAND_DISPLAY") or os.environ.get("DISPLAY"):
        fail("run under with-weston.sh")
    program = os.path.abspath(sys.argv[1])
    outdir = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else None
    tmp = tempfile.mkdtemp(prefix="jaselle-wayland-")
    jaselle = None
    try:
        exe = os.path.join(tmp, "jaselle")
        shutil.copy(program, exe)
        with open(os.path.join(tmp, "jasel.cfg"), "wb") as f:
            f.write(b"".join(v.encode("cp1252") + b"\r\r\n" for v in ("00000000", "Moi", "localhost", "")))
        home = os.path.join(tmp, "home")
        os.makedirs(os.path.join(home, ".config", "jaselle"))
        with open(os.path.join(home, ".config", "jaselle", "jaselle.conf"), "w") as f:
            f.write("[alerts]\nhighlight_words=caf\u00e9\n")
        env = {k: v for k, v in os.environ.items() if k != "QT_QPA_PLATFORM"}
        env.update(HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   ASAN_OPTIONS="detect_leaks=0")
        err = open(os.path.join(tmp, "jaselle.err"), "w")
        jaselle = subprocess.Popen([exe], cwd=tmp, env=env, stderr=err)
        deadline = time.monotonic() + 15
        sender = connect(deadline)
        other = connect(deadline)
        time.sleep(0.5)
        sent = b""
        for line in LINES:
            data = line.encode("cp1252") + b"\r\n"
            sent += data
            start = time.monotonic()
            sender.sendall(data)
            got = read_bytes(other, len(data), 2.0)
            if got != data:
                fail("line not relayed: %r" % got)
            print("relayed in %.1f ms" % ((time.monotonic() - start) * 1000))
        time.sleep(1.0)
        if jaselle.poll() is not None:
            fail("the program ended (exit %d)" % jaselle.returncode)

        for old in glob.glob(os.path.join(tmp, "wayland-screenshot*.png")):
            os.remove(old)
        subprocess.run(["weston-screenshooter"], cwd=tmp, timeout=20, check=True,
                       capture_output=True)
        shots = glob.glob(os.path.join(tmp, "wayland-screenshot*.png"))
        if not shots:
            fail("weston-screenshooter wrote no picture")
        white = white_pixels(shots[0])
        print("white pixels in the screenshot: %d" % white)
        if white < 150000:  # the transcript's white area alone is about 550 x 400
            fail("the screenshot does not show the window's transcript")
        if outdir:
            os.makedirs(outdir, exist_ok=True)
            shutil.copy(shots[0], os.path.join(outdir, "wayland.png"))
        sender.close()
        other.close()
        jaselle.send_signal(signal.SIGTERM)
        if jaselle.wait(10) != 0:
            fail("exit status %d after SIGTERM" % jaselle.returncode)
        err.close()
        with open(os.path.join(tmp, "jaselle.err")) as f:
            said = f.read()
        # Qt's own notes about the session are fine; nothing may crash or repeat a complaint.
        lines = [l for l in said.splitlines() if l.startswith("jaselle:")]
        if len(lines) != len(set(lines)):
            fail("a message was said more than once:\n" + said)
        print("window opened as a Wayland client, %d lines relayed and drawn" % len(LINES))
    finally:
        if jaselle is not None and jaselle.poll() is None:
            jaselle.kill()
            jaselle.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
