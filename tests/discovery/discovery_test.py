#!/usr/bin/env python3
"""Discovery over real Avahi daemons, as on two machines of one LAN.

network (root): two network namespaces, A (10.78.0.1) and B (10.78.0.2), joined by veth pairs
to a bridge in a third, each with a D-Bus system bus of its own and an avahi-daemon of its own
(a test configuration, run as root inside a mount namespace of its own so its pid file and
socket are its own). Nothing touches the host's interfaces, buses or daemons.
  - jaselle-hub --name salle in A is found by the node's browser in B within 5 s;
  - a second hub with the same name, in B, makes one of the two take "salle #2";
  - the desktop node in B, on Xvfb, with [network] announce: it is found at 10.78.0.2:2200;
    Down in "Connecter sur" shows the completions (not itself), the list
    window "Nœuds du réseau" shows both, Enter on the first row joins that hub (its log shows
    the arrival); screenshots of both are left in the folder given;
  - the hub in A stops: the browser sees it leave;
  - the daemon in B restarts: the hub there is announced again and found again.

no-daemon (no root needed): with no system bus, and with a bus that has no Avahi on it, the
hub serves a client and logs exactly one discovery record; the browser says it is unavailable.

Usage: discovery_test.py --hub H --probe P --node N [--shots DIR] network|no-daemon
Exit codes: 0 passed, 1 failed, 77 skipped (not root, or a tool missing).
"""

import argparse
import os
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from netns import Network  # noqa: E402
from testkit import SKIP, Report, Skip, die_with_parent, read_bytes, start_xvfb, stop_process, wait_for  # noqa: E402

FIND_WITHIN_S = 5.0


class Lines:
    """A process whose standard output is read line by line on a thread of its own."""

    def __init__(self, cmd, env, name, stdin=subprocess.DEVNULL, cwd=None):
        self.name = name
        self.lines = []
        self.lock = threading.Lock()
        self.proc = subprocess.Popen(cmd, env=env, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                                     stdin=stdin, cwd=cwd, preexec_fn=die_with_parent)
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        for raw in self.proc.stdout:
            line = raw.decode(errors="replace").rstrip("\n")
            with self.lock:
                self.lines.append(line)

    def snapshot(self):
        with self.lock:
            return list(self.lines)

    def find(self, pattern, start=0):
        rx = re.compile(pattern)
        for line in self.snapshot()[start:]:
            if rx.search(line):
                return line
        return None

    def wait_for(self, pattern, timeout, start=0):
        return wait_for(lambda: self.find(pattern, start), timeout)

    def count(self, pattern):
        rx = re.compile(pattern)
        return sum(1 for l in self.snapshot() if rx.search(l))

    def stop(self, sig=signal.SIGTERM, timeout=5):
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
            try:
                self.proc.wait(timeout)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(5)
        if self.proc.stdin:
            try:
                self.proc.stdin.close()
            except OSError:
                pass
        self.thread.join(2)


BUS_CONFIG = """<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <listen>unix:path=%s</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow user="*"/>
    <allow own="*"/>
    <allow send_destination="*"/>
    <allow receive_sender="*"/>
  </policy>
</busconfig>
"""

AVAHI_CONFIG = """[server]
host-name=%s
use-ipv4=yes
use-ipv6=no
allow-interfaces=eth0
enable-dbus=yes
ratelimit-interval-usec=1000000
ratelimit-burst=1000
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
[reflector]
[rlimits]
"""


def start_bus(folder, ns=None):
    """A private bus; its address. Path sockets reach across network namespaces."""
    path = os.path.join(folder, "bus")
    conf = os.path.join(folder, "bus.conf")
    with open(conf, "w") as f:
        f.write(BUS_CONFIG % path)
    cmd = ["dbus-daemon", "--config-file=" + conf, "--nofork", "--nopidfile"]
    if ns:
        cmd = ["ip", "netns", "exec", ns] + cmd
    proc = Lines(cmd, dict(os.environ), "dbus " + folder)
    if not wait_for(lambda: os.path.exists(path), 5):
        raise RuntimeError("dbus-daemon did not start: %s" % proc.snapshot())
    return proc, "unix:path=" + path


