#!/usr/bin/env python3
"""The hub and the desktop node under load at their end, and a log nobody reads.

    loaddriver.py --hub PATH CASE

Cases:
  stop-window    SIGTERM while one client floods: a reader that reads at once gets every line
                 then "Termine"; a reader with a small full window that reads only after the
                 hub has gone gets whole lines only; the log counts it as closed with lines left
  stop-flood     SIGTERM with 100 readers and a flooder: every reader that reads gets "Termine"
  log-stall      --log lines to a pipe nobody reads for 10 s while clients chat: every line is
                 relayed in time; afterwards the log says how many records it dropped
  user-timeout   the hub's client connections carry TCP_USER_TIMEOUT 120 s
  one-line       the summary after one line says "1 line relayed"
  termine-line   a client's bare "Termine" is not relayed, said once per client in the log;
                 "Termine\r" is; the hub's own "Termine" at its stop is unchanged
  never-readers  many clients from several addresses that never read, each filled near its
                 1 MiB bound: the hub stays within --max-queued-mib plus an overhead, drops the
                 largest ("queue budget"), and the readers get every line
  fairness       one flooder at 2 MB/s, readers at 1 MB/s, 300 KB/s and 100 KB/s: the flooder
                 is paced (--max-line-rate), no reader is dropped, every line arrives
  refusal-burst  a burst of refusals from one address is one record at once and one with
                 the count; a connection reset before it is taken is refused, not a client

Each case prints its figures as "figure: name = value". Every wait is bounded; every process
started is stopped. Standard library only; Linux only.
"""

import argparse
import ctypes
import os
import re
import select
import signal
import socket
import subprocess
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "fault"))
import faultdriver  # noqa: E402
import hubdriver  # noqa: E402
from hubdriver import HOST, MIB, Conn, Fail, Hub, check, sync  # noqa: E402

LINE_RX = re.compile(rb"00000000flood> (\d+) x*\n")
TERMINE = b"Termine\n"


def figure(name, value):
    print(f"figure: {name} = {value}", flush=True)


class Flooder(threading.Thread):
    """Sends numbered lines of about 1 KB as fast as the relay takes them, until stopped."""

    def __init__(self, conn, rate_bps=None):
        super().__init__(daemon=True)
        self.conn, self.rate = conn, rate_bps
        self.sent = 0
        self.stop_flag = threading.Event()

    def run(self):
        self.conn.sock.settimeout(0.2)
        t0 = time.monotonic()
        out = 0
        while not self.stop_flag.is_set():
            batch = b"".join(b"00000000flood> %d " % (self.sent + i) + b"x" * 980 + b"\n"
                             for i in range(16))
            try:
                self.conn.sock.sendall(batch)
            except (socket.timeout, OSError):
                continue  # the hub no longer reads: that is the point
            self.sent += 16
            out += len(batch)
            if self.rate:
                ahead = out / self.rate - (time.monotonic() - t0)
                if ahead > 0:
                    time.sleep(ahead)

    def halt(self):
        self.stop_flag.set()
        self.join(5)


def whole_numbered_lines(data, who):
    """Checks data is whole flood lines numbered 0, 1, 2... with nothing else; returns the count."""
    check(data == b"" or data.endswith(b"\n"), f"{who} ends in the middle of a line: "
                                              f"...{data[-60:]!r} ({len(data)} bytes)")
    lines = data.split(b"\n")[:-1]
    for i, line in enumerate(lines):
        m = LINE_RX.fullmatch(line + b"\n")
        check(m and int(m.group(1)) == i, f"{who}: line {i} is {line[:60]!r}")
    return len(lines)


def read_all(conns, deadline_s):
    """Reads every connection until each has closed or the deadline passes."""
    t_end = time.monotonic() + deadline_s
    open_ = [c for c in conns if not c.closed]
    while open_ and time.monotonic() < t_end:
        r, _, _ = select.select([c.sock for c in open_], [], [], 0.1)
        for c in open_:
            if c.sock in r:
                c.pump(0)
        open_ = [c for c in open_ if not c.closed]
    return not open_


