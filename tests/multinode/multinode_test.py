#!/usr/bin/env python3
"""A chat tree of four real Jaselle nodes, driven by keyboard as a person would.

    Hub (10.77.0.1)
     |-- Ana (10.77.0.2)
     `-- Ben (10.77.0.3)
          `-- Cleo (10.77.0.4)

Each node runs from a folder of its own (its own jasel.cfg) in a network namespace of its own,
joined to the others by a veth pair to a bridge in a "switch" namespace; nothing touches the
host's interfaces. All windows share one Xvfb display: X clients in other network namespaces
reach it through the path socket /tmp/.X11-unix/X<n> (the abstract one is per namespace).

A raw TCP observer is connected as one more client to every node; since a node sends the same
bytes to all its clients, an observer sees exactly what its node passes on to its clients.
Transcripts are read back through the X primary selection (Ctrl+A in the transcript).

Usage: multinode_test.py <path of the jaselle binary>
Exit codes: 0 passed, 1 failed, 77 skipped (not root, or a needed tool is missing).
"""

import ctypes
import ctypes.util
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from netns import Network, connect_in_namespace, run  # noqa: E402
from testkit import SKIP, Report, Skip, die_with_parent, start_xvfb, stop_process, wait_for  # noqa: E402

DEADLINE_S = 150          # the whole run, cleanup included, stays under ctest's TIMEOUT
PORT = 2200

# name, address, colour as written in jasel.cfg, upstream address typed in "Connecter sur"
NODES = [
    ("Hub", "10.77.0.1", "00008000", "localhost"),
    ("Ana", "10.77.0.2", "000000ff", "10.77.0.1"),
    ("Ben", "10.77.0.3", "00ff0000", "10.77.0.1"),
    ("Cleo", "10.77.0.4", "00800080", "10.77.0.3"),
]

# ---- small helpers -----------------------------------------------------------------------------

def wait_until(pred, timeout, step=0.05):
    return wait_for(pred, timeout, interval=step)


def chat_line(color, name, text):
    return ("%s%s> %s\r\n" % (color, name, text)).encode("cp1252")


def notice(text):
    return ("00000000System> %s\n" % text).encode("cp1252")


def settings_bytes(color, name, server):
    return b"".join(v.encode("cp1252") + b"\r\r\n" for v in (color, name, server, ""))


# ---- the network -------------------------------------------------------------------------------

def tcp_sockets(ns):
    """(state, local, peer) of every TCP socket of the namespace but the listeners."""
    out = run(["ip", "netns", "exec", ns, "ss", "-Htan"])
    rows = []
    for line in out.splitlines():
        f = line.split()
        if len(f) >= 5 and f[0] != "LISTEN":
            rows.append((f[0], f[3], f[4]))
    return rows


def listening(ns):
    return ":%d" % PORT in run(["ip", "netns", "exec", ns, "ss", "-Htln"])


# ---- X: the display, xdotool and the few Xlib calls xdotool lacks ------------------------------

class XEventBuf(ctypes.Union):
    _fields_ = [("type", ctypes.c_int), ("pad", ctypes.c_long * 24)]


class XClientMessageEvent(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5)]