class Machine:
    """One namespace with its bus and its Avahi daemon."""

    def __init__(self, ns, host, folder):
        self.ns, self.host, self.dir = ns, host, folder
        os.makedirs(folder, exist_ok=True)
        self.bus, self.address = start_bus(folder, ns)
        self.conf = os.path.join(folder, "avahi.conf")
        with open(self.conf, "w") as f:
            f.write(AVAHI_CONFIG % host)
        self.avahi = None

    def env(self, **more):
        env = {k: v for k, v in os.environ.items()
               if k not in ("DBUS_SESSION_BUS_ADDRESS", "WAYLAND_DISPLAY")}
        env["DBUS_SYSTEM_BUS_ADDRESS"] = self.address
        env.update(more)
        return env

    def start_avahi(self):
        # Its own /run (pid file and socket in /run/avahi-daemon), in a mount namespace of its own.
        script = ("mount -t tmpfs tmpfs /run && mkdir /run/avahi-daemon && "
                  "exec avahi-daemon -f %s --no-drop-root --no-chroot --no-rlimits --no-proc-title"
                  % self.conf)
        self.avahi = Lines(["ip", "netns", "exec", self.ns, "unshare", "-m", "--propagation",
                            "private", "sh", "-c", script], self.env(), "avahi " + self.ns)
        if not self.avahi.wait_for(r"Server startup complete", 10):
            raise RuntimeError("avahi-daemon in %s did not start:\n%s"
                               % (self.ns, "\n".join(self.avahi.snapshot())))

    def stop_avahi(self):
        if self.avahi:
            self.avahi.stop()
            self.avahi = None

    def run(self, cmd, name, **kw):
        return Lines(["ip", "netns", "exec", self.ns] + cmd, kw.pop("env", self.env()), name, **kw)

    def stop(self):
        self.stop_avahi()
        self.bus.stop()


def nodes_of(line):
    """'nodes a=1.2.3.4:2200,b=...' -> {name: 'addr:port'}"""
    body = line[len("nodes "):]
    out = {}
    for item in filter(None, body.split(",")):
        name, _, where = item.rpartition("=")
        out[name] = where
    return out


def last_nodes(probe):
    for line in reversed(probe.snapshot()):
        if line.startswith("nodes"):
            return nodes_of(line)
    return {}


# ---- the desktop node on Xvfb --------------------------------------------------------------------

class Desktop:
    def __init__(self):
        self.proc, self.display = start_xvfb("1024x768x24")

    def xdo(self, *args):
        r = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True, timeout=10,
                           env=dict(os.environ, DISPLAY=self.display))
        return r.stdout.decode().strip()

    def window(self, pid, title, timeout=15):
        found = wait_for(lambda: self.xdo("search", "--all", "--onlyvisible", "--pid", pid,
                                          "--name", title), timeout, interval=0.1)
        return int(found.split()[0]) if found else None

    def focus(self, win):
        self.xdo("windowfocus", "--sync", win)
        wait_for(lambda: self.xdo("getwindowfocus") == str(win), 3)

    def screenshot(self, path, window=None):
        subprocess.run(["import", "-display", self.display, "-window",
                        str(window) if window else "root", path], capture_output=True, timeout=15)

    def stop(self):
        stop_process(self.proc)


def settings_bytes(color, name, server):
    return b"".join(v.encode("cp1252") + b"\r\r\n" for v in (color, name, server, ""))


# ---- the cases ---------------------------------------------------------------------------------