def stop_window(start, stop, deadline_s, log=None):
    """The stop-window case against a program that start() starts on a port, stop() stops."""
    port = start()
    reader = Conn(port)
    slow = Conn(port, rcvbuf=4096)  # a small window, read only at the end
    flooder = Conn(port)
    sync(flooder, [reader, slow])
    # About 600 KB in 1.5 s: the small-window reader falls behind but stays within its 1 MiB
    # queue bound, so it is still connected, lines queued for it, when the stop comes.
    flood = Flooder(flooder, rate_bps=400 * 1024)
    flood.start()
    t_end = time.monotonic() + 1.5
    while time.monotonic() < t_end:
        reader.pump(0.05)
    t0 = time.monotonic()
    rc = stop()
    took = time.monotonic() - t0
    figure("time to stop", f"{took:.2f} s")
    flood.halt()
    check(read_all([reader], 10), "the reader was not closed")
    check(reader.data.endswith(TERMINE), f"the reader's last bytes are {reader.data[-60:]!r}, "
                                         "not \"Termine\"")
    n = whole_numbered_lines(reader.data[:-len(TERMINE)], "the reader")
    figure("lines the reader got before \"Termine\"", n)
    slow.sock.settimeout(10)
    check(read_all([slow], 20), "the small-window reader was not closed")
    got = slow.data[:-len(TERMINE)] if slow.data.endswith(TERMINE) else slow.data
    k = whole_numbered_lines(got, "the small-window reader")
    figure("lines the small-window reader got", f"{k} ({len(slow.data)} bytes, whole lines)")
    for c in (reader, slow, flooder):
        c.close()
    return rc, took


def case_stop_window(args):
    holder = {}

    def start():
        extra = [] if args.before else ["--stop-timeout", "2"]
        holder["hub"] = Hub(args.hub, ["--listen", HOST, "--port", "0"] + extra).started()
        return holder["hub"].port

    def stop():
        return holder["hub"].stop()

    try:
        rc, took = stop_window(start, stop, 2)
        hub = holder["hub"]
        check(rc == 0, f"exit code {rc}")
        m = hub.wait_line(r'^stopped after [\d.]+ s: "Termine" taken by (\d+) clients?, (\d+) '
                          r'clients? closed with lines left')
        print("  " + m.group(0), flush=True)
        check(int(m.group(2)) >= 1, "the small-window reader was not counted as closed with "
                                    "lines left")
        check(took < 2 + 1.5, f"the stop took {took:.1f} s with --stop-timeout 2")
    finally:
        if "hub" in holder:
            holder["hub"].kill()


def case_stop_flood(args):
    hub = Hub(args.hub, ["--listen", HOST, "--port", "0", "--max-clients", "200",
                         "--max-per-address", "200"]).started()
    readers = []
    try:
        readers = [Conn(hub.port) for _ in range(100)]
        flooder = Conn(hub.port)
        hub.wait_line(r"\(101 clients\)$")
        sync(flooder, readers)
        flood = Flooder(flooder, rate_bps=1 * MIB)  # 100 MB/s relayed, also under ASan
        flood.start()
        read_all(readers, 2.0)
        t0 = time.monotonic()
        hub.proc.send_signal(signal.SIGTERM)
        check(read_all(readers, 10), "some readers were not closed")
        rc = hub.wait()
        took = time.monotonic() - t0
        flood.halt()
        check(rc == 0, f"exit code {rc}")
        got = sum(c.data.endswith(TERMINE) for c in readers)
        figure("readers that got \"Termine\"", f"{got} of {len(readers)}")
        figure("time to stop", f"{took:.2f} s")
        m = hub.wait_line(r'^stopped after .*')
        print("  " + m.group(0), flush=True)
        for i, c in enumerate(readers):
            check(c.data.endswith(TERMINE), f"reader {i} ends with {c.data[-40:]!r}")
            body = c.data[:-len(TERMINE)]
            check(body.endswith(b"\n") or body == b"", f"reader {i} got a partial line")
        flooder.close()
    finally:
        for c in readers:
            c.close()
        hub.kill()