class Xlib:
    """Asks a window to close as its close box would (WM_DELETE_WINDOW; there is no window
    manager, and xdotool's windowclose destroys the window instead), and reads the primary
    selection."""

    SELECTION_NOTIFY = 31
    CLIENT_MESSAGE = 33

    def __init__(self, display):
        path = ctypes.util.find_library("X11")
        if not path:
            raise Skip("libX11 not found")
        x = self.x = ctypes.CDLL(path)
        vp, ul, i = ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int
        x.XOpenDisplay.restype = vp
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XInternAtom.restype = ul
        x.XInternAtom.argtypes = [vp, ctypes.c_char_p, i]
        x.XDefaultRootWindow.restype = ul
        x.XDefaultRootWindow.argtypes = [vp]
        x.XCreateSimpleWindow.restype = ul
        x.XCreateSimpleWindow.argtypes = [vp, ul, i, i, ctypes.c_uint, ctypes.c_uint, ctypes.c_uint, ul, ul]
        x.XConvertSelection.argtypes = [vp, ul, ul, ul, ul, ul]
        x.XSetSelectionOwner.argtypes = [vp, ul, ul, ul]
        x.XGetSelectionOwner.restype = ul
        x.XGetSelectionOwner.argtypes = [vp, ul]
        x.XPending.argtypes = [vp]
        x.XNextEvent.argtypes = [vp, vp]
        x.XFlush.argtypes = [vp]
        x.XSendEvent.argtypes = [vp, ul, i, ctypes.c_long, vp]
        x.XGetWindowProperty.argtypes = [vp, ul, ul, ctypes.c_long, ctypes.c_long, i, ul,
                                         ctypes.POINTER(ul), ctypes.POINTER(i), ctypes.POINTER(ul),
                                         ctypes.POINTER(ul), ctypes.POINTER(vp)]
        x.XFree.argtypes = [vp]
        x.XCloseDisplay.argtypes = [vp]
        self.dpy = x.XOpenDisplay(display.encode())
        if not self.dpy:
            raise RuntimeError("cannot open display " + display)
        self.win = x.XCreateSimpleWindow(self.dpy, x.XDefaultRootWindow(self.dpy), 0, 0, 1, 1, 0, 0, 0)
        atom = lambda n: x.XInternAtom(self.dpy, n, 0)
        self.primary, self.utf8 = atom(b"PRIMARY"), atom(b"UTF8_STRING")
        self.prop = atom(b"JASELLE_TEST_SELECTION")
        self.protocols, self.delete = atom(b"WM_PROTOCOLS"), atom(b"WM_DELETE_WINDOW")

    def close(self):
        if self.dpy:
            self.x.XCloseDisplay(self.dpy)
            self.dpy = None

    def _drain(self, wanted_type, timeout):
        ev = XEventBuf()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while self.x.XPending(self.dpy):
                self.x.XNextEvent(self.dpy, ctypes.byref(ev))
                if ev.type == wanted_type:
                    return True
            time.sleep(0.02)
        return False

    def request_close(self, window):
        ev = XClientMessageEvent(type=self.CLIENT_MESSAGE, window=window,
                                 message_type=self.protocols, format=32)
        ev.data[0], ev.data[1] = self.delete, 0
        self.x.XSendEvent(self.dpy, window, 0, 0, ctypes.byref(ev))
        self.x.XFlush(self.dpy)

    def take_primary(self):
        """Owns the primary selection, so that a later owner is known to have selected anew."""
        self.x.XSetSelectionOwner(self.dpy, self.primary, self.win, 0)
        self.x.XFlush(self.dpy)

    def primary_taken_by_other(self):
        return self.x.XGetSelectionOwner(self.dpy, self.primary) not in (0, self.win)

    def read_primary(self, timeout=3):
        self.x.XConvertSelection(self.dpy, self.primary, self.utf8, self.prop, self.win, 0)
        self.x.XFlush(self.dpy)
        if not self._drain(self.SELECTION_NOTIFY, timeout):
            return None
        at, fmt = ctypes.c_ulong(), ctypes.c_int()
        n, after, data = ctypes.c_ulong(), ctypes.c_ulong(), ctypes.c_void_p()
        self.x.XGetWindowProperty(self.dpy, self.win, self.prop, 0, 1 << 20, 1, 0, ctypes.byref(at),
                                  ctypes.byref(fmt), ctypes.byref(n), ctypes.byref(after),
                                  ctypes.byref(data))
        if not data.value:
            return ""
        text = ctypes.string_at(data, n.value).decode("utf-8", errors="replace")
        self.x.XFree(data)
        return text


