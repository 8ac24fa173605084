#!/usr/bin/env python3
"""Tests of jaselle-hub as a process, with raw loopback clients.

    hubdriver.py --hub PATH [--node PATH] [--wrap COMMAND] CASE

--wrap runs the hub through a command (split as a shell would), which must end by exec'ing it:
the package test runs the installed hub in a fresh root as nobody that way.

Cases:
  relay              the relay table against the hub: same bytes in, same bytes out per client
  node-relay         the same table against the desktop node (jaselle, offscreen, port 2200)
  options            bad command lines: exit 2 and one line; --help and --version
  port-taken         the port held by another socket: exit 1 and one line naming the port
  limits             --max-clients and --max-per-address refuse at once, and log it
  drops              the log names each end: departure, reset, queue bound
  signals            SIGUSR1 summary; SIGTERM and SIGINT send "Termine", close, exit 0
  fdlimit            out of descriptors: the listener stays, says so once, serves again later
  log-escaping       --log lines: no received byte forges a log line or a terminal sequence
  socket-activation  a listening socket passed in as systemd passes one (LISTEN_FDS, LISTEN_PID)
  notify             READY=1 on NOTIFY_SOCKET once listening, STOPPING=1 on SIGTERM
  libraries          ldd: QtCore, QtNetwork, QtWebSockets and libsystemd, no GUI, X or sound
                     library
  history            --history DIR: every relayed line in the day file with its sender's
                     address, one record per line whatever it holds, and in the index; a
                     folder it cannot write is logged once and the relay goes on

Every wait is bounded; every process started is stopped. Standard library only; Linux only.
"""

import argparse
import os
import re
import resource
import select
import shlex
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fault"))
import faultdriver  # noqa: E402  (the desktop node's process, the hostile byte table)
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testkit import Fail, check, run_case, wait_for  # noqa: E402

HOST = "127.0.0.1"
MIB = 1024 * 1024
SEND_QUEUE_LIMIT = faultdriver.SEND_QUEUE_LIMIT
WRAP = []  # --wrap: the command the hub is started through
THREADS = []  # --threads: given to every hub a case starts
# With its threads, the hub of these small cases puts every client on a worker: a room of a few
# clients would otherwise stay on the listener's thread (--threads-from), as with --threads 1.
FRONT = []




def free_port():
    with socket.socket() as s:
        s.bind((HOST, 0))
        return s.getsockname()[1]


# ---- The hub process ------------------------------------------------------------------------

class Hub:
    """One jaselle-hub process; its standard output is collected line by line."""

    def __init__(self, binary, args=("--listen", HOST, "--port", "0"), env=None, argv0=None,
                 pass_fds=(), nofile=None):
        full_env = dict(os.environ)
        for var in ("LISTEN_FDS", "LISTEN_PID", "LISTEN_FDNAMES", "NOTIFY_SOCKET"):
            full_env.pop(var, None)
        full_env.update(env or {})
        cmd = WRAP + (argv0 or []) + [binary] + FRONT + list(args) + THREADS
        preexec = None
        if nofile is not None:  # soft and hard, so that the hub cannot raise it
            def preexec():
                resource.setrlimit(resource.RLIMIT_NOFILE, (nofile, nofile))
        self.proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.PIPE, env=full_env, pass_fds=pass_fds,
                                     preexec_fn=preexec)
        self.lines = []
        self.stderr = b""
        self._cond = threading.Condition()
        self._threads = [threading.Thread(target=self._read_out, daemon=True),
                         threading.Thread(target=self._read_err, daemon=True)]
        for t in self._threads:
            t.start()
        self.port = None

    def _read_out(self):
        for raw in self.proc.stdout:
            with self._cond:
                self.lines.append(raw)
                self._cond.notify_all()

    def _read_err(self):
        self.stderr = self.proc.stderr.read()

    def wait_line(self, pattern, deadline_s=10.0, start=0):
        """The first match of pattern among the log lines from index start on."""
        rx = re.compile(pattern)
        t_end = time.monotonic() + deadline_s
        with self._cond:
            while True:
                for raw in self.lines[start:]:
                    m = rx.search(raw.decode("utf-8", "replace"))
                    if m:
                        return m
                left = t_end - time.monotonic()
                if left <= 0 or self.proc.poll() is not None and not self._threads[0].is_alive():
                    raise Fail(f"no log line matching {pattern!r} within {deadline_s} s; log:\n"
                               + self.text() + "\nstderr: " + self.stderr.decode(errors="replace"))
                self._cond.wait(min(left, 0.1))

    def started(self):
        m = self.wait_line(r"^start [\d.]+:(\d+)")
        self.port = int(m.group(1))
        return self

    def text(self):
        with self._cond:
            return b"".join(self.lines).decode("utf-8", "replace")

    def log_count(self, pattern):
        rx = re.compile(pattern)
        with self._cond:
            return sum(bool(rx.search(l.decode("utf-8", "replace"))) for l in self.lines)

    def stop(self, sig=signal.SIGTERM):
        """Sends sig; returns the exit code (the process is killed after 10 s)."""
        if self.proc.poll() is None:
            self.proc.send_signal(sig)
        return self.wait()

    def wait(self, deadline_s=10.0):
        try:
            self.proc.wait(timeout=deadline_s)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()
        for t in self._threads:
            t.join(5)
        # A sanitizer build's report fails the case, whatever the exit code says.
        for tool in (b"ThreadSanitizer", b"AddressSanitizer", b"runtime error:"):
            check(tool not in self.stderr,
                  f"{tool.decode()} reported:\n{self.stderr.decode(errors='replace')[:4000]}")
        return self.proc.returncode

    def kill(self):
        if self.proc.poll() is None:
            self.proc.kill()
        self.wait()


