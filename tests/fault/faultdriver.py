#!/usr/bin/env python3
"""Fault tests against the real jaselle program.

Starts the jaselle binary as a separate process on Qt's offscreen platform, from a fresh
temporary folder holding its own copy (so its jasel.cfg is its own), attacks it over
127.0.0.1:2200 and checks after each case that the node is alive, still relays for healthy
clients, holds its memory and its descriptors, and (for a sanitizer build) wrote no report.

    faultdriver.py --binary PATH [--expect-asan] CASE [options]

Cases: stalled, reset, longline, cycles, fdlimit, hostile (see the case_* functions).
Each case prints the figures it measured as "figure: name = value" lines, then PASS or FAIL.
Every wait is bounded by a deadline; the node is always stopped (SIGTERM) at the end.
Standard library only; Linux only (/proc).
"""

import argparse
import fcntl
import os
import resource
import select
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import threading
import time
import traceback
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from testkit import wait_for  # noqa: E402

HOST = "127.0.0.1"
PORT = 2200
KIB = 1024
MIB = 1024 * 1024
TICKS_PER_S = os.sysconf("SC_CLK_TCK")
TIOCOUTQ = 0x5411  # bytes of a socket not yet acknowledged by its peer

# The node's bounds, as its socket layer and line receiver define them.
SEND_QUEUE_LIMIT = 1 * MIB  # bytes queued beyond what the kernel took before a peer is reset
MAX_LINE = 1022  # longest line handed out; a longer one is cut to its first MAX_LINE bytes

SANITIZER_MARKS = (b"ERROR: AddressSanitizer", b"ERROR: LeakSanitizer", b"runtime error:",
                   b"SUMMARY: UndefinedBehaviorSanitizer")


class Fail(Exception):
    pass


def check(cond, message):
    if not cond:
        raise Fail(message)


def figure(name, value):
    print(f"figure: {name} = {value}", flush=True)


def note(text):
    print(f"  {text}", flush=True)


def mib(kib):
    return f"{kib / 1024:.1f} MiB"


# ---- /proc views of the node ------------------------------------------------------------------

def listening_inodes(port=PORT):
    """Inodes of the IPv4 sockets listening on the port in this network namespace."""
    found = set()
    with open("/proc/net/tcp") as f:
        next(f)
        for row in f:
            cols = row.split()
            local, state, inode = cols[1], cols[3], cols[9]
            if state == "0A" and int(local.split(":")[1], 16) == port:
                found.add(inode)
    return found


def listen_backlog(port=PORT):
    """Connections waiting in the backlog of the socket listening on the port (its rx_queue)."""
    with open("/proc/net/tcp") as f:
        next(f)
        for row in f:
            cols = row.split()
            if cols[3] == "0A" and int(cols[1].split(":")[1], 16) == port:
                return int(cols[4].split(":")[1], 16)
    return 0


def node_side_queues(client_port):
    """(tx_queue, rx_queue) of the node's end of the connection from client_port, or None."""
    with open("/proc/net/tcp") as f:
        next(f)
        for row in f:
            cols = row.split()
            local, remote = cols[1], cols[2]
            if (int(local.split(":")[1], 16) == PORT
                    and int(remote.split(":")[1], 16) == client_port):
                tx, rx = cols[4].split(":")
                return int(tx, 16), int(rx, 16)
    return None