class Desktop:
    """The Xvfb display and the person at the keyboard (xdotool)."""

    def __init__(self):
        self.proc = None
        self.display = None
        self.xlib = None

    def start(self):
        self.proc, self.display = start_xvfb("1280x1024x24")
        self.xlib = Xlib(self.display)

    def stop(self):
        if self.xlib:
            self.xlib.close()
        stop_process(self.proc)

    def xdo(self, *args, timeout=10):
        env = dict(os.environ, DISPLAY=self.display)
        r = subprocess.run(["xdotool"] + [str(a) for a in args], capture_output=True,
                           timeout=timeout, env=env)
        return r.stdout.decode().strip()

    def window_of(self, pid, timeout=15):
        found = wait_until(lambda: self.xdo("search", "--all", "--onlyvisible", "--pid", pid,
                                            "--name", "^Jaselle$"), timeout, 0.1)
        if not found:
            raise RuntimeError("no window for process %d" % pid)
        return int(found.split()[0])

    def focus(self, win):
        self.xdo("windowfocus", "--sync", win)
        wait_until(lambda: self.xdo("getwindowfocus") == str(win), 3)

    def key(self, win, *keys):
        self.focus(win)
        self.xdo("key", "--clearmodifiers", *keys)

    def click(self, win, x, y):
        self.focus(win)
        self.xdo("mousemove", "--window", win, x, y, "click", "1")

    def type_line(self, win, text):
        """Clicks into the message box, types the text and presses Enter."""
        height = int(dict(l.split("=") for l in
                          self.xdo("getwindowgeometry", "--shell", win).splitlines())["HEIGHT"])
        self.click(win, 150, height - 41 + 18)   # the message box, in the bottom bar
        self.xdo("type", "--delay", "15", text)
        self.xdo("key", "Return")

    def transcript(self, win):
        """The transcript's text: click into it, Ctrl+A, read the selection, Ctrl+End so that
        the caret stands at the end again (received lines go in at the selection)."""
        self.xlib.take_primary()
        self.click(win, 120, 150)
        self.xdo("key", "ctrl+a")
        fresh = wait_until(self.xlib.primary_taken_by_other, 3)
        text = self.xlib.read_primary() if fresh else None
        self.xdo("key", "ctrl+End")
        return text if text is not None else ""

    def screenshot(self, path):
        if shutil.which("import"):
            subprocess.run(["import", "-display", self.display, "-window", "root", path],
                           capture_output=True, timeout=15)


# ---- the nodes and their observers -------------------------------------------------------------

class Node:
    """One program instance: its folder (binary and jasel.cfg), its namespace, its window."""

    def __init__(self, prefix, root, binary, row):
        self.name, self.addr, self.color, self.server = row
        self.ns = "%s-%s" % (prefix, self.name.lower())
        self.dir = os.path.join(root, self.name)
        os.makedirs(os.path.join(self.dir, "run"), mode=0o700)
        shutil.copy2(binary, os.path.join(self.dir, "jaselle"))
        self.cfg = os.path.join(self.dir, "jasel.cfg")
        self.cfg_bytes = settings_bytes(self.color, self.name, self.server)
        with open(self.cfg, "wb") as f:
            f.write(self.cfg_bytes)
        self.proc = None
        self.win = None
        self.log = os.path.join(root, self.name + ".log")

    def start(self, display):
        env = {k: v for k, v in os.environ.items()
               if k not in ("WAYLAND_DISPLAY", "SESSION_MANAGER", "QT_QPA_PLATFORM")}
        env.update(DISPLAY=display, QT_QPA_PLATFORM="xcb", HOME=self.dir,
                   XDG_CONFIG_HOME=os.path.join(self.dir, "config"),
                   XDG_RUNTIME_DIR=os.path.join(self.dir, "run"))
        with open(self.log, "wb") as log:
            # ip netns exec execs the program, so the pid is the node's own (xdotool --pid).
            self.proc = subprocess.Popen(["ip", "netns", "exec", self.ns,
                                          os.path.join(self.dir, "jaselle")],
                                         env=env, cwd=self.dir, stdout=log, stderr=log,
                                         stdin=subprocess.DEVNULL, preexec_fn=die_with_parent)

    def cfg_state(self):
        st = os.stat(self.cfg)
        with open(self.cfg, "rb") as f:
            return (st.st_ino, st.st_mtime_ns, f.read())


class Observer:
    """A silent raw client of one node: records every byte the node sends to its clients."""

    def __init__(self, node):
        self.node = node
        self.sock = connect_in_namespace(node.ns, "127.0.0.1", PORT)
        self.sock.settimeout(0.2)
        self.data = bytearray()
        self.eof = False
        self.lock = threading.Lock()
        self.stopping = False
        self.thread = threading.Thread(target=self._read, daemon=True)
        self.thread.start()

    def _read(self):
        while not self.stopping:
            try:
                chunk = self.sock.recv(65536)
            except socket.timeout:
                continue
            except OSError:
                chunk = b""
            with self.lock:
                if not chunk:
                    self.eof = True
                    return
                self.data += chunk

    def lines(self):
        with self.lock:
            return [l + b"\n" for l in bytes(self.data).split(b"\n")[:-1]]

    def got(self, line):
        return line in self.lines()

    def wait_for(self, line, timeout=8):
        return wait_until(lambda: self.got(line), timeout)

    def wait_eof(self, timeout=8):
        return wait_until(lambda: self.eof, timeout)

    def close(self):
        self.stopping = True
        self.thread.join(2)
        try:
            self.sock.close()
        except OSError:
            pass


