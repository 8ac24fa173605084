#!/usr/bin/env python3
"""The real program's desktop notification as a real notification daemon shows it: dunst on the
X display of with-xvfb.sh and a private session bus of this script's own. A raw client's line
that mentions the user (by name, and by an extra word of jaselle.conf) pops up a notification
whose body shows the hostile markup literally; a second line from the same sender replaces it;
a click on it gives the program's window the input focus.

    notification_dunst.py <path to the jaselle program> [<output folder for the screenshot>]

Listens on port 2200 (one at a time). Exits non-zero when a step does not happen.
The picture of docs/screenshots/notification.png comes from:
    with-xvfb.sh notification_dunst.py <jaselle> docs/screenshots
"""
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import time
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testkit import fail, wait_for  # noqa: E402

PORT = 2200
BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
"""
DUNST_CONFIG = """[global]
    font = DejaVu Sans 10
    origin = top-right
    offset = 16x16
    width = 320
    frame_width = 2
    frame_color = "#3c6e9e"
    padding = 10
    horizontal_padding = 10
    markup = full
    format = "<b>%%s</b>\\n%%b"
    icon_position = left
    min_icon_size = 32
    max_icon_size = 48
    icon_path = %s
    mouse_left_click = do_action, close_current
    show_indicators = no
[urgency_normal]
    background = "#f4f7fb"
    foreground = "#1d2733"
    timeout = 0
"""




def run(*args, env=None, check=False):
    return subprocess.run(args, capture_output=True, text=True, env=env, check=check).stdout




def windows(*query):
    return run("xdotool", "search", "--onlyvisible", *query).split()


def dunst_windows():
    return windows("--class", "Dunst")


def main():
    if len(sys.argv) not in (2, 3):
        raise SystemExit(__doc__)
    program = os.path.abspath(sys.argv[1])
    outdir = os.path.abspath(sys.argv[2]) if len(sys.argv) == 3 else None
    source = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
    icons = os.path.join(source, "data", "icons", "hicolor", "48x48", "apps")
    tmp = tempfile.mkdtemp(prefix="jaselle-notify-")
    procs = []
    try:
        home = os.path.join(tmp, "home")
        os.makedirs(os.path.join(home, ".config", "jaselle"))
        with open(os.path.join(home, ".config", "jaselle", "jaselle.conf"), "w") as f:
            f.write("[alerts]\nnotify=mentions\nhighlight_words=caf\u00e9\n")
        with open(os.path.join(tmp, "bus.conf"), "w") as f:
            f.write(BUS_CONFIG % tmp)
        with open(os.path.join(tmp, "dunstrc"), "w") as f:
            f.write(DUNST_CONFIG % icons)

        bus = subprocess.Popen(["dbus-daemon", "--config-file=" + os.path.join(tmp, "bus.conf"),
                                "--print-address=1", "--nofork", "--nopidfile"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        procs.append(bus)
        address = bus.stdout.readline().strip()
        if not address:
            fail("dbus-daemon gave no address")
        env = dict(os.environ, HOME=home, XDG_CONFIG_HOME=os.path.join(home, ".config"),
                   DBUS_SESSION_BUS_ADDRESS=address, ASAN_OPTIONS="detect_leaks=0")
        runtime = os.path.join(tmp, "runtime")
        os.makedirs(runtime, mode=0o700)
        env["XDG_RUNTIME_DIR"] = runtime
        env.pop("QT_QPA_PLATFORM", None)  # the program is to show on this Xvfb, whatever the caller's

        procs.append(subprocess.Popen(["dunst", "-config", os.path.join(tmp, "dunstrc")], env=env,
                                      stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))

        def service_up():
            out = run("dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                      "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner",
                      "string:org.freedesktop.Notifications", env=env)
            return "boolean true" in out
        wait_for(service_up, 10, "dunst taking the notification service")

        # The program beside its own jasel.cfg: the user is "Moi".
        exe = os.path.join(tmp, "jaselle")
        shutil.copy(program, exe)
        with open(os.path.join(tmp, "jasel.cfg"), "wb") as f:
            f.write(b"".join(v.encode("cp1252") + b"\r\r\n" for v in ("00000000", "Moi", "localhost", "")))
        err = open(os.path.join(tmp, "jaselle.err"), "w")
        jaselle = subprocess.Popen([exe], cwd=tmp, env=env, stderr=err)
        procs.append(jaselle)
        wid = wait_for(lambda: (windows("--name", "^Jaselle$") or [None])[0], 15, "the window")

        def connect():
            try:
                return socket.create_connection(("127.0.0.1", PORT), timeout=1)
            except OSError:
                return None
        peer = wait_for(connect, 10, "a connection to port 2200")
        time.sleep(0.3)
        # The window is not the active one (nothing gave it the focus): lines notify.
        peer.sendall(b"0000a000Bob> il y a quelqu'un ?\r\n")  # no mention: nothing
        time.sleep(0.5)
        if dunst_windows():
            fail("a line without a mention was notified")
        peer.sendall("00a00000Bob> Moi, tu viens boire un café ? <b>&</b>\r\n".encode("cp1252"))
        wait_for(dunst_windows, 5, "the notification")
        time.sleep(0.5)
        peer.sendall("00a00000Bob> Moi ? le café refroidit <i>vite</i> & bien\r\n".encode("cp1252"))
        time.sleep(1.0)
        shown = dunst_windows()
        if len(shown) != 1:
            fail("Bob's second line did not replace his notification (%d windows)" % len(shown))
        if outdir:
            os.makedirs(outdir, exist_ok=True)
            shot = os.path.join(outdir, "notification.png")
            subprocess.run(["import", "-window", "root", shot], check=True)
            print("screenshot:", shot)

        # A click on the notification: its default action gives the window the focus.
        if run("xdotool", "getwindowfocus").strip() == wid:
            fail("the window had the focus before the click")
        geometry = run("xdotool", "getwindowgeometry", "--shell", shown[0])
        values = dict(line.split("=", 1) for line in geometry.split())
        x = int(values["X"]) + int(values["WIDTH"]) // 2
        y = int(values["Y"]) + int(values["HEIGHT"]) // 2
        subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1"], check=True)
        wait_for(lambda: run("xdotool", "getwindowfocus").strip() == wid, 5,
                 "the window taking the focus after the click")
        if jaselle.poll() is not None:
            fail("the program ended")
        with open(os.path.join(tmp, "jaselle.err")) as f:
            # This display may have no sound device: the one line saying so and the one saying
            # the X bell stands in are expected; anything else is not.
            said = "".join(line for line in f if "no sound device was found" not in line and
                           "the default beep is the X bell" not in line)
        if said.strip():
            fail("the program said on standard error: " + said)
        peer.close()
        print("notification shown, replaced, clicked: the window has the focus")
    finally:
        for p in reversed(procs):
            if p.poll() is None:
                p.send_signal(signal.SIGTERM)
                try:
                    p.wait(5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    main()