class Node:
    """One running jaselle process in a temporary folder of its own."""

    def __init__(self, binary, nofile=None):
        self.binary = binary
        self.nofile = nofile
        self.proc = None
        self.folder = None
        self.stderr_path = None

    def start(self, deadline_s=30.0):
        check(not listening_inodes(), f"port {PORT} is already taken by another program")
        self.folder = tempfile.mkdtemp(prefix="jaselle-fault-")
        exe = os.path.join(self.folder, "jaselle")
        shutil.copy2(self.binary, exe)
        env = dict(os.environ)
        for var in ("DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(var, None)
        env["QT_QPA_PLATFORM"] = "offscreen"
        env["ASAN_OPTIONS"] = "detect_leaks=0:abort_on_error=1"
        env["UBSAN_OPTIONS"] = "print_stacktrace=1:halt_on_error=1"
        env["XDG_CONFIG_HOME"] = os.path.join(self.folder, "config")  # not the user's jaselle.conf
        self.stderr_path = os.path.join(self.folder, "stderr.log")
        preexec = None
        if self.nofile is not None:
            limit = self.nofile

            def preexec():  # soft AND hard, so the program's raise-to-hard-limit keeps it
                resource.setrlimit(resource.RLIMIT_NOFILE, (limit, limit))
        with open(self.stderr_path, "wb") as err:
            self.proc = subprocess.Popen([exe], cwd=self.folder, env=env, stdin=subprocess.DEVNULL,
                                         stdout=err, stderr=err, preexec_fn=preexec,
                                         close_fds=True)
        t0 = time.monotonic()
        while not self.listening():
            check(self.alive(), f"the node ended during start-up: {self.report_tail()}")
            check(time.monotonic() - t0 < deadline_s, "the node did not listen on port 2200")
            time.sleep(0.05)
        figure("node start-up to listening", f"{time.monotonic() - t0:.2f} s")

    @property
    def pid(self):
        return self.proc.pid

    def alive(self):
        return self.proc is not None and self.proc.poll() is None

    def socket_inodes(self):
        found = set()
        for fd in os.listdir(f"/proc/{self.pid}/fd"):
            try:
                target = os.readlink(f"/proc/{self.pid}/fd/{fd}")
            except OSError:
                continue
            if target.startswith("socket:["):
                found.add(target[8:-1])
        return found

    def listening(self):
        """True while the node itself (not some other program) listens on port 2200."""
        try:
            return bool(listening_inodes() & self.socket_inodes())
        except FileNotFoundError:
            return False

    def status_kib(self, key):
        with open(f"/proc/{self.pid}/status") as f:
            for row in f:
                if row.startswith(key + ":"):
                    return int(row.split()[1])
        raise Fail(f"no {key} for the node")

    def rss(self):
        return self.status_kib("VmRSS")

    def fd_targets(self):
        base = f"/proc/{self.pid}/fd"
        found = []
        for fd in os.listdir(base):
            try:
                found.append(os.readlink(f"{base}/{fd}"))
            except OSError:
                pass
        return found

    def fds(self):
        """Open descriptors, without the eventfds of Qt's paint thread pool: those threads come
        with repaints and leave after 30 s idle on their own, each with its eventfd."""
        return sum(t != "anon_inode:[eventfd]" for t in self.fd_targets())

    def all_fds(self):
        return len(self.fd_targets())

    def threads(self):
        return len(os.listdir(f"/proc/{self.pid}/task"))

    def cpu_ticks(self):
        with open(f"/proc/{self.pid}/stat") as f:
            fields = f.read().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])  # utime + stime

    def stderr_bytes(self):
        with open(self.stderr_path, "rb") as f:
            return f.read()

    def sanitizer_report(self):
        text = self.stderr_bytes()
        return next((m for m in SANITIZER_MARKS if m in text), None)

    def report_tail(self):
        return self.stderr_bytes()[-3000:].decode("latin-1")

    def check_no_report(self):
        mark = self.sanitizer_report()
        if mark is not None:
            raise Fail(f"sanitizer report ({mark.decode()}):\n{self.report_tail()}")

    def stop(self):
        """SIGTERM; returns the exit code. The program ends at once with 0 on SIGTERM."""
        if self.proc is None:
            return None
        if self.proc.poll() is None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
        return self.proc.returncode

    def cleanup(self):
        if self.folder:
            shutil.rmtree(self.folder, ignore_errors=True)


class MemorySampler:
    """Samples the node's VmRSS in the background; keeps the peak."""

    def __init__(self, node, interval=0.05):
        self.node = node
        self.interval = interval
        self.peak = node.rss()
        self.samples = 1
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def _run(self):
        while not self._stop.wait(self.interval):
            try:
                self.peak = max(self.peak, self.node.rss())
                self.samples += 1
            except (OSError, Fail):
                return

    def __enter__(self):
        self._thread.start()
        return self

    def __exit__(self, *exc):
        self._stop.set()
        self._thread.join()


# ---- Clients ----------------------------------------------------------------------------------

class Conn:
    """A client connection with a line buffer; every line read is kept in order."""

    def __init__(self, rcvbuf=None):
        self.sock = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        if rcvbuf is not None:
            self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, rcvbuf)
        self.sock.settimeout(10)
        self.sock.connect((HOST, PORT))
        self.sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
        self.buf = b""
        self.lines = []
        self.closed = False  # EOF or reset seen

    @property
    def port(self):
        return self.sock.getsockname()[1]

    def send(self, data):
        self.sock.sendall(data)

    def pump(self, timeout):
        """Reads what arrives within timeout; returns the number of new complete lines."""
        if self.closed:
            return 0
        r, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        if not r:
            return 0
        try:
            data = self.sock.recv(256 * KIB)
        except ConnectionResetError:
            data = b""
        if not data:
            self.closed = True
            return 0
        self.buf += data
        parts = self.buf.split(b"\n")
        self.buf = parts.pop()
        self.lines.extend(parts)
        return len(parts)

    def wait_lines(self, count, deadline_s, what="lines"):
        t_end = time.monotonic() + deadline_s
        while len(self.lines) < count:
            left = t_end - time.monotonic()
            check(left > 0, f"client :{self.port} got {len(self.lines)} of {count} {what} "
                            f"within {deadline_s} s")
            check(not self.closed, f"client :{self.port} was closed while waiting for {what}")
            self.pump(min(left, 0.2))

    def take(self):
        lines, self.lines = self.lines, []
        return lines

    def reset(self):
        """Ends the connection with a reset (SO_LINGER 0 close)."""
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
        self.sock.close()
        self.closed = True

    def close(self):
        self.sock.close()
        self.closed = True


SYNC = b"00000000sync> "


def sync_clients(sender, receivers, deadline_s=15.0):
    """Returns once the node relays the sender's lines to every receiver (they are all in its
    client list), with each receiver's line log cleared up to a common "go" line."""
    t_end = time.monotonic() + deadline_s
    pending = list(receivers)
    k = 0
    while pending:
        check(time.monotonic() < t_end, f"{len(pending)} clients never got a relayed line")
        sender.send(SYNC + b"%d\n" % k)
        k += 1
        t_round = time.monotonic() + 0.05
        while pending and time.monotonic() < t_round:
            ready, _, _ = select.select([c.sock for c in pending], [], [], 0.01)
            for c in [c for c in pending if c.sock in ready]:
                c.pump(0)
                if any(line.startswith(SYNC) for line in c.lines):
                    pending.remove(c)
    go = SYNC + b"go"
    sender.send(go + b"\n")
    for c in receivers:
        while go not in c.lines:
            left = t_end - time.monotonic()
            check(left > 0, f"client :{c.port} never got the sync line")
            check(not c.closed, f"client :{c.port} closed during sync")
            c.pump(min(left, 0.2))
        c.lines = c.lines[c.lines.index(go) + 1:]