def upstream_open(node, upstream):
    """Whether the node still holds an open (or half-closed by the peer) connection upstream."""
    peer = "%s:%d" % (upstream.addr, PORT)
    return any(p == peer and s in ("ESTAB", "CLOSE-WAIT") for s, _, p in tcp_sockets(node.ns))


def client_count(node):
    local = ":%d" % PORT
    return sum(1 for s, l, _ in tcp_sockets(node.ns) if s == "ESTAB" and l.endswith(local))


# ---- the scenario ------------------------------------------------------------------------------

# One line typed at each node, in this order.
TYPED = [("Ana", "bonjour de Ana"), ("Cleo", "salut de Cleo"), ("Ben", "ici Ben"), ("Hub", "Hub parle")]
# Whose lines each node passes on to its clients: its own, and its clients' lines to the other
# clients; never a line that came from its upstream node.
PASSES_ON = {
    "Hub": {"Ana", "Ben", "Hub"},   # Cleo's line never went up from Ben
    "Ana": {"Ana"},                 # Ben's and Hub's lines came from upstream
    "Ben": {"Cleo", "Ben"},         # Ana's and Hub's lines came from upstream
    "Cleo": {"Cleo"},               # Ben's line came from upstream
}
# Whose lines each transcript shows: its own echo, its clients' lines and its upstream's lines.
SHOWN = {
    "Hub": {"Ana", "Ben", "Hub"},
    "Ana": {"Ana", "Ben", "Hub"},
    "Ben": {"Ana", "Cleo", "Ben", "Hub"},
    "Cleo": {"Cleo", "Ben"},
}
CUT = "Le serveur a coup\u00e9"
DISCONNECTED = "D\u00e9connect\u00e9"
TERMINE = b"Termine\n"


