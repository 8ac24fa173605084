"""Network namespaces for the tests that stand for several machines of one LAN: a "switch"
namespace with a bridge, one namespace per machine joined to it by a veth pair (both ends made
inside namespaces, so the host's interface list never sees them), and a TCP connection made from
inside one of them. Needs root and iproute2."""
import ctypes
import os
import socket
import subprocess
import threading

CLONE_NEWNET = 0x40000000
_libc = ctypes.CDLL(None, use_errno=True)


def run(cmd, timeout=10, check=True, env=None):
    """The command's standard output; raises RuntimeError with its stderr when it fails."""
    r = subprocess.run(cmd, capture_output=True, timeout=timeout, env=env)
    if check and r.returncode != 0:
        raise RuntimeError("%s failed (%d): %s" % (" ".join(cmd), r.returncode,
                                                   r.stderr.decode(errors="replace").strip()))
    return r.stdout.decode(errors="replace")


class Network:
    """The switch namespace with its bridge and one namespace per machine, each with one veth."""

    def __init__(self, prefix):
        self.switch = prefix + "-sw"
        self.created = []

    def add_namespace(self, ns):
        run(["ip", "netns", "add", ns])
        self.created.append(ns)
        run(["ip", "-n", ns, "link", "set", "lo", "up"])

    def create_switch(self):
        self.add_namespace(self.switch)
        run(["ip", "-n", self.switch, "link", "add", "br0", "type", "bridge"])
        run(["ip", "-n", self.switch, "link", "set", "br0", "up"])

    def attach(self, ns, port_name, address):
        self.add_namespace(ns)
        run(["ip", "-n", self.switch, "link", "add", port_name, "type", "veth",
             "peer", "name", "eth0", "netns", ns])
        run(["ip", "-n", self.switch, "link", "set", port_name, "master", "br0", "up"])
        run(["ip", "-n", ns, "addr", "add", address + "/24", "dev", "eth0"])
        run(["ip", "-n", ns, "link", "set", "eth0", "up"])

    def destroy(self):
        # Deleting a namespace deletes the veth ends and the bridge inside it.
        for ns in reversed(self.created):
            run(["ip", "netns", "del", ns], check=False)
        self.created = []


def connect_in_namespace(ns, host, port, timeout=5):
    """A TCP connection made from inside namespace `ns`: a thread of its own enters it (setns
    changes only the calling thread) and the socket keeps that namespace afterwards."""
    result = {}

    def work():
        try:
            fd = os.open("/run/netns/" + ns, os.O_RDONLY)
            try:
                if _libc.setns(fd, CLONE_NEWNET) != 0:
                    raise OSError(ctypes.get_errno(), "setns " + ns)
            finally:
                os.close(fd)
            result["sock"] = socket.create_connection((host, port), timeout=timeout)
        except Exception as e:  # reported to the caller
            result["error"] = e

    t = threading.Thread(target=work)
    t.start()
    t.join(timeout + 2)
    if "sock" not in result:
        raise RuntimeError("cannot connect in %s: %s" % (ns, result.get("error", "timed out")))
    return result["sock"]