def check_relays(node, what):
    """A fresh pair of clients: lines go both ways through the node."""
    check(node.alive(), f"the node has ended ({what}): {node.report_tail()}")
    a, b = Conn(), Conn()
    try:
        sync_clients(a, [b])
        sync_clients(b, [a])
        a.send(b"00000000probe> a to b\n")
        b.send(b"00000000probe> b to a\n")
        b.wait_lines(1, 5)
        a.wait_lines(1, 5)
        check(b.lines[0] == b"00000000probe> a to b" and a.lines[0] == b"00000000probe> b to a",
              f"relay check {what}: got {b.lines[:1]} and {a.lines[:1]}")
    finally:
        a.close()
        b.close()
    node.check_no_report()




def wait_idle(node, window_s=0.3, deadline_s=10.0, max_ticks=1):
    """Seconds until the node's CPU time grows by at most max_ticks over a window, or None."""
    t0 = time.monotonic()
    last = node.cpu_ticks()
    while time.monotonic() - t0 < deadline_s:
        time.sleep(window_s)
        now = node.cpu_ticks()
        if now - last <= max_ticks:
            return time.monotonic() - t0 - window_s
        last = now
    return None


def cpu_over(node, seconds):
    before = node.cpu_ticks()
    time.sleep(seconds)
    return node.cpu_ticks() - before


def socket_dropped(sock):
    """True once the peer has reset or closed the connection (without reading its data)."""
    p = select.poll()
    p.register(sock, select.POLLERR | select.POLLHUP | select.POLLRDHUP)
    return bool(p.poll(0))


# ---- Cases ------------------------------------------------------------------------------------