def case_log_stall(args):
    r, w = os.pipe()
    hub_proc = subprocess.Popen([args.hub, "--listen", HOST, "--port", "0", "--log", "lines"]
                                + hubdriver.THREADS,
                                stdin=subprocess.DEVNULL, stdout=w, stderr=subprocess.PIPE)
    os.close(w)
    os.set_blocking(r, False)
    try:
        # The start line names the port; then nobody reads the pipe for 10 s.
        head = b""
        t_end = time.monotonic() + 10
        while b"\n" not in head and time.monotonic() < t_end:
            select.select([r], [], [], 0.1)
            try:
                head += os.read(r, 4096)
            except BlockingIOError:
                pass
        m = re.match(rb"start [\d.]+:(\d+)", head)
        check(m, f"no start line: {head!r}")
        port = int(m.group(1))
        a, b = Conn(port), Conn(port)
        sync(a, [b])
        line = b"00000000A> " + b"y" * 500 + b"\n"
        lags = []
        t_end = time.monotonic() + 10
        sent = 0
        while time.monotonic() < t_end:
            t0 = time.monotonic()
            a.send(line * 20)
            sent += 20
            check(b.wait_bytes(len(line) * sent, 5), f"line {sent} not relayed within 5 s while "
                                                     "the log is not read")
            lags.append(time.monotonic() - t0)
        figure("lines relayed while the log was not read", sent)
        figure("slowest relay of 20 lines", f"{max(lags) * 1000:.1f} ms")
        c = Conn(port)  # still accepting
        sync(a, [b, c])
        log = b""
        t_end = time.monotonic() + 10
        while b" records dropped" not in log and time.monotonic() < t_end:
            select.select([r], [], [], 0.1)
            try:
                log += os.read(r, 1 * MIB)
            except BlockingIOError:
                pass
        m = re.search(rb"^log: (\d+) records dropped: standard output was not read fast enough$",
                      log, re.M)
        check(m, "no record of the dropped count once the log was read again")
        figure("log records dropped", m.group(1).decode())
        for x in (a, b, c):
            x.close()
        hub_proc.send_signal(signal.SIGTERM)
        while hub_proc.poll() is None:
            select.select([r], [], [], 0.1)
            try:
                os.read(r, 1 * MIB)
            except BlockingIOError:
                pass
        check(hub_proc.wait(10) == 0, f"exit code {hub_proc.returncode}")
    finally:
        if hub_proc.poll() is None:
            hub_proc.kill()
            hub_proc.wait()
        os.close(r)


def peer_socket(pid, fd):
    """A copy of descriptor fd of process pid (pidfd_getfd), as a Python socket."""
    libc = ctypes.CDLL(None, use_errno=True)
    pidfd = os.pidfd_open(pid)
    try:
        copy = libc.syscall(438, pidfd, fd, 0)  # SYS_pidfd_getfd
        if copy < 0:
            raise Fail(f"pidfd_getfd: {os.strerror(ctypes.get_errno())}")
    finally:
        os.close(pidfd)
    try:
        return socket.socket(fileno=copy)
    except OSError:  # not a socket
        os.close(copy)
        raise


def case_user_timeout(args):
    hub = Hub(args.hub).started()
    try:
        a = Conn(hub.port)
        hub.wait_line(r"^arrival ")
        found = []
        for name in os.listdir(f"/proc/{hub.proc.pid}/fd"):
            try:
                s = peer_socket(hub.proc.pid, int(name))
            except (Fail, OSError):
                continue
            try:
                if s.type == socket.SOCK_STREAM and s.family == socket.AF_INET:
                    try:
                        peer = s.getpeername()
                    except OSError:
                        peer = None
                    if peer == a.sock.getsockname():
                        found.append(s.getsockopt(socket.IPPROTO_TCP, socket.TCP_USER_TIMEOUT))
            finally:
                s.close()
        check(found == [120000], f"TCP_USER_TIMEOUT of the client's connection: {found}")
        figure("TCP_USER_TIMEOUT of a client connection", f"{found[0]} ms")
        a.close()
    finally:
        rc = hub.stop()
    check(rc == 0, f"exit code {rc}")


def case_one_line(args):
    hub = Hub(args.hub).started()
    try:
        a, b = Conn(hub.port), Conn(hub.port)
        hub.wait_line(r"\(2 clients\)$")
        a.send(b"000000ffA> un\r\n")
        check(b.wait_bytes(15), "the line was not relayed")
        start = len(hub.lines)
        hub.proc.send_signal(signal.SIGUSR1)
        m = hub.wait_line(r"^summary: .*", start=start)
        check(m.group(0).startswith("summary: 2 clients, 1 line relayed, "), m.group(0))
        print("  " + m.group(0), flush=True)
    finally:
        rc = hub.stop()
    check(rc == 0, f"exit code {rc}")


