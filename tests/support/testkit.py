"""What the Python test drivers share: bounded waiting, failing with a message, and the raw TCP
peer of a node (connect with retries while the program starts, read a bounded number of bytes).
A driver finds it with sys.path.insert(0, <repository>/tests/support)."""
import socket
import time

PORT = 2200


def fail(message):
    raise SystemExit("FAIL: " + message)


def wait_for(predicate, timeout, what=None, interval=0.05):
    """Polls predicate until it gives a true value, for at most `timeout` seconds; returns that
    value. On timeout: fails with "<what> did not happen within <timeout> s" when `what` is
    given, else returns False."""
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            if what is not None:
                fail("%s did not happen within %d s" % (what, timeout))
            return False
        time.sleep(interval)


def connect(deadline, port=PORT, host="127.0.0.1", timeout=1, what=None):
    """A connection to host:port, tried again until the monotonic `deadline` (the program may be
    starting); past it, fails with `what` or raises the last error."""
    while True:
        try:
            return socket.create_connection((host, port), timeout=timeout)
        except OSError:
            if time.monotonic() > deadline:
                if what is not None:
                    fail(what)
                raise
            time.sleep(0.05)


def read_bytes(sock, count, timeout):
    """Up to `count` bytes, for at most `timeout` seconds; fewer when the peer closes."""
    data = b""
    end = time.monotonic() + timeout
    while len(data) < count and time.monotonic() < end:
        sock.settimeout(max(0.01, end - time.monotonic()))
        try:
            chunk = sock.recv(4096)
        except socket.timeout:
            break
        if not chunk:
            break
        data += chunk
    return data


# ---- running one case of a driver --------------------------------------------------------------

SKIP = 77  # the exit status ctest's SKIP_RETURN_CODE takes as "skipped"


class Fail(Exception):
    """A check of the case did not hold; the message says which."""


class Skip(Exception):
    """What the case needs is not on this machine; the case reports itself skipped."""


def check(cond, message):
    if not cond:
        raise Fail(message)


def run_case(name, case, *args):
    """Runs one case and says how it ended, on one line the test listing reads: "PASS name (s)",
    "FAIL name: why" (with the traceback of an error no check foresaw) or "SKIP: why". Returns
    the exit status for ctest: 0, 1 or SKIP."""
    import traceback
    t0 = time.monotonic()
    try:
        case(*args)
    except Fail as e:
        print(f"FAIL {name}: {e}", flush=True)
        return 1
    except Skip as e:
        print(f"SKIP: {e}", flush=True)
        return SKIP
    except Exception:
        traceback.print_exc()
        print(f"FAIL {name}: unexpected error", flush=True)
        return 1
    print(f"PASS {name} ({time.monotonic() - t0:.1f} s)", flush=True)
    return 0


# ---- child processes and the X display --------------------------------------------------------

def die_with_parent():
    """For preexec_fn: the child is killed when the test is, so none outlives a killed test."""
    import ctypes
    import signal
    PR_SET_PDEATHSIG = 1
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGKILL, 0, 0, 0)


def stop_process(proc, sig=None, timeout=5):
    """Ends a child: `sig` (SIGTERM) first, SIGKILL when it has not gone within `timeout`."""
    import signal
    import subprocess
    if proc is None or proc.poll() is not None:
        return
    proc.send_signal(signal.SIGTERM if sig is None else sig)
    try:
        proc.wait(timeout)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait(5)


def start_xvfb(screen="1280x1024x24"):
    """A private Xvfb server on a free display number; returns (process, ":N")."""
    import os
    import select
    import subprocess
    rfd, wfd = os.pipe()
    proc = subprocess.Popen(
        ["Xvfb", "-displayfd", str(wfd), "-screen", "0", screen, "-nolisten", "tcp", "-noreset"],
        pass_fds=(wfd,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
        preexec_fn=die_with_parent)
    os.close(wfd)
    number = b""
    end = time.monotonic() + 10
    while not number.endswith(b"\n") and time.monotonic() < end:
        if select.select([rfd], [], [], 0.2)[0]:
            chunk = os.read(rfd, 16)
            if not chunk:
                break
            number += chunk
    os.close(rfd)
    if not number.strip():
        stop_process(proc)
        raise RuntimeError("Xvfb did not report its display")
    return proc, ":" + number.decode().strip()


class Report:
    """Prints every check as it is made and remembers the failures: a test that goes on past a
    failed check to show what else holds."""

    def __init__(self):
        self.failures = []
        self.count = 0

    def check(self, ok, what, detail=""):
        self.count += 1
        print(("ok    " if ok else "FAIL  ") + what +
              ("" if ok or not detail else "\n      " + str(detail)), flush=True)
        if not ok:
            self.failures.append(what)
        return ok