def case_network(args, report, tmp):
    if os.geteuid() != 0:
        raise Skip("needs root for the network namespaces")
    for tool in ("ip", "dbus-daemon", "avahi-daemon", "unshare"):
        if not shutil.which(tool):
            raise Skip(tool + " not found")
    prefix = "jdisc%d" % os.getpid()
    net = Network(prefix)
    machines, procs, desk = [], [], None
    try:
        net.create_switch()
        net.attach(prefix + "-a", "pa", "10.78.0.1")
        net.attach(prefix + "-b", "pb", "10.78.0.2")
        a = Machine(prefix + "-a", "jaselle-a", os.path.join(tmp, "a"))
        machines.append(a)
        b = Machine(prefix + "-b", "jaselle-b", os.path.join(tmp, "b"))
        machines.append(b)
        a.start_avahi()
        b.start_avahi()

        # The browser runs first: the time counts from the hub's start to the node found.
        probe = b.run([args.probe], "probe B", stdin=subprocess.PIPE)
        procs.append(probe)
        report.check(probe.wait_for(r"^available$", 10), "the browser in B runs", probe.snapshot())
        t0 = time.monotonic()
        # It serves the browser page too, announced under the same name as _http._tcp.
        pages = b.run([args.probe, "_http._tcp"], "page probe B", stdin=subprocess.PIPE)
        procs.append(pages)
        hub1 = a.run([args.hub, "--name", "salle", "--web", "0.0.0.0:8022"], "hub A")
        procs.append(hub1)
        found = wait_for(lambda: last_nodes(probe).get("salle") == "10.78.0.1:2200", 10,
                         interval=0.01)
        elapsed = time.monotonic() - t0
        print("time to discover: %.2f s" % elapsed, flush=True)
        report.check(hub1.wait_for(r'^discovery: announced as "salle" \(_jaselle\._tcp port 2200, '
                                   r'_http\._tcp port 8022\)$', 5),
                     "the hub in A logs its announcement", hub1.snapshot())
        report.check(wait_for(lambda: last_nodes(pages).get("salle") == "10.78.0.1:8022", 10),
                     "the browser in B finds salle's page as _http._tcp at 10.78.0.1:8022",
                     pages.snapshot())
        report.check(found and elapsed <= FIND_WITHIN_S,
                     "the browser in B finds salle at 10.78.0.1:2200 within %g s" % FIND_WITHIN_S,
                     "%.2f s; %s" % (elapsed, probe.snapshot()))

        # Two hubs with one name: one of them takes the next name.
        hub2 = b.run([args.hub, "--name", "salle", "--port", "2201"], "hub B")
        procs.append(hub2)
        both = wait_for(lambda: set(last_nodes(probe)) == {"salle", "salle #2"}, 15)
        renamed = [h for h in (hub1, hub2) if h.find(r'^discovery: the name "salle" is taken on '
                                                     r'the network, announcing "salle #2"$')]
        report.check(both and len(renamed) == 1,
                     "two hubs named salle: one is renamed salle #2, the browser lists both",
                     "%s\nA: %s\nB: %s" % (probe.snapshot(), hub1.snapshot(), hub2.snapshot()))
        nodes = last_nodes(probe)
        report.check(sorted(nodes.values()) == ["10.78.0.1:2200", "10.78.0.2:2201"],
                     "each name resolves to its own hub's address and port", nodes)
        owner = hub1 if nodes.get("salle") == "10.78.0.1:2200" else hub2

        # The desktop node in B joins from the list.
        if shutil.which("Xvfb") and shutil.which("xdotool"):
            desk = Desktop()
            folder = os.path.join(tmp, "node")
            os.makedirs(os.path.join(folder, "run"), mode=0o700)
            shutil.copy2(args.node, os.path.join(folder, "jaselle"))
            with open(os.path.join(folder, "jasel.cfg"), "wb") as f:
                f.write(settings_bytes("000000ff", "Ana", "localhost"))
            # It announces itself too ([network] announce), and leaves itself out of its list.
            os.makedirs(os.path.join(folder, "config", "jaselle"))
            with open(os.path.join(folder, "config", "jaselle", "jaselle.conf"), "w") as f:
                f.write("[network]\nannounce=true\n")
            env = b.env(DISPLAY=desk.display, QT_QPA_PLATFORM="xcb", HOME=folder,
                        XDG_CONFIG_HOME=os.path.join(folder, "config"),
                        XDG_RUNTIME_DIR=os.path.join(folder, "run"))
            node = b.run([os.path.join(folder, "jaselle")], "node B", env=env, cwd=folder)
            procs.append(node)
            win = desk.window(node.proc.pid, "^Jaselle$")
            report.check(win is not None, "the node's window opens", node.snapshot())
            report.check(wait_for(lambda: "10.78.0.2:2200" in last_nodes(probe).values(), 10),
                         "the node with [network] announce is found at 10.78.0.2:2200",
                         probe.snapshot())
            if win:
                join_from_list(args, report, desk, win, node, owner)
        else:
            print("skip  the node on Xvfb (Xvfb or xdotool missing)", flush=True)

        # The hub in A stops: its name leaves the list.
        gone_name = [n for n, w in last_nodes(probe).items() if w == "10.78.0.1:2200"]
        t0 = time.monotonic()
        hub1.stop()
        left = wait_for(lambda: not any(w == "10.78.0.1:2200" for w in last_nodes(probe).values()), 10)
        print("time to see it leave: %.2f s" % (time.monotonic() - t0), flush=True)
        report.check(left and gone_name, "the hub in A stops: the browser sees %s leave" % gone_name,
                     probe.snapshot())

        # The daemon in B restarts: the hub there is announced again, and found again.
        mark = len(hub2.snapshot())
        pmark = len(probe.snapshot())
        b.stop_avahi()
        report.check(probe.wait_for(r"^unavailable ", 10, pmark),
                     "the daemon stops: the browser says discovery is unavailable", probe.snapshot()[pmark:])
        b.start_avahi()
        again = hub2.wait_for(r'^discovery: announced as "salle( #2)?"', 15, mark)
        report.check(again, "the daemon restarts: the hub in B is announced again", hub2.snapshot()[mark:])
        back = wait_for(lambda: "10.78.0.2:2201" in last_nodes(probe).values(), 15)
        report.check(back, "the browser finds it again", probe.snapshot()[pmark:])
        report.check(hub2.count(r"^discovery: not announced") == 1,
                     "the hub logs its daemon's absence once", hub2.snapshot()[mark:])
    finally:
        for p in reversed(procs):
            p.stop()
        for m in machines:
            m.stop()
        if desk:
            desk.stop()
        net.destroy()