def case_stalled(node, args):
    """100 clients that never read while one client floods lines: each stalled client is dropped
    once its queue passes the bound, a healthy reader receives every line in order, and the
    node's resident memory stays within 150 MiB of its start."""
    rss0, fds0 = node.rss(), node.fds()
    flooder, reader = Conn(), Conn()
    stalled = [Conn() for _ in range(args.stalled)]
    sync_clients(flooder, [reader] + stalled)
    check(node.fds() >= fds0 + args.stalled + 2, "the node did not take every client")

    # The flood: fixed-size lines "00000000flood> <seq>" padded to line_len bytes with its LF.
    line_len = args.line_bytes
    head = b"00000000flood> "
    pad = b"x" * (line_len - len(head) - 10 - 1)

    def flood_line(seq):
        return head + b"%09d " % seq + pad + b"\n"

    sent = {"lines": 0, "error": None}
    stop = threading.Event()
    # A healthy reader is one that keeps up: the flooder stays at most this far ahead of it, so
    # the reader is never more than half the node's queue bound behind, however this process's
    # threads are scheduled. The stalled clients still fall behind without limit.
    window = SEND_QUEUE_LIMIT // 2 // line_len

    def flood():
        try:
            flooder.sock.settimeout(60)
            seq = 0
            while not stop.is_set():
                if seq - got["lines"] > window and got["error"] is None:
                    time.sleep(0.0002)
                    continue
                batch = b"".join(flood_line(s) for s in range(seq, seq + 200))
                flooder.send(batch)
                seq += 200
                sent["lines"] = seq
        except OSError as e:
            sent["error"] = e

    got = {"lines": 0, "error": None, "done": threading.Event()}

    def read():
        expect, buf = 0, b""
        try:
            reader.sock.settimeout(120)
            while True:
                data = reader.sock.recv(1 * MIB)
                if not data:
                    raise Fail("the reader was closed by the node")
                parts = (buf + data).split(b"\n")
                buf = parts.pop()
                for line in parts:
                    if line[:len(head)] != head or int(line[15:24]) != expect:
                        raise Fail(f"line {expect}: got {line[:40]!r}")
                    expect += 1
                got["lines"] = expect
                if got["done"].is_set() and expect >= sent["lines"] and not buf:
                    return
        except (OSError, Fail, ValueError) as e:
            got["error"] = e

    drop_times, sent_at_drop = {}, {}
    rss_all_dropped = None
    t_start = time.monotonic()
    with MemorySampler(node) as mem:
        threads = [threading.Thread(target=flood, daemon=True),
                   threading.Thread(target=read, daemon=True)]
        for t in threads:
            t.start()
        # The flood goes on for flood_seconds, and longer (up to flood_max_seconds) while some
        # stalled client has not been dropped yet: a slower machine needs longer to fill them.
        while threads[0].is_alive():
            for i, c in enumerate(stalled):
                if i not in drop_times and socket_dropped(c.sock):
                    drop_times[i] = time.monotonic() - t_start
                    sent_at_drop[i] = sent["lines"] * line_len
                    if len(drop_times) == len(stalled):
                        rss_all_dropped = (node.rss(), mem.peak, sent["lines"])
            elapsed = time.monotonic() - t_start
            if ((elapsed >= args.flood_seconds and len(drop_times) == len(stalled))
                    or elapsed >= args.flood_max_seconds):
                stop.set()
            time.sleep(0.1)
        threads[0].join()
        flood_s = time.monotonic() - t_start
        got["done"].set()
        t_end = time.monotonic() + args.drain_seconds
        next_note = time.monotonic() + 5
        while got["lines"] < sent["lines"] and got["error"] is None and time.monotonic() < t_end:
            time.sleep(0.1)
            if time.monotonic() > next_note:
                next_note += 5
                note(f"reader has {got['lines']} of {sent['lines']} lines; node CPU "
                     f"{node.cpu_ticks() / TICKS_PER_S:.1f} s, RSS {mib(node.rss())}; node "
                     f"(tx, rx) queues: flooder {node_side_queues(flooder.port)}, reader "
                     f"{node_side_queues(reader.port)}")
        drain_s = time.monotonic() - t_start - flood_s
        fds_after = node.fds() if wait_for(lambda: node.fds() <= fds0 + 2, 10) else node.fds()
        rss_end = node.rss()
    peak = mem.peak

    total = sent["lines"]
    figure("flood duration", f"{flood_s:.1f} s")
    figure("lines flooded", f"{total} ({total * line_len / MIB:.1f} MiB, "
                            f"{total / flood_s:.0f} lines/s)")
    figure("lines received in order by the healthy reader", got["lines"])
    figure("reader caught up after the flood", f"{drain_s:.1f} s")
    figure("stalled clients dropped", f"{len(drop_times)} of {len(stalled)}")
    if drop_times:
        times = sorted(drop_times.values())
        figure("drop time first/median/last", f"{times[0]:.1f} / {times[len(times) // 2]:.1f} "
                                              f"/ {times[-1]:.1f} s")
        flooded = sorted(sent_at_drop.values())
        figure("bytes flooded when a stalled client was dropped, first/last",
               f"{flooded[0] / MIB:.1f} / {flooded[-1] / MIB:.1f} MiB (kernel buffers included; "
               f"the node's own queue bound is {SEND_QUEUE_LIMIT / MIB:.0f} MiB)")
    figure("memory start/peak/end", f"{mib(rss0)} / {mib(peak)} / {mib(rss_end)} "
                                    f"(peak growth {mib(peak - rss0)}, {mem.samples} samples)")
    if rss_all_dropped:
        figure("memory when the last stalled client was dropped / peak until then",
               f"{mib(rss_all_dropped[0])} / {mib(rss_all_dropped[1])} (after "
               f"{rss_all_dropped[2]} lines)")
    kept = max(0, rss_end - rss0)
    figure("memory kept after the flood (transcript)", f"{mib(kept)} for {total} lines "
                                                       f"({kept * 1024 / max(total, 1):.0f} bytes "
                                                       f"per line)")
    figure("descriptors start/with clients/end", f"{fds0} / {fds0 + len(stalled) + 2} / "
                                                 f"{fds_after}")

    check(sent["error"] is None, f"the flooder failed: {sent['error']!r}")
    check(got["error"] is None, f"the healthy reader failed: {got['error']!r}")
    check(got["lines"] == total, f"the reader got {got['lines']} of {total} lines")
    check(len(drop_times) == len(stalled),
          f"{len(stalled) - len(drop_times)} stalled clients were never dropped")
    check(all(n > SEND_QUEUE_LIMIT for n in sent_at_drop.values()),
          f"a stalled client was dropped before {SEND_QUEUE_LIMIT} bytes had been sent")
    check(fds_after <= fds0 + 2, f"descriptors: {fds_after}, expected at most {fds0 + 2}")
    check(peak - rss0 <= 150 * KIB,
          f"memory grew by {mib(peak - rss0)} (bound 150 MiB); after the flood the node still "
          f"holds {mib(kept)} for the {total} lines it relayed: its transcript keeps every line")
    for c in stalled:
        c.close()
    flooder.close()
    reader.close()
    check_relays(node, "after the flood")