def case_termine_line(args):
    hub = Hub(args.hub).started()
    try:
        a, b = Conn(hub.port), Conn(hub.port)
        hub.wait_line(r"\(2 clients\)$")
        chat = b"000000ffA> apr\xe8s\r\n"
        a.send(b"Termine\n" + chat + b"Termine\nTermine\r\nTermine\n")
        b.send(b"Termine\n")
        sync(a, [b])  # the line after them has arrived: so would they have
        a.send(chat)
        check(b.wait_bytes(len(chat)), "no line after \"Termine\"")
        check(not b.closed and not a.closed, "a client was closed")
        # sync cleared what b got before its line; the bytes themselves, at a third client:
        c = Conn(hub.port)
        hub.wait_line(r"\(3 clients\)$")
        sync(b, [c])
        a.send(b"Termine\n" + b"Termine\r\n" + chat)
        want = b"Termine\r\n" + chat
        check(c.wait_bytes(len(want)), f"c got {c.data!r}")
        time.sleep(0.2)
        c.pump(0)
        check(c.data == want, f"c got {c.data!r}, expected {want!r}")
        held = hub.log_count(r'^held .* sent "Termine", the server\'s shutdown line: not relayed$')
        check(held == 2, f"{held} records of a held \"Termine\", expected 2 (one per client)\n"
                         + hub.text())
        for who in (a, b):
            check(hub.log_count(rf'^held {re.escape(who.label)} sent "Termine"') == 1,
                  f"no single record for {who.label}")
        figure("clients still connected after 5 bare \"Termine\" lines", "3 of 3")
        rc = hub.stop()
        check(rc == 0, f"exit code {rc}")
        for who in (a, b, c):
            check(read_all([who], 5) and who.data.endswith(TERMINE),
                  f"{who.label} did not get the hub's own \"Termine\": {who.data[-40:]!r}")
    finally:
        hub.kill()


def vm_kib(pid, field):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(field + ":"):
                return int(line.split()[1])
    raise Fail(f"no {field} for {pid}")


class LineSender(threading.Thread):
    """Sends `count` numbered lines of `size` bytes at about rate_bps, blocking (nothing lost,
    nothing cut), or until stop() for count None."""

    def __init__(self, conn, rate_bps, size=1000, count=None):
        super().__init__(daemon=True)
        self.conn, self.rate, self.size, self.count = conn, rate_bps, size, count
        self.sent = 0
        self.stop_flag = threading.Event()
        self.error = None

    def line(self, i):
        head = b"00000000flood> %d " % i
        return head + b"x" * (self.size - len(head) - 1) + b"\n"

    def run(self):
        sock = self.conn.sock
        sock.settimeout(None)
        t0 = time.monotonic()
        out = 0
        try:
            while not self.stop_flag.is_set() and (self.count is None or self.sent < self.count):
                n = 16 if self.count is None else min(16, self.count - self.sent)
                batch = b"".join(self.line(self.sent + i) for i in range(n))
                sock.sendall(batch)  # blocks while the hub does not read: TCP slows us
                self.sent += n
                out += len(batch)
                ahead = out / self.rate - (time.monotonic() - t0)
                if ahead > 0:
                    time.sleep(ahead)
        except OSError as e:
            self.error = e

    def halt(self, deadline_s=30):
        self.stop_flag.set()
        self.join(deadline_s)
        check(not self.is_alive(), "the sender is still blocked")


def check_numbered(data, count, who, size):
    check(len(data) == count * size, f"{who} got {len(data)} bytes, expected {count} lines "
                                     f"({count * size} bytes)")
    return whole_numbered_lines(data, who) == count


