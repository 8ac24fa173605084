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
