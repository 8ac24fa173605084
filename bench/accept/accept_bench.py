#!/usr/bin/env python3
"""Accept benchmark: what a connection costs to accept and to leave at 10 and at 10,000 clients,
for jaselle-hub and the desktop node (the real programs, the node drawing off screen).

For each subject: 10 clients first; a wave of 500 connections is accepted, then closed (the cost
per accept and per leave at 10); then a storm of 10,000 connections (the time until every one
is accepted); a wave of 500 more at 10,000, closed again; then all leave. A connection counts as
accepted once the listener's backlog is empty, as gone once it is no longer in CLOSE-WAIT (the
subject closed it); both read through `ss`, which the kernel filters, so asking costs the same at
10 and at 10,000 clients.
Run it in a network namespace of its own (the node listens on port 2200):
    unshare -n bash -c 'ip link set lo up && bench/accept/accept_bench.py --build build'
"""
import argparse
import os
import resource
import socket
import subprocess
import sys
import tempfile
import time

HOST = "127.0.0.1"


def ss(*query):
    """Lines of `ss` (iproute2) for the subject's port: the kernel filters them (sock_diag), so
    asking costs what the matching sockets cost, not what every socket does."""
    out = subprocess.run(["ss", "-Htn", *query, f"sport = :{PORT}"], capture_output=True,
                         text=True, check=True).stdout
    return [line for line in out.splitlines() if line.strip()]


def backlog():
    """Connections the kernel completed that the subject has not accepted yet."""
    lines = ss("state", "listening")
    return int(lines[0].split()[0]) if lines else 0


def unclosed():
    """Connections the peer closed that the subject has not closed yet."""
    return len(ss("state", "close-wait"))


def wait(pred, timeout_s):
    """Polls pred until it holds; the time it took, or None."""
    t0 = time.monotonic()
    while time.monotonic() - t0 < timeout_s:
        if pred():
            return time.monotonic() - t0
        time.sleep(0.001)
    return None


def connect_many(n):
    """n non-blocking connects; returns the sockets once each has connected (the kernel's part)."""
    socks = []
    for _ in range(n):
        s = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        s.setblocking(False)
        s.connect_ex((HOST, PORT))
        socks.append(s)
    return socks


def close_all(socks):
    for s in socks:
        s.close()
    socks.clear()


class Subject:
    def __init__(self, name, argv, env=None, cwd=None):
        self.name = name
        self.proc = subprocess.Popen(argv, env=env, cwd=cwd, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.DEVNULL)
        t_end = time.monotonic() + 10
        while time.monotonic() < t_end:
            try:
                socket.create_connection((HOST, PORT), 1).close()
                break
            except OSError:
                time.sleep(0.05)
        else:
            raise SystemExit(f"{name}: does not listen on {PORT}")
        time.sleep(0.3)  # the probe connection has gone

    def stop(self):
        self.proc.terminate()
        try:
            self.proc.wait(5)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()


def wave(subject, held, n, timeout_s):
    """n connections on top of `held`, then closed: (us per accept, us per leave)."""
    t0 = time.monotonic()
    socks = connect_many(n)
    accepted = wait(lambda: backlog() == 0, timeout_s)
    t_acc = time.monotonic() - t0
    t1 = time.monotonic()
    close_all(socks)
    gone = wait(lambda: unclosed() == 0, timeout_s)
    t_leave = time.monotonic() - t1
    if accepted is None or gone is None:
        raise SystemExit(f"{subject.name}: a wave of {n} at {held} clients timed out")
    return t_acc * 1e6 / n, t_leave * 1e6 / n


def storm(subject, n, step, timeout_s):
    """n connections, `step` at a time so the backlog never overflows: (seconds, sockets)."""
    socks = []
    t0 = time.monotonic()
    while len(socks) < n:
        socks += connect_many(min(step, n - len(socks)))
        if wait(lambda: backlog() <= step // 2, timeout_s) is None:
            raise SystemExit(f"{subject.name}: the storm stalled at {len(socks)}")
    if wait(lambda: backlog() == 0, timeout_s) is None:
        raise SystemExit(f"{subject.name}: the storm did not finish")
    return time.monotonic() - t0, socks


def measure(subject, args):
    few = connect_many(10)
    wait(lambda: backlog() == 0, 10)
    acc10, leave10 = wave(subject, 10, args.wave, 30)
    t_storm, many = storm(subject, args.clients, args.step, 60)
    acc_n, leave_n = wave(subject, args.clients + 10, args.wave, 30)
    t1 = time.monotonic()
    close_all(many)
    close_all(few)
    if wait(lambda: unclosed() == 0, 60) is None:
        raise SystemExit(f"{subject.name}: {unclosed()} connections still held 60 s after the "
                         "last close")
    t_leave_all = time.monotonic() - t1
    print(f"{subject.name:5} {args.clients} accepted in {t_storm:6.2f} s "
          f"({t_storm * 1e6 / args.clients:5.0f} us each); "
          f"per accept at 10: {acc10:5.0f} us, at {args.clients}: {acc_n:5.0f} us "
          f"(x{acc_n / acc10:.2f}); per leave at 10: {leave10:5.0f} us, at {args.clients}: "
          f"{leave_n:5.0f} us (x{leave_n / leave10:.2f}); all left in {t_leave_all:.2f} s",
          flush=True)


def main():
    global PORT
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("--build", default="build", help="build tree with app/jaselle, hub/jaselle-hub")
    ap.add_argument("--subjects", default="hub,node")
    ap.add_argument("--clients", type=int, default=10000)
    ap.add_argument("--wave", type=int, default=500)
    ap.add_argument("--step", type=int, default=500)
    ap.add_argument("--port", type=int, default=2200)
    args = ap.parse_args()
    PORT = args.port
    hard = resource.getrlimit(resource.RLIMIT_NOFILE)[1]
    want = max(4 * args.clients, 65536)
    try:
        resource.setrlimit(resource.RLIMIT_NOFILE, (want, max(hard, want)))
    except (ValueError, OSError):
        resource.setrlimit(resource.RLIMIT_NOFILE, (hard, hard))
    for name in args.subjects.split(","):
        if name == "hub":
            subject = Subject("hub", [f"{args.build}/hub/jaselle-hub", "--port", str(PORT),
                                      "--log", "none", "--max-clients", str(2 * args.clients),
                                      "--max-per-address", str(2 * args.clients)])
        elif name == "node":
            home = tempfile.mkdtemp(prefix="accept-bench-")
            env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="offscreen",
                       XDG_CONFIG_HOME=home + "/.config")
            subject = Subject("node", [os.path.abspath(f"{args.build}/app/jaselle")], env, home)
        else:
            sys.exit(f"unknown subject {name}")
        try:
            measure(subject, args)
        finally:
            subject.stop()


PORT = 2200
if __name__ == "__main__":
    main()