def case_never_readers(args):
    n, addresses, budget = args.clients, args.addresses, args.budget_mib
    per_address = -(-n // addresses)
    opts = ["--listen", HOST, "--port", "0", "--max-clients", str(n + 10), "--max-per-address",
            str(per_address + 5), "--max-line-rate", "0", "--log", "events"]
    if not args.before:
        opts += ["--max-queued-mib", str(budget)]
    hub = Hub(args.hub, opts).started()
    conns = []
    try:
        readers = [Conn(hub.port) for _ in range(3)]
        flooder = Conn(hub.port)
        conns += readers + [flooder]
        for i in range(n):  # 127.0.0.2 ... 127.0.0.(addresses + 1)
            conns.append(Conn(hub.port, source=f"127.0.0.{2 + i % addresses}", rcvbuf=4096))
        hub.wait_line(rf"\({n + 4} clients\)$", 30)
        sync(flooder, readers)
        base = vm_kib(hub.proc.pid, "VmRSS")
        # Each never-reader is filled to just under its 1 MiB bound (what the kernel holds for
        # it is about 0.25 MiB more).
        size, count = 1000, (1 * MIB + 128 * 1024) // 1000
        sender = LineSender(flooder, 4 * MIB, size, count)
        t0 = time.monotonic()
        sender.start()
        t_end = t0 + 60
        while (sender.is_alive() or any(len(r.data) < size * count for r in readers)) \
                and time.monotonic() < t_end:
            for r in readers:
                r.pump(0.01)
        sender.halt()
        peak = vm_kib(hub.proc.pid, "VmHWM")
        growth = (peak - base) / 1024
        for i, r in enumerate(readers):
            check(not r.closed, f"reader {i} was dropped")
            check_numbered(r.data, count, f"reader {i}", size)
        figure("never-readers", f"{n} from {addresses} addresses")
        figure("resident memory", f"{base / 1024:.0f} MiB before the flood, peak {peak / 1024:.0f}"
                                  f" MiB (+{growth:.0f} MiB)")
        drops = hub.log_count(r"^drop \S+ queue budget: ")
        bound = hub.log_count(r"^drop \S+ queue bound: ")
        figure("never-readers dropped", f"{drops} by the queue budget, {bound} by the queue bound")
        figure("readers that kept every line", f"{len(readers)} of {len(readers)}")
        if not args.before:
            check(drops > 0, "no client was dropped by the queue budget")
            start = len(hub.lines)
            hub.proc.send_signal(signal.SIGUSR1)
            m = hub.wait_line(r"^summary: .*", start=start)
            print("  " + m.group(0), flush=True)
            check(f"{drops} queue budget" in m.group(0), "the summary does not count the drops")
            # The budget counts the bytes queued; a queue's buffer also holds the part already
            # sent that it has not moved out yet (up to half of it), and the hub its own
            # working memory. The sanitizer's allocator keeps freed memory of its own and adds
            # its shadow: there the mechanism is checked, not the figure.
            with open(f"/proc/{hub.proc.pid}/maps") as f:
                sanitized = "libasan" in f.read()
            overhead = budget // 2 + args.overhead_mib
            if sanitized:
                print("  (sanitizer build: resident memory not checked)", flush=True)
            else:
                check(growth < budget + overhead, f"resident memory grew by {growth:.0f} MiB, "
                                                  f"more than --max-queued-mib {budget} + "
                                                  f"{overhead}")
    finally:
        for c in conns:
            c.close()
        rc = hub.stop()
    check(rc == 0, f"exit code {rc}")


class PacedReader:
    """Reads a connection at no more than rate_bps, with a small window so that the hub sees it."""

    def __init__(self, port, rate_bps):
        self.conn = Conn(port, rcvbuf=64 * 1024)
        self.rate = rate_bps
        self.t0 = None

    def pump(self):
        c = self.conn
        if c.closed:
            return
        if self.t0 is None:
            self.t0 = time.monotonic()
        allowed = int(self.rate * (time.monotonic() - self.t0)) + 64 * 1024 - len(c.data)
        if allowed <= 0:
            return
        r, _, _ = select.select([c.sock], [], [], 0)
        if not r:
            return
        try:
            chunk = c.sock.recv(min(allowed, 256 * 1024))
        except ConnectionResetError:
            chunk = b""
        if not chunk:
            c.closed = True
        c.data += chunk


def case_fairness(args):
    opts = ["--listen", HOST, "--port", "0"]
    hub = Hub(args.hub, opts).started()
    conns = []
    try:
        rates = [1000 * 1000, 300 * 1000, 100 * 1000]
        readers = [PacedReader(hub.port, r) for r in rates]
        flooder = Conn(hub.port)
        flooder.sock.setsockopt(socket.SOL_SOCKET, socket.SO_SNDBUF, 32 * 1024)
        conns += [r.conn for r in readers] + [flooder]
        hub.wait_line(r"\(4 clients\)$")
        sync(flooder, [r.conn for r in readers])
        size = 400  # 200 lines a second of them is 80 KB/s, within the slowest reader's pace
        sender = LineSender(flooder, 2 * 1000 * 1000, size)
        sender.start()
        t0 = time.monotonic()
        first_drop = None
        while time.monotonic() - t0 < args.flood_s:
            for r in readers:
                r.pump()
                if r.conn.closed and first_drop is None:
                    first_drop = time.monotonic() - t0
            time.sleep(0.005)
        flood_s = time.monotonic() - t0
        sender.halt()
        sent = sender.sent
        t_end = time.monotonic() + 30
        while any(not r.conn.closed and len(r.conn.data) < sent * size for r in readers) \
                and time.monotonic() < t_end:
            for r in readers:
                r.pump()
            time.sleep(0.005)
        took = time.monotonic() - t0
        kept = [r for r in readers if not r.conn.closed]
        figure("flooder", f"{sent} lines of {size} bytes offered at 2 MB/s in {flood_s:.1f} s")
        figure("readers kept", f"{len(kept)} of {len(readers)}" +
               ("" if first_drop is None else f" (first dropped after {first_drop:.1f} s)"))
        figure("flooder's lines relayed", f"{sent / took:.0f} a second over {took:.1f} s")
        for rate, r in zip(rates, readers):
            who = f"the {rate // 1000} KB/s reader"
            check(not r.conn.closed, f"{who} was dropped")
            check_numbered(r.conn.data, sent, who, size)
        figure("lines each reader got", f"{sent} of {sent}, in order")
    finally:
        for c in conns:
            c.close()
        rc = hub.stop()
    check(rc == 0, f"exit code {rc}")


def case_refusal_burst(args):
    hub = Hub(args.hub, ["--listen", HOST, "--port", "0", "--max-per-address", "2"]).started()
    conns = []
    try:
        conns += [Conn(hub.port), Conn(hub.port)]
        hub.wait_line(r"\(2 clients\)$")
        tries = 300
        t0 = time.monotonic()
        for _ in range(tries):
            c = Conn(hub.port)
            check(c.wait_closed(2), "a connection past the per-address limit was not closed")
            c.close()
        took = time.monotonic() - t0
        m = hub.wait_line(r"^drop 127\.0\.0\.1 limit: 2 from this address, (\d+) connections? "
                          r"more refused in [\d.]+ s$", 5)
        records = hub.log_count(r"^drop 127\.0\.0\.1[:\d]* limit: ")
        figure("refusals", f"{tries} in {took:.1f} s from one address: {records} log records")
        check(records == 2, f"{records} log records for {tries} refusals:\n" + hub.text())
        check(int(m.group(1)) == tries - 1, m.group(0))
        # A connection reset before the hub takes it: refused, its line relayed to nobody.
        hub.proc.send_signal(signal.SIGSTOP)
        try:
            gone = Conn(hub.port, source="127.0.0.2")
            gone.send(b"00000000gone> pas moi\r\n")
            gone.reset()
        finally:
            hub.proc.send_signal(signal.SIGCONT)
        hub.wait_line(r"^drop \(gone\) refused: reset before it was taken: ENOTCONN ")
        check(hub.log_count(r"^arrival \(gone\)") == 0, "a gone connection was taken as a client")
        sync(conns[0], [conns[1]])
        start = len(hub.lines)
        hub.proc.send_signal(signal.SIGUSR1)
        s = hub.wait_line(r"^summary: .*", start=start).group(0)
        print("  " + s, flush=True)
        check(s.endswith(f"{tries} limit, 1 gone"), s)
    finally:
        for c in conns:
            c.close()
        rc = hub.stop()
    check(rc == 0, f"exit code {rc}")


CASES = {
    "termine-line": case_termine_line,
    "never-readers": case_never_readers,
    "fairness": case_fairness,
    "refusal-burst": case_refusal_burst,
    "one-line": case_one_line,
    "stop-window": case_stop_window,
    "stop-flood": case_stop_flood,
    "log-stall": case_log_stall,
    "user-timeout": case_user_timeout,
}


def main():
    p = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    p.add_argument("--hub", required=True)
    p.add_argument("--before", action="store_true",
                   help="a hub without the options of the graceful stop, for the figures before")
    p.add_argument("--threads", help="--threads for every hub started (default: the hub's)")
    p.add_argument("--clients", type=int, default=200, help="never-readers: how many")
    p.add_argument("--addresses", type=int, default=10, help="never-readers: from how many")
    p.add_argument("--budget-mib", type=int, default=32, help="never-readers: --max-queued-mib")
    p.add_argument("--overhead-mib", type=int, default=16,
                   help="never-readers: resident memory allowed beyond 1.5 times the budget")
    p.add_argument("--flood-s", type=float, default=5, help="fairness: seconds of flood")
    p.add_argument("case", choices=sorted(CASES))
    args = p.parse_args()
    if args.threads:
        hubdriver.THREADS.extend(["--threads", args.threads])
    return hubdriver.run_case(args.case, CASES[args.case], args)

if __name__ == "__main__":
    sys.exit(main())