def case_reset(node, args):
    """50 clients, 25 of which reset their connection in the middle of a broadcast, round after
    round: the other 25 receive every line, in order, and the node writes no sanitizer report."""
    fds0 = node.fds()
    sender = Conn()
    keepers = [Conn() for _ in range(args.keepers)]
    sync_clients(sender, keepers)
    expected = []
    t0 = time.monotonic()
    for r in range(args.rounds):
        victims = [Conn() for _ in range(args.victims)]
        sync_clients(sender, victims)
        for c in keepers:
            c.pump(0)  # the round's sync lines; they are not part of what is checked
        lines = [b"00000000burst> round %03d line %03d " % (r, i) + b"y" * 120
                 for i in range(args.burst)]
        expected += lines
        # The whole burst goes at once; relaying and drawing it keeps the node busy for a while,
        # so the resets land while it is still sending the burst to everyone, victims included.
        sender.send(b"\n".join(lines) + b"\n")
        time.sleep(0.002)
        for k, c in enumerate(victims):
            c.reset()
            if k % 5 == 4:
                time.sleep(0.001)
        last = lines[-1]
        for c in keepers:
            t_end = time.monotonic() + 20
            while c.lines[-1:] != [last]:  # the burst's last line is the last line sent
                check(time.monotonic() < t_end, f"round {r}: keeper :{c.port} lacks the burst")
                check(not c.closed, f"round {r}: keeper :{c.port} was closed")
                c.pump(0.2)
        check(node.alive(), f"round {r}: the node has ended:\n{node.report_tail()}")
    rounds_s = time.monotonic() - t0
    settled = wait_for(lambda: node.fds() <= fds0 + 1 + len(keepers), 10)
    fds_end = node.fds()

    figure("rounds", f"{args.rounds} in {rounds_s:.1f} s ({rounds_s / args.rounds * 1000:.0f} ms "
                     f"per round)")
    figure("connections reset mid-broadcast", args.rounds * args.victims)
    figure("lines per keeper", f"{len(expected)} expected")
    figure("descriptors start/end", f"{fds0} / {fds_end} (sender and {len(keepers)} keepers "
                                    f"still open)")
    figure("binary has AddressSanitizer", "yes" if node_has_asan(node.binary) else "no")
    for c in keepers:
        got = [line for line in c.lines if not line.startswith(SYNC)]
        check(got == expected, f"keeper :{c.port} got {len(got)} lines, not the {len(expected)} "
                               f"sent, in order")
    check(settled, f"descriptors: {fds_end}, expected {fds0 + 1 + len(keepers)}")
    node.check_no_report()
    sender.close()
    for c in keepers:
        c.close()
    check_relays(node, "after the resets")