# ---- Clients --------------------------------------------------------------------------------

class Conn:
    """A raw client; everything it receives is kept in order."""

    def __init__(self, port, source=None, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf is not None:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        if source is not None:
            self.sock.bind((source, 0))
        self.sock.settimeout(10)
        self.sock.connect((HOST, port))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.label = "%s:%d" % self.sock.getsockname()  # how the hub's log names it
        self.data = b""
        self.closed = False  # EOF or reset seen
        self.open = True  # not closed by us

    def send(self, data):
        self.sock.sendall(data)

    def pump(self, timeout):
        if self.closed or not self.open:
            return
        r, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        if not r:
            return
        try:
            chunk = self.sock.recv(1 * MIB)
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            self.closed = True
        self.data += chunk

    def wait_bytes(self, count, deadline_s=10.0):
        t_end = time.monotonic() + deadline_s
        while len(self.data) < count and not self.closed:
            left = t_end - time.monotonic()
            if left <= 0:
                break
            self.pump(min(left, 0.1))
        return len(self.data) >= count

    def wait_closed(self, deadline_s=5.0):
        t_end = time.monotonic() + deadline_s
        while not self.closed and time.monotonic() < t_end:
            self.pump(0.1)
        return self.closed

    def take(self):
        data, self.data = self.data, b""
        return data

    def reset(self):
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.close()

    def close(self):
        if self.open:
            self.sock.close()
        self.open = False


def sync(sender, receivers, deadline_s=10.0):
    """Returns once the relay serves every receiver (all are in its client list); what they
    received up to then is cleared."""
    t_end = time.monotonic() + deadline_s
    pending = list(receivers)
    k = 0
    while pending:
        check(time.monotonic() < t_end, f"{len(pending)} clients never got a relayed line")
        sender.send(b"00000000sync> %d\n" % k)
        k += 1
        for c in list(pending):
            c.pump(0.02)
            if b"sync> " in c.data:
                pending.remove(c)
    go = b"00000000sync> go\n"
    sender.send(go)
    for c in receivers:
        while not c.data.endswith(go):
            check(time.monotonic() < t_end and not c.closed, f"{c.label} never got the sync line")
            c.pump(0.1)
        c.data = b""


# ---- The relay table ------------------------------------------------------------------------

CHAT = b"000000ffQ> Bonjour \xe0 tous\r\n"
TWO = b"00000000A> un\r\n00000000System> A est parti(e)\n"
HOSTILE_IN = b"".join(p + b"\n" for _, p, _ in faultdriver.HOSTILE)
HOSTILE_OUT = b"".join(e + b"\n" for _, _, e in faultdriver.HOSTILE)

# (what, number of clients in the order they connect, steps, bytes each client receives; None
# for a client that has gone). Steps: ("send", i, bytes), ("close", i), ("reset", i), ("pause",).
RELAY_TABLE = [
    ("a line from Q reaches R and P, never Q", 3,
     [("send", 1, CHAT)], [CHAT, b"", CHAT]),
    ("two lines in one write, relayed in order", 2,
     [("send", 0, TWO)], [b"", TWO]),
    ("lines both ways", 2,
     [("send", 0, CHAT), ("send", 1, TWO)], [TWO, CHAT]),
    ("\"Termine\" from a client is an ordinary line; nothing closes", 2,
     [("send", 0, b"Termine\r\n")], [b"", b"Termine\r\n"]),
    ("an empty line and a line without \">\"", 2,
     [("send", 0, b"\nplain text\n")], [b"", b"\nplain text\n"]),
    ("a line split over three writes is relayed whole", 2,
     [("send", 0, b"0000"), ("pause",), ("send", 0, b"00ffA> moi"), ("pause",),
      ("send", 0, b"ti\xe9\r\n")], [b"", b"000000ffA> moiti\xe9\r\n"]),
    ("the last lines of a leaving client go out; its unfinished line does not", 2,
     [("send", 0, CHAT + b"00000000A> unfinished"), ("close", 0)], [None, CHAT]),
    ("a client reset just before a line leaves; the others still get it", 4,
     [("reset", 1), ("pause",), ("send", 3, CHAT)], [CHAT, None, CHAT, b""]),
    ("hostile bytes: NULs removed, over-long lines cut at 1022 bytes, the rest as sent", 2,
     [("send", 0, HOSTILE_IN)], [b"", HOSTILE_OUT]),
]


def run_relay_table(port):
    failures = []
    for what, n, steps, expected in RELAY_TABLE:
        clients = [Conn(port) for _ in range(n)]
        marker_client = Conn(port)  # the newest: says when the case's bytes are all out
        try:
            sync(marker_client, clients)
            for step in steps:
                if step[0] == "send":
                    clients[step[1]].send(step[2])
                elif step[0] == "close":
                    clients[step[1]].close()
                elif step[0] == "reset":
                    clients[step[1]].reset()
                else:
                    time.sleep(0.05)
            for c, want in zip(clients, expected):
                if want is not None:
                    c.wait_bytes(len(want), 15)
            marker = b"00000000marker> end\n"
            marker_client.send(marker)
            before = len(failures)
            for i, (c, want) in enumerate(zip(clients, expected)):
                if want is None:
                    continue
                t_end = time.monotonic() + 10
                while not c.data.endswith(marker) and not c.closed and time.monotonic() < t_end:
                    c.pump(0.1)
                got = c.data[:-len(marker)] if c.data.endswith(marker) else c.data
                if not c.data.endswith(marker) or got != want:
                    failures.append(f"{what}: client {i} got {got[:80]!r}... ({len(got)} bytes), "
                                    f"expected {want[:80]!r}... ({len(want)} bytes)"
                                    + ("" if c.data.endswith(marker) else ", no end marker"))
            print(f"  {'ok  ' if len(failures) == before else 'FAIL'} {what}", flush=True)
        finally:
            for c in clients + [marker_client]:
                c.close()
    check(not failures, "\n".join(failures))


def case_relay(args):
    hub = Hub(args.hub).started()
    try:
        run_relay_table(hub.port)
        check(hub.log_count(r"^(arrival|departure|drop) ") > 0, "the hub logged no client")
    finally:
        rc = hub.stop()
    check(rc == 0, f"exit code {rc} after SIGTERM")


def case_node_relay(args):
    check(args.node, "--node is needed")
    node = faultdriver.Node(args.node)
    try:
        node.start()
        run_relay_table(faultdriver.PORT)
    finally:
        rc = node.stop()
        node.cleanup()
    check(rc == 0, f"node exit code {rc} after SIGTERM")


# ---- Command line and start-up --------------------------------------------------------------

def run_to_end(binary, args, env=None, deadline_s=10.0):
    hub = Hub(binary, args, env=env)
    rc = hub.wait(deadline_s)
    return rc, hub.text(), hub.stderr.decode("utf-8", "replace")


def case_options(args):
    for bad, mention in [
        (["--bogus"], 'unknown option "--bogus"'),
        (["--port", "x"], '--port: "x" is not a port number'),
        (["--port"], "--port needs a value"),
        (["--max-clients", "0"], '--max-clients: "0" is not a whole number'),
        (["--max-per-address", "-3"], '--max-per-address: "-3" is not a whole number'),
        (["--listen", "hub.lan"], '--listen: "hub.lan" is not an IPv4 address'),
        (["--log", "debug"], '--log: "debug" is not one of events, lines, none'),
        (["--log", "none", "--log", "lines"], "--log given twice"),
        (["--history-days", "3"], "--history-days needs --history"),
        (["--history", "/tmp", "--history-days", "-3"],
         '--history-days: "-3" is not a whole number from 0 to 36500'),
        (["serve"], 'unexpected argument "serve"'),
    ]:
        # a mistake the hub missed must not take port 2200
        rc, out, err = run_to_end(args.hub, bad if bad[0] == "--port" else bad + ["--port=0"])
        print(f"  {bad}: exit {rc}, {err.strip()}", flush=True)
        check(rc == 2, f"{bad}: exit code {rc}, expected 2")
        check(err.count("\n") == 1 and err.startswith("jaselle-hub: ") and mention in err,
              f"{bad}: stderr {err!r} is not one line naming the mistake ({mention})")
        check(out == "", f"{bad}: stdout {out!r}")
    rc, out, err = run_to_end(args.hub, ["--help"])
    check(rc == 0 and out.startswith("Usage: jaselle-hub") and err == "", f"--help: {rc} {err!r}")
    for option in ("--listen", "--port", "--max-clients", "--max-per-address", "--log",
                   "--history", "--history-days"):
        check(option in out, f"--help does not name {option}")
    rc, out, err = run_to_end(args.hub, ["--version"])
    check(rc == 0 and re.fullmatch(r"jaselle-hub \d+\.\d+\.\d+\n", out), f"--version: {out!r}")


def case_port_taken(args):
    holder = socket.socket()
    holder.bind((HOST, 0))
    holder.listen()
    port = holder.getsockname()[1]
    try:
        for what, cli, want in [
            ("port held by another socket", ["--listen", HOST, "--port", str(port)],
             f"jaselle-hub: port {port} is taken on {HOST} (Address already in use)"),
            ("address of no local interface", ["--listen", "192.0.2.1", "--port", str(port)],
             f"jaselle-hub: cannot listen on 192.0.2.1:{port}: Cannot assign requested address"),
        ]:
            rc, out, err = run_to_end(args.hub, cli)
            print(f"  {what}: exit {rc}, {err.strip()}", flush=True)
            check(rc == 1, f"{what}: exit code {rc}, expected 1")
            check(err.count("\n") == 1 and err.startswith(want), f"{what}: stderr {err!r}")
            check(out == "", f"{what}: stdout {out!r}")
    finally:
        holder.close()


# ---- Limits, drops and signals --------------------------------------------------------------

def case_limits(args):
    hub = Hub(args.hub, ["--listen", HOST, "--port", "0", "--max-clients", "3",
                         "--max-per-address", "2"]).started()
    conns = []
    try:
        a1, a2 = Conn(hub.port), Conn(hub.port)
        conns += [a1, a2]
        hub.wait_line(r"\(2 clients\)$")
        a3 = Conn(hub.port)  # a third from 127.0.0.1
        conns.append(a3)
        check(a3.wait_closed(2), "a third connection from one address was not closed at once")
        hub.wait_line(rf"^drop {re.escape(a3.label)} limit: 2 from this address$")
        b1 = Conn(hub.port, source="127.0.0.2")  # another address still gets in
        conns.append(b1)
        hub.wait_line(rf"^arrival {re.escape(b1.label)} \(3 clients\)$")
        c1 = Conn(hub.port, source="127.0.0.3")  # past --max-clients
        conns.append(c1)
        check(c1.wait_closed(2), "a connection past --max-clients was not closed at once")
        hub.wait_line(rf"^drop {re.escape(c1.label)} limit: 3 clients$")
        sync(a1, [a2, b1])
        a2.close()  # a slot frees up: the next one gets in
        hub.wait_line(rf"^departure {re.escape(a2.label)} \(2 clients\)$")
        c2 = Conn(hub.port, source="127.0.0.3")
        conns.append(c2)
        hub.wait_line(rf"^arrival {re.escape(c2.label)} \(3 clients\)$")
        sync(b1, [a1, c2])
        print("  " + hub.text().replace("\n", "\n  "), flush=True)
    finally:
        for c in conns:
            c.close()
        rc = hub.stop()
    check(rc == 0, f"exit code {rc} after SIGTERM")


def case_drops(args):
    hub = Hub(args.hub).started()
    try:
        flooder, stalled = Conn(hub.port), Conn(hub.port, rcvbuf=4096)
        leaver, resetter = Conn(hub.port), Conn(hub.port)
        hub.wait_line(r"\(4 clients\)$")
        sync(flooder, [leaver, resetter])
        leaver.close()
        hub.wait_line(rf"^departure {re.escape(leaver.label)} \(3 clients\)$")
        label = resetter.label
        resetter.reset()
        hub.wait_line(rf"^drop {re.escape(label)} reset: ECONNRESET Connection reset by peer "
                      r"\(2 clients\)$")
        # The stalled client never reads: past the queue bound it is dropped.
        line = b"00000000flood> " + b"x" * 984 + b"\n"
        sent = 0
        t_end = time.monotonic() + 30
        while not faultdriver.socket_dropped(stalled.sock):
            check(time.monotonic() < t_end, f"the stalled client is still there after {sent} "
                                            "bytes")
            flooder.send(line * 256)
            sent += len(line) * 256
        hub.wait_line(rf"^drop {re.escape(stalled.label)} queue bound: more than "
                      rf"{SEND_QUEUE_LIMIT} bytes unsent \(1 client\)$")
        print(f"  stalled client dropped after {sent / MIB:.1f} MiB", flush=True)
        flooder.close()
        stalled.close()
    finally:
        rc = hub.stop()
    check(rc == 0, f"exit code {rc} after SIGTERM")


def case_signals(args):
    hub = Hub(args.hub, ["--listen", HOST, "--port", "0", "--max-clients", "3"]).started()
    try:
        a, b, c = Conn(hub.port), Conn(hub.port), Conn(hub.port)
        hub.wait_line(r"\(3 clients\)$")
        lines_a = b"000000ffA> un\r\n000000ffA> deux\r\n"
        line_b = b"0000ff00B> trois\r\n"
        a.send(lines_a)
        b.send(line_b)
        check(c.wait_bytes(len(lines_a) + len(line_b)), "C did not get the lines of A and B")
        check(a.wait_bytes(len(line_b)) and b.wait_bytes(len(lines_a)), "A or B missed a line")
        refused = Conn(hub.port)  # past --max-clients
        check(refused.wait_closed(2), "the fourth connection was not refused")
        c_label = c.label
        c.reset()
        hub.wait_line(rf"^drop {re.escape(c_label)} reset")
        bytes_in = len(lines_a) + len(line_b)
        start = len(hub.lines)
        hub.proc.send_signal(signal.SIGUSR1)
        want = (f"summary: 2 clients, 3 lines relayed, {bytes_in} bytes in, {2 * bytes_in} "
                f"bytes out, drops: 1 reset, 0 queue bound, 0 queue budget, 1 limit, 0 gone")
        hub.wait_line("^" + re.escape(want) + "$", start=start)
        print(f"  SIGUSR1: {want}", flush=True)
        check(hub.proc.poll() is None, "SIGUSR1 ended the hub")
        a.take()
        b.take()
        rc = hub.stop(signal.SIGTERM)
        for who, conn in (("A", a), ("B", b)):
            check(conn.wait_closed(5), f"{who} was not closed after SIGTERM")
            check(conn.data == b"Termine\n", f"{who} got {conn.data!r}, expected b'Termine\\n'")
        check(rc == 0, f"exit code {rc} after SIGTERM")
        stop, last = (l.decode() for l in hub.lines[-2:])
        check(stop == 'stop on SIGTERM: "Termine" to 2 clients\n', f"stop log line {stop!r}")
        check(re.fullmatch(r'stopped after \d+\.\d\d s: "Termine" taken by 2 clients, 0 clients '
                           r'closed with lines left, 0 clients gone\n', last), f"last line {last!r}")
        print(f"  SIGTERM: both clients got \"Termine\" then the end; exit 0; {last.strip()}")
    finally:
        hub.kill()

    hub = Hub(args.hub).started()  # SIGINT, as Ctrl+C in a terminal
    try:
        a = Conn(hub.port)
        hub.wait_line(r"^arrival ")
        rc = hub.stop(signal.SIGINT)
        check(a.wait_closed(5) and a.data == b"Termine\n", f"SIGINT: the client got {a.data!r}")
        check(rc == 0, f"exit code {rc} after SIGINT")
        check('stop on SIGINT: "Termine" to 1 client\nstopped after ' in hub.text()
              and '"Termine" taken by 1 client, ' in hub.text(), hub.text())
        try:
            Conn(hub.port).close()
            check(False, "something still listens after SIGINT")
        except ConnectionRefusedError:
            pass
        print("  SIGINT: \"Termine\", exit 0, nothing listens", flush=True)
    finally:
        hub.kill()


def case_fdlimit(args):
    """Out of descriptors, the hub keeps listening: it says so once, does not spin, goes on
    relaying for its clients, and serves new ones once descriptors are free again."""
    limit = 32
    # Each worker thread holds three descriptors of its own (its loop's wake-up, its epoll set,
    # its hand-off): two workers leave room for clients within 32.
    threads = [] if THREADS else ["--threads", "2"]
    hub = Hub(args.hub, ["--listen", HOST, "--port", "0"] + threads, nofile=limit).started()
    extras = []
    try:
        a, b = Conn(hub.port), Conn(hub.port)
        sync(a, [b])
        for _ in range(limit + 8):  # more than the hub can hold
            try:
                extras.append(Conn(hub.port))
            except ConnectionResetError:  # refused so fast that connect() saw it
                pass
        hub.wait_line(r"^(accept failed|refusing connections): EMFILE Too many open files "
                      r"\(\d+ clients\)$")
        time.sleep(0.3)
        with open(f"/proc/{hub.proc.pid}/stat") as f:
            before = sum(int(x) for x in f.read().rsplit(")", 1)[1].split()[11:13])
        time.sleep(1.0)
        with open(f"/proc/{hub.proc.pid}/stat") as f:
            ticks = sum(int(x) for x in f.read().rsplit(")", 1)[1].split()[11:13]) - before
        check(ticks <= 5, f"the hub spins while out of descriptors: {ticks} ticks in 1 s")
        a.send(CHAT)
        check(b.wait_bytes(len(CHAT)) and b.take() == CHAT, "the relay stopped")
        check(hub.log_count(r"^(accept failed|refusing connections)") == 1,
              "the failure was logged more than once")
        for c in extras:
            c.close()
        late = Conn(hub.port)
        extras.append(late)
        hub.wait_line(rf"^arrival {re.escape(late.label)} ", 15)
        sync(a, [b, late])
        check(hub.log_count(r"^accepting again$") == 1, "no \"accepting again\" in the log")
        print(f"  limit {limit}: said once, {ticks} CPU ticks in 1 s, still "
              "listening and relaying, new clients served once descriptors were free", flush=True)
    finally:
        for c in extras:
            c.close()
        rc = hub.stop()
    check(rc == 0, f"exit code {rc}")


# ---- The log of received lines --------------------------------------------------------------

# (bytes sent before the LF, the text between the quotes of its "line" entry)
ESCAPING = [
    (b"000000ffAna> \xe9t\xe9 \x80 \x93ok\x94", "000000ffAna> été € “ok”"),
    (b"00000000x> \x1b[31mred\x1b[0m \x1b[2J", r"00000000x> \x1b[31mred\x1b[0m \x1b[2J"),
    (b"00000000x> \x1b]0;owned\x07", r"00000000x> \x1b]0;owned\x07"),
    (b"00000000x> \x9d8;;http://evil\x9c", r"00000000x> \x9d8;;http://evil" + "\u0153"),
    (b"00000000x> hidden\rarrival 6.6.6.6:66 (9 clients)",
     r"00000000x> hidden\x0darrival 6.6.6.6:66 (9 clients)"),
    (b'" (9 clients)\rstop on SIGTERM: "Termine" to 0 clients\r',
     r'\" (9 clients)\x0dstop on SIGTERM: \"Termine\" to 0 clients\x0d'),
    (b"back\\slash\x08\x7f\x00tail", r"back\\slash\x08\x7ftail"),
]
LOG_LINE = re.compile(r'^(start|arrival|departure|drop|stop|stopped|summary|accept failed|refusing|discovery:) [ -~]*$'
                      r'|^line \d+\.\d+\.\d+\.\d+:\d+ "([^"\\]|\\[\\"]|\\x[0-9a-f]{2})*"$')


def case_log_escaping(args):
    hub = Hub(args.hub, ["--listen", HOST, "--port", "0", "--log", "lines"]).started()
    try:
        a, b = Conn(hub.port), Conn(hub.port)
        hub.wait_line(r"\(2 clients\)$")
        a.send(b"".join(p + b"\n" for p, _ in ESCAPING) + HOSTILE_IN)
        relayed = b"".join(p.replace(b"\0", b"") + b"\n" for p, _ in ESCAPING) + HOSTILE_OUT
        check(b.wait_bytes(len(relayed), 15) and b.data == relayed, "the lines were not relayed")
        count = len(ESCAPING) + len(faultdriver.HOSTILE)
        check(wait_for(lambda: hub.log_count(r"^line ") == count, 10),
              f"{hub.log_count('^line ')} line entries, expected {count}")
        a.close()
        b.close()
        hub.wait_line(r"\(0 clients\)$")
    finally:
        rc = hub.stop()
    check(rc == 0, f"exit code {rc}")
    raw = b"".join(hub.lines)
    text = raw.decode("utf-8")  # fails on anything but UTF-8
    entries = text.split("\n")[:-1]
    bad = [l for l in entries if not LOG_LINE.match(l)]
    check(not bad, f"log lines outside the grammar: {bad[:3]!r}")
    controls = [c for c in text if (ord(c) < 0x20 and c != "\n") or 0x7F <= ord(c) <= 0x9F]
    check(not controls, f"control characters in the log: {controls[:10]!r}")
    line_entries = [l for l in entries if l.startswith("line ")]
    for (payload, want), got in zip(ESCAPING, line_entries):
        expect = f'line {a.label} "{want}"'
        check(got == expect, f"logged {got!r}, expected {expect!r}")
        print(f"  ok   {payload[:40]!r} -> {got[len(a.label) + 6:][:60]}", flush=True)
    check(sum(l.startswith("arrival ") for l in entries) == 2
          and sum(l.startswith("stop ") for l in entries) == 1, "a forged entry got through")


def case_history(args):
    import sqlite3
    with tempfile.TemporaryDirectory() as tmp:
        folder = os.path.join(tmp, "history")
        hub = Hub(args.hub, ["--listen", HOST, "--port", "0", "--history", folder,
                             "--history-days", "30"]).started()
        try:
            hub.wait_line(r"^history in .* \(30 days kept\)$")
            a, b = Conn(hub.port), Conn(hub.port)
            hub.wait_line(r"\(2 clients\)$")
            sent = [p for p, _ in ESCAPING] + [b"000000ffAna> Caf\xe9 au lait\r"]
            a.send(b"".join(p + b"\n" for p in sent))
            relayed = b"".join(p.replace(b"\0", b"") + b"\n" for p in sent)
            check(b.wait_bytes(len(relayed), 15) and b.data == relayed, "the lines were not relayed")
            a.close()
            b.close()
            hub.wait_line(r"\(0 clients\)$")
        finally:
            rc = hub.stop()
        check(rc == 0, f"exit code {rc}")
        days = sorted(os.listdir(folder))
        logs = [d for d in days if d.endswith(".log")]
        check(len(logs) == 1 and re.match(r"^\d{4}-\d{2}-\d{2}\.log$", logs[0]), f"files {days}")
        check(os.stat(folder).st_mode & 0o777 == 0o700, "the folder is not 0700")
        path = os.path.join(folder, logs[0])
        check(os.stat(path).st_mode & 0o777 == 0o600, "the day file is not 0600")
        raw = open(path, "rb").read()
        text = raw.decode("utf-8")  # fails on anything but UTF-8
        records = text.split("\n")
        check(records[-1] == "", "the file does not end with a line feed")
        records = records[:-1]
        check(len(records) == len(sent), f"{len(records)} records for {len(sent)} lines")
        for record in records:
            fields = record.split("\t")
            check(len(fields) == 6 and re.match(r"^\d\d:\d\d:\d\d$", fields[0]), f"record {record!r}")
            check(fields[3] == a.label, f"address {fields[3]!r}, expected {a.label!r}")
            controls = [c for c in record if ord(c) < 0x20 and c != "\t" or 0x7F <= ord(c) <= 0x9F]
            check(not controls, f"control characters in {record!r}")
        check(records[-1].endswith("\tAna>\t Caf\u00e9 au lait"), f"last record {records[-1]!r}")
        print(f"  ok   {len(records)} records, e.g. {records[1][:70]!r}", flush=True)
        db = sqlite3.connect(os.path.join(folder, "index.sqlite"))
        try:
            count = db.execute("SELECT count(*) FROM lines").fetchone()[0]
            found = db.execute("SELECT count(*) FROM fts WHERE fts MATCH 'cafe'").fetchone()[0]
        finally:
            db.close()
        check(count == len(sent) and found == 1, f"index: {count} lines, 'cafe' found {found}")

        # A folder that cannot be made: said once, and the lines are relayed all the same.
        blocked = os.path.join(tmp, "file")
        open(blocked, "w").close()
        hub = Hub(args.hub, ["--listen", HOST, "--port", "0", "--history",
                             os.path.join(blocked, "history")]).started()
        try:
            a, b = Conn(hub.port), Conn(hub.port)
            hub.wait_line(r"\(2 clients\)$")
            a.send(b"000000ffAna> un\n000000ffAna> deux\n")
            check(b.wait_bytes(len(b"000000ffAna> un\n000000ffAna> deux\n"), 10), "not relayed")
            hub.wait_line(r"^history: cannot write ")
            a.close()
            b.close()
            hub.wait_line(r"\(0 clients\)$")
        finally:
            rc = hub.stop()
        check(rc == 0, f"exit code {rc}")
        check(hub.log_count(r"^history: cannot write ") == 1, "the failure was not said once")


# ---- systemd: socket activation and readiness -----------------------------------------------

def activated(binary, fd, pid_of="self", extra_args=()):
    """The hub started as systemd starts it for a socket unit: the socket is descriptor 3 and
    LISTEN_PID names the process (the shell's $$, which exec keeps)."""
    pid = "$$" if pid_of == "self" else str(pid_of)
    script = (f'export LISTEN_PID={pid} LISTEN_FDS=1 LISTEN_FDNAMES=jaselle-hub.socket; '
              f'exec "$0" "$@" 3<&{fd}')
    return Hub(binary, list(extra_args), argv0=["sh", "-c", script], pass_fds=(fd,))


def case_socket_activation(args):
    passed = socket.socket()
    passed.bind((HOST, 0))
    passed.listen()
    port = passed.getsockname()[1]
    # --port names the passed socket's own port: a hub that tried to listen for itself would
    # find it taken and exit 1.
    hub = activated(args.hub, passed.fileno(), extra_args=("--listen", HOST, "--port", str(port)))
    passed.close()  # the hub holds it now
    try:
        hub.wait_line(rf"^start {HOST}:{port} on the socket passed by systemd ")
        a, b = Conn(port), Conn(port)
        sync(a, [b])
        sync(b, [a])
        a.send(CHAT)
        check(b.wait_bytes(len(CHAT)) and b.data == CHAT, f"relay on the passed socket: {b.data!r}")
        a.close()
        b.close()
    finally:
        rc = hub.stop()
    check(rc == 0, f"exit code {rc}")
    print(f"  passed socket on port {port}: served, relayed, exit 0", flush=True)

    # A socket that cannot serve: exit 1 with one line.
    udp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
    udp.bind((HOST, 0))
    hub = activated(args.hub, udp.fileno())
    udp.close()
    rc = hub.wait()
    err = hub.stderr.decode()
    check(rc == 1 and err.count("\n") == 1 and "the socket passed by systemd cannot serve" in err,
          f"UDP socket passed: exit {rc}, stderr {err!r}")
    print(f"  UDP socket passed: exit 1, {err.strip()}", flush=True)

    # Variables meant for another process (LISTEN_PID not ours): ignored, the hub listens itself.
    other = socket.socket()
    other.bind((HOST, 0))
    other.listen()
    hub = activated(args.hub, other.fileno(), pid_of=1, extra_args=("--listen", HOST,
                                                                     "--port", "0"))
    other.close()
    try:
        m = hub.wait_line(r"^start [\d.]+:(\d+) \(")
        check("systemd" not in m.group(0), m.group(0))
        Conn(int(m.group(1))).close()
    finally:
        rc = hub.stop()
    check(rc == 0, f"exit code {rc}")
    print("  LISTEN_PID of another process: ignored, listened on its own port", flush=True)


def case_notify(args):
    folder = tempfile.mkdtemp(prefix="jaselle-hub-notify-")
    path = os.path.join(folder, "notify")
    ns = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
    ns.bind(path)
    ns.settimeout(10)
    hub = Hub(args.hub, env={"NOTIFY_SOCKET": path})
    try:
        try:
            message = ns.recv(4096).decode()
        except socket.timeout:
            raise Fail("no notice on NOTIFY_SOCKET within 10 s")
        fields = dict(f.split("=", 1) for f in message.split("\n") if f)
        check(fields.get("READY") == "1", f"first notice {message!r}")
        m = re.fullmatch(r"Listening on 127\.0\.0\.1:(\d+)", fields.get("STATUS", ""))
        check(m, f"STATUS in {message!r}")
        Conn(int(m.group(1))).close()  # listening by the time READY was sent
        print(f"  {message!r}", flush=True)
        hub.proc.send_signal(signal.SIGTERM)
        try:
            message = ns.recv(4096).decode()
        except socket.timeout:
            raise Fail("no STOPPING=1 after SIGTERM")
        check(message == "STOPPING=1", f"notice after SIGTERM: {message!r}")
        print(f"  {message!r}", flush=True)
    finally:
        rc = hub.stop()
        ns.close()
        os.unlink(path)
        os.rmdir(folder)
    check(rc == 0, f"exit code {rc}")


def case_libraries(args):
    out = subprocess.run(["ldd", args.hub], capture_output=True, text=True, check=True).stdout
    names = sorted({line.split()[0] for line in out.splitlines() if line.strip()})
    print("  " + " ".join(names), flush=True)
    forbidden = re.compile(r"^lib(Qt6(Gui|Widgets|Multimedia|OpenGL|DBus)|X|xcb|xkb|GL|EGL|"
                           r"wayland|pulse|asound|gst|fontconfig|freetype|harfbuzz|png)")
    bad = [n for n in names if forbidden.match(n)]
    check(not bad, f"jaselle-hub links {bad}")
    for need in ("libQt6Core.so.6", "libQt6Network.so.6", "libQt6WebSockets.so.6",
                 "libsystemd.so.0", "libavahi-client.so.3"):
        check(need in names, f"jaselle-hub does not link {need}")


CASES = {
    "relay": case_relay,
    "node-relay": case_node_relay,
    "options": case_options,
    "port-taken": case_port_taken,
    "limits": case_limits,
    "drops": case_drops,
    "signals": case_signals,
    "fdlimit": case_fdlimit,
    "log-escaping": case_log_escaping,
    "socket-activation": case_socket_activation,
    "notify": case_notify,
    "libraries": case_libraries,
    "history": case_history,
}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--hub", required=True, help="the jaselle-hub executable")
    p.add_argument("--node", help="the jaselle executable (node-relay)")
    p.add_argument("--wrap", default="", help="command to start the hub through")
    p.add_argument("--threads", help="--threads for every hub started (default: the hub's)")
    p.add_argument("case", choices=sorted(CASES))
    args = p.parse_args()
    WRAP.extend(shlex.split(args.wrap))
    if args.threads:
        THREADS.extend(["--threads", args.threads])
    else:
        FRONT.extend(["--threads-from", "0"])
    return run_case(args.case, CASES[args.case], args)

if __name__ == "__main__":
    sys.exit(main())