class Tree:
    """The scenario, phase by phase, on the four running nodes and their observers."""

    def __init__(self, rep, desk, nodes, observers):
        self.rep, self.desk, self.observers = rep, desk, observers
        self.nodes = nodes
        self.by_name = {n.name: n for n in nodes}
        self.hub, self.ana, self.ben, self.cleo = nodes

    def run(self):
        for phase in (self.build, self.exchange_lines, self.ben_disconnects, self.hub_closes,
                      self.others_get_sigterm):
            phase()

    def observe(self, node):
        self.observers[node.name] = Observer(node)
        return self.observers[node.name]

    def build(self):
        """Observers join before a node's user presses anything that their arrival would change
        (an accepted client turns the button into "&Déconnecter")."""
        rep, desk, hub, ben = self.rep, self.desk, self.hub, self.ben
        for node, (x, y) in zip(self.nodes, [(0, 0), (640, 0), (0, 512), (640, 512)]):
            desk.xdo("windowmove", node.win, x, y)   # apart, so that clicks land on the window meant
        obs_h = self.observe(hub)
        wait_until(lambda: client_count(hub) == 1, 3)
        # "&Connecter" is Alt+C; "Connecter sur" comes from each node's jasel.cfg.
        self.connect(self.ana, hub, obs_h)
        self.connect(ben, hub, obs_h)
        self.observe(self.ana)
        self.connect(self.cleo, ben, self.observe(ben))
        self.observe(self.cleo)
        rep.check(wait_until(lambda: client_count(hub) == 3 and client_count(ben) == 2, 3),
                  "the tree stands: Hub has Ana, Ben and its observer; Ben has Cleo and its observer")

    def connect(self, node, server, server_observer):
        self.desk.key(node.win, "alt+c")
        self.rep.check(server_observer.wait_for(notice(node.name + " viens de se connecter")),
                       "%s connects to %s by Alt+C: %s passes the arrival notice on to its clients"
                       % (node.name, server.name, server.name))

    def exchange_lines(self):
        rep, obs = self.rep, self.observers
        said = {}
        for name, text in TYPED:
            node = self.by_name[name]
            self.desk.type_line(node.win, text)
            said[name] = (chat_line(node.color, name, text), "%s> %s" % (name, text))
        for where, names in PASSES_ON.items():
            for who in sorted(names):
                rep.check(obs[where].wait_for(said[who][0]),
                          "%s passes %s's line on to its clients" % (where, who),
                          "observer of %s got: %r" % (where, obs[where].lines()))
        time.sleep(0.8)  # let any wrong relay arrive before the absences are checked
        for where, names in PASSES_ON.items():
            for who in sorted(set(said) - names):
                rep.check(not obs[where].got(said[who][0]),
                          "%s does not pass %s's line on" % (where, who),
                          "observer of %s got: %r" % (where, obs[where].lines()))
        for node in self.nodes:
            text = self.desk.transcript(node.win)
            for who in sorted(said):
                want = who in SHOWN[node.name]
                rep.check((said[who][1] in text) == want, "%s's transcript %s %s's line"
                          % (node.name, "shows" if want else "lacks", who), "transcript: %r" % text)

    def ben_disconnects(self):
        """Ben presses "&Déconnecter", whose mnemonic is Alt+D."""
        rep, obs, hub, ben, cleo = self.rep, self.observers, self.hub, self.ben, self.cleo
        self.desk.key(ben.win, "alt+d")
        rep.check(obs["Hub"].wait_for(notice("Ben est parti(e)")),
                  "Ben disconnects: his departure notice reaches Hub, which passes it on to its clients")
        rep.check(obs["Ben"].wait_for(TERMINE), "Ben disconnects: his clients receive \"Termine\"")
        rep.check(wait_until(lambda: not upstream_open(cleo, ben), 5),
                  "Cleo closes her connection to Ben on \"Termine\"", repr(tcp_sockets(cleo.ns)))
        rep.check(wait_until(lambda: client_count(ben) == 1, 5),
                  "Ben is left with its observer as only client", repr(tcp_sockets(ben.ns)))
        rep.check(wait_until(lambda: not upstream_open(ben, hub), 5),
                  "Ben's connection to Hub is closed", repr(tcp_sockets(ben.ns)))
        time.sleep(0.3)
        rep.check(not obs["Hub"].got(TERMINE), "Hub's clients receive no \"Termine\" from Ben")
        rep.check(not obs["Ana"].got(notice("Ben est parti(e)")),
                  "Ana does not pass on the departure notice she got from upstream")
        rep.check(not obs["Cleo"].got(TERMINE),
                  "Cleo does not pass on the \"Termine\" she got from upstream")
        text = self.desk.transcript(cleo.win)
        rep.check(shows_cut(text), "Cleo shows \"Le serveur a coupé\" then \"Déconnecté\"",
                  "transcript: %r" % text)
        text = self.desk.transcript(ben.win)
        rep.check(text.splitlines()[-1:] == [DISCONNECTED] and CUT not in text,
                  "Ben shows \"Déconnecté\" after his own disconnection", "transcript: %r" % text)

    def hub_closes(self):
        """Hub's user types another server name, then closes the window as by its close box."""
        rep, desk, hub, obs_h = self.rep, self.desk, self.hub, self.observers["Hub"]
        desk.click(hub.win, 250, 18)   # "Connecter sur"
        desk.xdo("key", "ctrl+a")
        desk.xdo("type", "--delay", "15", "hub-next")
        before = hub.cfg_state()
        time.sleep(0.05)  # a rewrite then gets a later modification time even on a coarse clock
        desk.xlib.request_close(hub.win)
        rep.check(obs_h.wait_for(TERMINE), "Hub closes its window: its clients receive \"Termine\"")
        rep.check(obs_h.wait_eof(), "Hub's connections end when it exits")
        rep.check(obs_h.lines()[-1:] == [TERMINE], "\"Termine\" is the last line Hub sent",
                  repr(obs_h.lines()[-3:]))
        exited = wait_until(lambda: hub.proc.poll() is not None, 8)
        rep.check(exited and hub.proc.returncode == 0, "Hub exits with code 0 after its window closed",
                  "exit code %r" % hub.proc.poll())
        after = hub.cfg_state()
        rep.check(after[:2] != before[:2] and after[2] == settings_bytes(hub.color, hub.name, "hub-next"),
                  "Hub rewrote its jasel.cfg on close with the values of the moment",
                  "before %r after %r" % (before, after))
        rep.check(wait_until(lambda: not upstream_open(self.ana, hub), 5),
                  "Ana's connection to Hub is closed", repr(tcp_sockets(self.ana.ns)))
        text = desk.transcript(self.ana.win)
        rep.check(shows_cut(text), "Ana shows \"Le serveur a coupé\" then \"Déconnecté\"",
                  "transcript: %r" % text)
        rep.check("System> Ben est parti(e)" in text, "Ana shows Ben's departure notice from upstream",
                  "transcript: %r" % text)
        rep.check(not self.observers["Ana"].got(TERMINE),
                  "Ana does not pass on the \"Termine\" she got from Hub")

    def others_get_sigterm(self):
        """SIGTERM ends a node at once: nothing sent, nothing saved."""
        rep = self.rep
        for node in (self.ana, self.ben, self.cleo):
            before = node.cfg_state()
            obs = self.observers[node.name]
            termine_before = obs.lines().count(TERMINE)
            node.proc.send_signal(signal.SIGTERM)
            exited = wait_until(lambda: node.proc.poll() is not None, 5)
            rep.check(exited and node.proc.returncode == 0, "%s ends with code 0 on SIGTERM" % node.name,
                      "exit code %r" % node.proc.poll())
            rep.check(obs.wait_eof(3), "%s's observer sees the connection end" % node.name)
            rep.check(obs.lines().count(TERMINE) == termine_before,
                      "%s sends no \"Termine\" on SIGTERM" % node.name, repr(obs.lines()[-3:]))
            rep.check(node.cfg_state() == before and before[2] == node.cfg_bytes,
                      "%s's jasel.cfg is untouched by SIGTERM" % node.name)