def join_from_list(args, report, desk, win, node, owner):
    """Down in "Connecter sur" shows the completions; the list window joins the first row."""
    shots = args.shots
    if shots:
        os.makedirs(shots, exist_ok=True)
    # The first row once both are listed: "salle" (the list is sorted by name).
    desk.focus(win)
    desk.xdo("mousemove", "--window", win, 250, 18, "click", "1")  # "Connecter sur"
    time.sleep(0.3)
    desk.xdo("key", "End")
    desk.xdo("key", "Down")
    popup = wait_for(lambda: len(desk.xdo("search", "--onlyvisible", "--pid",
                                          node.proc.pid).split()) >= 2, 5)
    time.sleep(0.5)
    if shots:
        desk.screenshot(os.path.join(shots, "discovery-completer.png"))
    report.check(popup, "Down in \"Connecter sur\" shows the completions")
    desk.xdo("key", "Escape")
    # The popup menu from the keyboard, then its item "&Nœuds du réseau..." (N twice: the first N
    # is "&Notification de changement de nom").
    desk.focus(win)
    desk.xdo("mousemove", "--window", win, 300, 200, "click", "1")  # the transcript
    desk.xdo("key", "shift+F10")
    time.sleep(0.5)
    if shots:
        desk.screenshot(os.path.join(shots, "discovery-menu.png"))
    desk.xdo("key", "n")
    time.sleep(0.2)
    desk.xdo("key", "n")
    time.sleep(0.2)
    desk.xdo("key", "Return")
    lst = desk.window(node.proc.pid, "^N.*uds du r.*seau$", 5)
    report.check(lst is not None, "the menu opens the list window \"Nœuds du réseau\"")
    if not lst:
        return
    time.sleep(0.5)
    if shots:
        desk.screenshot(os.path.join(shots, "discovery-list.png"))
    desk.focus(lst)
    mark = len(owner.snapshot())
    desk.xdo("key", "Return")
    arrived = owner.wait_for(r"^arrival 10\.78\.0\.2:\d+ \(1 client\)$", 10, mark)
    report.check(arrived, "Enter on the first row joins that hub", owner.snapshot()[mark:])


def case_no_daemon(args, report, tmp):
    if not shutil.which("dbus-daemon"):
        raise Skip("dbus-daemon not found")
    bus, address = start_bus(os.path.join(tmp))
    try:
        for what, bus_address, why in (
                ("no system bus", "unix:path=" + os.path.join(tmp, "absent"), r"no Avahi daemon"),
                ("a bus without Avahi", address, r"the Avahi daemon does not run")):
            env = dict(os.environ, DBUS_SYSTEM_BUS_ADDRESS=bus_address)
            hub = Lines([args.hub, "--port", "0", "--name", "salle"], env, "hub")
            try:
                start = hub.wait_for(r"^start 0\.0\.0\.0:(\d+) ", 5)
                port = int(re.search(r":(\d+) ", start).group(1)) if start else 0
                # Past the first retry of a missing bus (5 s).
                c1 = socket.create_connection(("127.0.0.1", port), 5)
                c2 = socket.create_connection(("127.0.0.1", port), 5)
                hub.wait_for(r"\(2 clients\)", 5)
                c1.sendall(b"000000ffAna> bonjour\r\n")
                got = read_bytes(c2, len(b"000000ffAna> bonjour\r\n"), 5)
                report.check(got == b"000000ffAna> bonjour\r\n", what + ": the hub relays", got)
                time.sleep(6)
                records = [l for l in hub.snapshot() if l.startswith("discovery:")]
                report.check(len(records) == 1 and re.search(r"^discovery: not announced: " + why +
                                                             r".*; serving without it until a daemon runs$",
                                                             records[0]),
                             what + ": one log record", records)
                c1.close()
                c2.close()
            finally:
                hub.stop()
            probe = Lines([args.probe], env, "probe", stdin=subprocess.PIPE)
            try:
                report.check(probe.wait_for(r"^unavailable " + why, 5),
                             what + ": the browser says it is unavailable", probe.snapshot())
            finally:
                probe.stop()
    finally:
        bus.stop()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--hub", required=True)
    parser.add_argument("--probe", required=True)
    parser.add_argument("--node", required=True)
    parser.add_argument("--shots")
    parser.add_argument("case", choices=["network", "no-daemon"])
    args = parser.parse_args()
    report = Report()
    tmp = tempfile.mkdtemp(prefix="jaselle-discovery-")
    try:
        {"network": case_network, "no-daemon": case_no_daemon}[args.case](args, report, tmp)
    except Skip as e:
        print("SKIP: %s" % e, flush=True)
        return SKIP
    finally:
        shutil.rmtree(tmp, ignore_errors=True)
    if report.failures:
        print("%d failed: %s" % (len(report.failures), "; ".join(report.failures)), flush=True)
        return 1
    print("passed", flush=True)
    return 0


if __name__ == "__main__":
    sys.exit(main())