def case_longline(node, args):
    """One client sends 10 MB with no line feed, then a normal line: the connection stays open,
    the normal line is relayed, memory stays flat, and the node is idle again within a second."""
    sender, other = Conn(), Conn()
    sync_clients(sender, [other])
    sync_clients(other, [sender])
    check(wait_idle(node, deadline_s=5) is not None, "the node is busy before the case starts")
    rss0, cpu0 = node.rss(), node.cpu_ticks()
    size = args.long_bytes
    chunk = bytes((0x41 + i % 26) for i in range(64 * KIB))  # letters: no LF, no NUL

    err = {}

    def send_all():
        try:
            sender.sock.settimeout(60)
            left = size
            while left > 0:
                n = min(left, len(chunk))
                sender.send(chunk[:n])
                left -= n
        except OSError as e:
            err["send"] = e

    t0 = time.monotonic()
    with MemorySampler(node) as mem:
        th = threading.Thread(target=send_all, daemon=True)
        th.start()
        th.join(60)
        check(not th.is_alive() and "send" not in err, f"sending 10 MB failed: {err}")

        def consumed():
            q = node_side_queues(sender.port)
            outq = struct.unpack("i", fcntl.ioctl(sender.sock.fileno(), TIOCOUTQ, b"\0" * 4))[0]
            return q is not None and q[1] == 0 and outq == 0
        check(wait_for(consumed, 30, interval=0.01), "the node did not read the 10 MB within 30 s")
        read_s = time.monotonic() - t0
        idle_s = wait_idle(node, window_s=0.2, deadline_s=5)
        rss_after = node.rss()
        cpu_used = node.cpu_ticks() - cpu0
    ticks_later = cpu_over(node, 1.0)

    figure("10 MB read by the node in", f"{read_s:.2f} s (CPU {cpu_used / TICKS_PER_S:.2f} s)")
    figure("idle again after the last byte", "never" if idle_s is None else f"{idle_s:.2f} s")
    figure("CPU in the following second", f"{ticks_later / TICKS_PER_S * 1000:.0f} ms")
    figure("memory before/peak/after", f"{mib(rss0)} / {mib(mem.peak)} / {mib(rss_after)}")
    check(idle_s is not None and idle_s <= 1.0, "the node was not idle within a second")
    check(ticks_later <= 2, f"the node keeps running ({ticks_later} ticks in a second)")
    check(mem.peak - rss0 <= 4 * KIB, f"memory grew by {mib(mem.peak - rss0)} (flat: 4 MiB)")

    # The cut: the first 1022 bytes were relayed as a line, the rest is dropped up to its LF.
    other.wait_lines(1, 5, "cut line")
    expect_cut = (chunk * (MAX_LINE // len(chunk) + 1))[:MAX_LINE]
    check(other.lines[0] == expect_cut, f"the cut line is {len(other.lines[0])} bytes, "
                                        f"not the first {MAX_LINE} sent")
    other.take()
    sender.send(b"\n00000000alice> a normal line\n")
    other.wait_lines(1, 5, "normal line")
    check(other.take() == [b"00000000alice> a normal line"], "the normal line was not relayed")
    other.send(b"00000000bob> and back\n")
    sender.wait_lines(1, 5, "reply")
    check(sender.take() == [b"00000000bob> and back"], "the long line's sender stopped receiving")
    check(not sender.closed and not other.closed, "a connection was closed")
    figure("lines relayed", "the cut 1022-byte line, then the normal line; sender still open")
    sender.close()
    other.close()
    check_relays(node, "after the long line")


def case_cycles(node, args):
    """10,000 connect/disconnect cycles (FIN and reset alternating, every tenth sends a line
    first): descriptors back to their start, every line relayed, and memory back to its start
    but for what the transcript keeps: it only grows, by one "Connecte a" status line per
    accepted connection and one line per line received. What one line costs the transcript is
    measured first, with lines of the same length from a client."""
    observer, helper = Conn(), Conn()
    sync_clients(helper, [observer])
    for _ in range(200):  # warm-up: the allocator and Qt reach their working size
        s = socket.create_connection((HOST, PORT), 10)
        s.close()
    check(wait_idle(node, deadline_s=20) is not None, "the node did not settle after the warm-up")

    calibration = 10000
    rss_a = node.rss()
    status_like = b"Connect\xe9 \xe0 127.0.0.1"
    for k in range(0, calibration, 500):
        helper.send((status_like + b"\n") * 500)
        observer.wait_lines(k + 500, 20, "calibration lines")
    observer.take()
    wait_idle(node, deadline_s=5)
    per_line = max(0, node.rss() - rss_a) / calibration  # KiB

    fds0, rss0 = node.fds(), node.rss()
    t0 = time.monotonic()
    sent_lines = []
    with MemorySampler(node, 0.2) as mem:
        for i in range(args.cycles):
            check(time.monotonic() - t0 < 150, f"cycle {i}: out of time")
            s = socket.create_connection((HOST, PORT), 10)
            if i % 10 == 0:
                line = b"00000000cycle> %05d" % i
                s.sendall(line + b"\n")
                sent_lines.append(line)
                s.close()
            elif i % 2:
                s.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
                s.close()
            else:
                s.close()
            if i % 500 == 0:
                observer.pump(0)
        cycles_s = time.monotonic() - t0
        back = wait_for(lambda: node.fds() <= fds0, 20)
        settle_s = time.monotonic() - t0 - cycles_s
        t_end = time.monotonic() + 20
        while len(observer.lines) < len(sent_lines) and time.monotonic() < t_end:
            observer.pump(0.2)
        wait_idle(node, deadline_s=5)
        fds_end, rss_end = node.fds(), node.rss()

    transcript_lines = args.cycles + len(sent_lines)
    tolerance = transcript_lines * per_line * 1.25 + args.rss_tolerance_mib * KIB
    figure("cycles", f"{args.cycles} in {cycles_s:.1f} s, node settled {settle_s:.1f} s later")
    figure("descriptors start/end", f"{fds0} / {fds_end}")
    figure("memory start/peak/end", f"{mib(rss0)} / {mib(mem.peak)} / {mib(rss_end)} "
                                    f"(growth {mib(rss_end - rss0)}, "
                                    f"{(rss_end - rss0) * 1024 / args.cycles:.0f} bytes per cycle)")
    figure("lines sent before a close, relayed", f"{len(observer.lines)} of {len(sent_lines)}")
    figure("transcript cost of one short line (measured)", f"{per_line * 1024:.0f} bytes")
    figure("memory tolerance", f"{mib(tolerance)} = {transcript_lines} transcript lines x "
                               f"{per_line * 1024:.0f} bytes x 1.25 + "
                               f"{args.rss_tolerance_mib:g} MiB")
    check(back and fds_end == fds0, f"descriptors: {fds_end} after, {fds0} before")
    check(rss_end - rss0 <= tolerance, f"memory grew by {mib(rss_end - rss0)} "
                                       f"(tolerance {mib(tolerance)})")
    check(observer.lines == sent_lines, "the lines sent just before a close were not all relayed "
                                        "in order")
    observer.close()
    helper.close()
    check_relays(node, "after the cycles")


def case_fdlimit(node, args):
    """The open-file limit lowered to 64 and a burst of connections past it: the node keeps
    relaying for the clients it has and keeps listening; the connections it has no room for are
    closed at once, so none waits in the backlog, and it does not spin meanwhile. Once the burst
    has closed, a new client is accepted and relayed to. Connections never take the descriptors
    the program keeps in reserve for its own threads."""
    limit = node.nofile
    reserve = len(os.sched_getaffinity(0)) + 8  # what the program keeps: ideal threads + 8
    fds0, all0 = node.fds(), node.all_fds()
    socks0 = len(node.socket_inodes())  # the listener and the program's own
    h1, h2 = Conn(), Conn()
    sync_clients(h1, [h2])
    extras = []
    reset_at_connect = 0  # the node's reset came before the connect call returned
    for _ in range(limit + 20):  # more than the node can take; the kernel completes them all
        try:
            extras.append(Conn())
        except ConnectionResetError:
            reset_at_connect += 1
        except OSError as e:
            note(f"connect {len(extras) + reset_at_connect + 1} failed: {e!r}")
            break
    check(wait_for(lambda: listen_backlog() == 0, 10),
          f"{listen_backlog()} connections still wait in the node's backlog")
    time.sleep(0.5)  # let a spinning listener show itself
    fds_full, threads_full = node.all_fds(), node.threads()
    conns_full = len(node.socket_inodes()) - socks0
    ticks = cpu_over(node, 2.0)
    still_listening = node.listening()
    # A connection while the node has no room: the kernel completes it, the node closes it.
    try:
        probe = Conn()
        probe_dropped = wait_for(lambda: socket_dropped(probe.sock), 5)
        probe.close()
    except ConnectionResetError:
        probe_dropped = True
    # Which of the extra clients the node took (it relays to them), and which it closed.
    h1.send(b"00000000h1> to all\n")
    h2.wait_lines(1, 5)
    check(h2.take() == [b"00000000h1> to all"], "h2 did not get h1's line")
    time.sleep(0.5)
    taken, cut = 0, 0
    for c in extras:
        c.pump(0)
        if c.lines and c.lines[-1] == b"00000000h1> to all":
            taken += 1
        elif c.closed or socket_dropped(c.sock):
            cut += 1
    h2.send(b"00000000h2> back\n")
    h1.wait_lines(1, 5)
    check(h1.take() == [b"00000000h2> back"], "h1 did not get h2's line")

    figure("descriptor limit (soft = hard)", limit)
    figure("descriptors the program keeps in reserve", reserve)
    figure("node descriptors at start / at the limit (all, with the paint pool's eventfds)",
           f"{all0} / {fds_full} (threads {threads_full})")
    figure("clients connected by the test",
           f"2 healthy + {len(extras) + reset_at_connect} extra "
           f"({reset_at_connect} reset before their connect call returned)")
    figure("connections the node holds at the limit / room the reserve leaves them",
           f"{conns_full} / {limit - all0} (at most {limit - fds0} without the paint pool)")
    figure("extra clients the node relays to / closed at once / neither",
           f"{taken} / {cut + reset_at_connect} / {len(extras) - taken - cut}")
    figure("CPU over 2 s at the limit", f"{ticks / TICKS_PER_S * 1000:.0f} ms")
    figure("listener at the limit", "listening" if still_listening else "stopped listening")
    figure("a new connection at the limit", "closed by the node" if probe_dropped else "left open")
    check(ticks <= 0.05 * 2 * TICKS_PER_S, f"the node spins: {ticks} ticks in 2 s")
    # At start the reserve is held, so connections have what it leaves (and what the paint
    # pool's threads give back, each an eventfd); later the program may use its reserve (those
    # threads), connections never.
    check(conns_full <= limit - fds0,
          f"{conns_full} connections at the limit: they took the program's reserve")
    check(fds_full <= limit, f"{fds_full} descriptors open with a limit of {limit}")
    check(still_listening, "the node stopped listening at the limit")
    check(probe_dropped, "a connection at the limit was left waiting")
    check(taken > 0 and cut > 0 and taken + cut == len(extras),
          "every extra client is either relayed to or closed at once")
    for c in extras:
        c.close()
    check(wait_for(lambda: node.fds() <= fds0 + 2, 10),
          f"descriptors not released: {node.fds()} (start {fds0}, h1 and h2 open)")
    figure("node descriptors after the extras left (without the paint pool's eventfds)",
           f"{node.fds()} (start {fds0}, h1 and h2 open; the reserve is the program's until "
           f"the listener next looks)")
    # The burst is over: a new client is accepted and relayed to, both ways.
    h3 = Conn()
    sync_clients(h1, [h2, h3])
    h3.send(b"00000000h3> after the burst\n")
    h1.wait_lines(1, 5)
    h2.wait_lines(1, 5)
    check(h1.take() == h2.take() == [b"00000000h3> after the burst"],
          "h3's line did not reach h1 and h2")
    figure("node descriptors with h1, h2 and h3 (without the paint pool's eventfds)",
           f"{node.fds()} (start {fds0}, the reserve taken back)")
    check(node.fds() == fds0 + 3, f"{node.fds()} descriptors with three clients (start {fds0})")
    for c in (h1, h2, h3):
        c.close()
    node.check_no_report()


# Hostile lines: (name, bytes sent before the LF, bytes relayed before the LF).
ALL_BUT_LF = bytes(b for b in range(256) if b != 0x0A)
HOSTILE = [
    ("controls 0x01-0x1F", bytes(b for b in range(1, 32) if b != 0x0A),
     bytes(b for b in range(1, 32) if b != 0x0A)),
    ("high bytes 0x7F-0xFF", bytes(range(0x7F, 0x100)), bytes(range(0x7F, 0x100))),
    ("undefined in Windows-1252", b"00000000x> \x81\x8d\x8f\x90\x9d", b"00000000x> \x81\x8d\x8f\x90\x9d"),
    ("CR inside and at the end", b"00000000x> a\rb\r", b"00000000x> a\rb\r"),
    ("NUL in the middle", b"00000000x> ab\0cd", b"00000000x> abcd"),
    ("NUL first and last", b"\0" + b"00000000x> ab" + b"\0", b"00000000x> ab"),
    ("only NULs", b"\0" * 100, b""),
    ("empty line", b"", b""),
    ("every byte but LF", ALL_BUT_LF, ALL_BUT_LF.replace(b"\0", b"")),
    ("1022 bytes", bytes((0x20 + i % 0xE0) for i in range(1022)),
     bytes((0x20 + i % 0xE0) for i in range(1022))),
    ("1023 bytes (cut)", bytes((0x20 + i % 0xE0) for i in range(1023)),
     bytes((0x20 + i % 0xE0) for i in range(1022))),
    ("1022 bytes with 22 NULs", (b"\0" + b"z" * 45) * 22 + b"q" * 10,
     ((b"z" * 45) * 22 + b"q" * 10)),
    ("1023 bytes with NULs (cut counts NULs)", (b"\0" + b"z" * 45) * 22 + b"q" * 11,
     ((b"z" * 45) * 22 + b"q" * 10)),
    ("1 MB", bytes((0x80 + i % 0x80) for i in range(1_000_000)),
     bytes((0x80 + i % 0x80) for i in range(MAX_LINE))),
    ("1 MB of NULs and high bytes", (b"\0\xff" * 500_000), b"\xff" * (MAX_LINE // 2)),
]


def case_hostile(node, args):
    """Hostile bytes are relayed byte for byte where the relay rule says so (up to 1022 bytes
    without NUL exactly, NULs removed, an over-long line cut to its first 1022 bytes), and never
    close or stall a connection."""
    sender, other = Conn(), Conn()
    sync_clients(sender, [other])
    rss0 = node.rss()
    failures = []
    t0 = time.monotonic()
    for k, (name, payload, expected) in enumerate(HOSTILE):
        marker = b"00000000marker> after %d" % k
        t_case = time.monotonic()
        sender.send(payload + b"\n" + marker + b"\n")
        other.wait_lines(2, 10, f"lines of case {name!r}")
        got = other.take()
        ms = (time.monotonic() - t_case) * 1000
        ok = got == [expected, marker]
        print(f"  {'ok  ' if ok else 'FAIL'} {name}: sent {len(payload)} bytes, relayed "
              f"{len(got[0])} bytes in {ms:.0f} ms", flush=True)
        if not ok:
            failures.append(f"{name}: relayed {got[0][:60]!r}... ({len(got[0])} bytes), "
                            f"expected {expected[:60]!r}... ({len(expected)} bytes)")
    # The same lines the other way, all in one write, then both still talk.
    batch = b"".join(p + b"\n" for _, p, _ in HOSTILE) + b"00000000marker> end\n"
    other.send(batch)
    sender.wait_lines(len(HOSTILE) + 1, 20, "the batch")
    back = sender.take()
    check(back == [e for _, _, e in HOSTILE] + [b"00000000marker> end"],
          "the hostile batch in one write was not relayed as in the table")
    check(not sender.closed and not other.closed, "a connection was closed")
    figure("hostile cases", f"{len(HOSTILE) - len(failures)} of {len(HOSTILE)} relayed as the "
                            f"rule says, then all of them again in one write")
    figure("hostile cases duration", f"{time.monotonic() - t0:.2f} s")
    figure("memory before/after", f"{mib(rss0)} / {mib(node.rss())}")
    check(not failures, "\n".join(failures))
    sender.close()
    other.close()
    check_relays(node, "after the hostile bytes")


CASES = {
    "stalled": case_stalled,
    "reset": case_reset,
    "longline": case_longline,
    "cycles": case_cycles,
    "fdlimit": case_fdlimit,
    "hostile": case_hostile,
}


def node_has_asan(binary):
    with open(binary, "rb") as f:
        return b"__asan_init" in f.read()


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--binary", required=True, help="the jaselle executable")
    p.add_argument("--expect-asan", action="store_true",
                   help="fail unless the binary is built with AddressSanitizer")
    p.add_argument("case", choices=sorted(CASES))
    p.add_argument("--flood-seconds", type=float, default=20.0)
    p.add_argument("--flood-max-seconds", type=float, default=60.0,
                   help="the flood goes on past --flood-seconds until every stalled client is "
                        "dropped, at most this long")
    p.add_argument("--stalled", type=int, default=100)
    p.add_argument("--line-bytes", type=int, default=200,
                   help="length of a flood line with its LF (at most 1023)")
    p.add_argument("--drain-seconds", type=float, default=60.0,
                   help="how long the healthy reader may take to catch up after the flood")
    p.add_argument("--rounds", type=int, default=100)
    p.add_argument("--keepers", type=int, default=25)
    p.add_argument("--victims", type=int, default=25)
    p.add_argument("--burst", type=int, default=200, help="lines per broadcast round")
    p.add_argument("--long-bytes", type=int, default=10 * 1000 * 1000)
    p.add_argument("--cycles", type=int, default=10000)
    p.add_argument("--rss-tolerance-mib", type=float, default=4.0,
                   help="cycles: memory allowed beyond what the transcript keeps")
    p.add_argument("--nofile", type=int, default=64)
    args = p.parse_args()

    if args.expect_asan and not node_has_asan(args.binary):
        print(f"FAIL: {args.binary} is not built with AddressSanitizer")
        return 1
    node = Node(args.binary, nofile=args.nofile if args.case == "fdlimit" else None)
    t0 = time.monotonic()
    status = 0
    try:
        node.start()
        CASES[args.case](node, args)
        check(node.alive(), f"the node has ended:\n{node.report_tail()}")
    except Fail as e:
        print(f"FAIL {args.case}: {e}", flush=True)
        status = 1
    except Exception:  # a client call that failed in a way no check foresaw
        traceback.print_exc()
        print(f"FAIL {args.case}: unexpected error", flush=True)
        status = 1
    finally:
        rc = node.stop()
        mark = node.sanitizer_report() if node.stderr_path else None
        if status == 0 and rc != 0:
            print(f"FAIL {args.case}: exit code {rc} after SIGTERM\n{node.report_tail()}")
            status = 1
        if status == 0 and mark:
            print(f"FAIL {args.case}: sanitizer report\n{node.report_tail()}")
            status = 1
        node.cleanup()
    figure(f"case {args.case} wall time", f"{time.monotonic() - t0:.1f} s")
    if status == 0:
        print(f"PASS {args.case}")
    return status


if __name__ == "__main__":
    sys.exit(main())