def shows_cut(text):
    """"Le serveur a coupé" on a line of its own, with "Déconnecté" after it."""
    lines = text.splitlines()
    return CUT in lines and DISCONNECTED in lines[lines.index(CUT):]


def main():
    if len(sys.argv) != 2:
        print("usage: multinode_test.py <jaselle binary>")
        return 1
    binary = os.path.abspath(sys.argv[1])
    if os.geteuid() != 0:
        print("SKIP: the multi-node test needs root (it creates network namespaces); run it as root")
        return SKIP
    for tool in ("ip", "ss", "Xvfb", "xdotool"):
        if not shutil.which(tool):
            print("SKIP: %s is not installed" % tool)
            return SKIP
    if not os.access(binary, os.X_OK):
        print("FAIL: no program at " + binary)
        return 1

    def on_signal(signum, _frame):
        raise TimeoutError("stopped by signal %d" % signum)
    signal.signal(signal.SIGTERM, on_signal)
    signal.signal(signal.SIGALRM, on_signal)
    signal.alarm(DEADLINE_S)

    started = time.monotonic()
    prefix = "jmn%d" % os.getpid()
    root = tempfile.mkdtemp(prefix="jaselle-multinode-")
    net = Network(prefix)
    desk = Desktop()
    nodes, observers = [], {}
    rep = Report()
    error = None
    try:
        try:
            net.create_switch()
        except RuntimeError as e:
            raise Skip("network namespaces are not available here: %s" % e)
        for i, row in enumerate(NODES):
            node = Node(prefix, root, binary, row)
            net.attach(node.ns, "p%d" % i, node.addr)
            nodes.append(node)
        desk.start()
        print("display %s, namespaces %s-*, folders under %s" % (desk.display, prefix, root), flush=True)
        for node in nodes:
            node.start(desk.display)
        for node in nodes:
            node.win = desk.window_of(node.proc.pid)
            rep.check(wait_until(lambda: listening(node.ns), 10),
                      "%s shows its window and listens on %d in its own namespace" % (node.name, PORT))
        if not rep.failures:
            Tree(rep, desk, nodes, observers).run()
    except Skip as e:
        print("SKIP: %s" % e)
        error = "skip"
    except Exception as e:  # reported with the checks made so far
        error = "%s: %s" % (type(e).__name__, e)
        print("ERROR " + error, flush=True)
    finally:
        signal.alarm(0)
        if (rep.failures or error not in (None, "skip")) and desk.display:
            shot = os.path.join(os.getcwd(), "multinode_failure.png")
            desk.screenshot(shot)
            print("screenshot of the display: " + shot)
            for node in nodes:
                if os.path.exists(node.log):
                    with open(node.log, "rb") as f:
                        log = f.read()[-2000:].decode(errors="replace").strip()
                    if log:
                        print("--- %s's output:\n%s" % (node.name, log))
        for obs in observers.values():
            obs.close()
        for node in nodes:
            stop_process(node.proc)
        desk.stop()
        net.destroy()
        shutil.rmtree(root, ignore_errors=True)
    if error == "skip":
        return SKIP
    print("%d checks, %d failed, %.1f s" % (rep.count, len(rep.failures), time.monotonic() - started))
    return 1 if rep.failures or error else 0


if __name__ == "__main__":
    sys.exit(main())
