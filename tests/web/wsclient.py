"""A raw WebSocket client for the tests (RFC 6455, client side): it sends exactly the handshake
it is told to, so a test can send what no browser would. Standard library only."""

import base64
import hashlib
import json
import os
import select
import socket
import struct
import time

GUID = b"258EAFA5-E914-47DA-95CA-C5AB0DC85B11"


def handshake_request(host, path="/ws", origin=None, extra=(), key=None, version="13",
                      method="GET", upgrade=True):
    key = key or base64.b64encode(os.urandom(16)).decode()
    lines = [f"{method} {path} HTTP/1.1", f"Host: {host}"]
    if upgrade:
        lines += ["Upgrade: websocket", "Connection: Upgrade", f"Sec-WebSocket-Key: {key}",
                  f"Sec-WebSocket-Version: {version}"]
    if origin is not None:
        lines.append(f"Origin: {origin}")
    lines += list(extra)
    return ("\r\n".join(lines) + "\r\n\r\n").encode(), key


def http(port, request, deadline_s=15.0, source=None):
    """Sends raw request bytes; returns (status, headers dict lower-cased, body, seconds)."""
    s = socket.socket()
    if source:
        s.bind((source, 0))
    s.settimeout(deadline_s)
    t0 = time.monotonic()
    s.connect(("127.0.0.1", port))
    if request:
        s.sendall(request)
    data = b""
    try:
        while True:
            chunk = s.recv(65536)
            if not chunk:
                break
            data += chunk
            if data.startswith(b"HTTP/1.1 101 ") and b"\r\n\r\n" in data:
                break  # a WebSocket stays open: its head is the answer
    except (ConnectionResetError, socket.timeout):
        pass
    s.close()
    return parse_response(data) + (time.monotonic() - t0,)


def parse_response(data):
    head, _, body = data.partition(b"\r\n\r\n")
    lines = head.split(b"\r\n")
    if not lines or not lines[0].startswith(b"HTTP/1.1 "):
        return 0, {}, data
    status = int(lines[0].split()[1])
    headers = {}
    for line in lines[1:]:
        name, _, value = line.partition(b":")
        headers.setdefault(name.strip().lower().decode(), []).append(value.strip().decode())
    return status, headers, body


class WsClient:
    """One WebSocket; frames received are kept as (opcode, payload)."""

    def __init__(self, port, host=None, origin="auto", source=None, extra=()):
        host = host or f"127.0.0.1:{port}"
        if origin == "auto":
            origin = f"http://{host}"
        self.sock = socket.socket()
        if source:
            self.sock.bind((source, 0))
        self.sock.settimeout(10)
        self.sock.connect(("127.0.0.1", port))
        req, key = handshake_request(host, origin=origin, extra=extra)
        self.sock.sendall(req)
        data = b""
        while b"\r\n\r\n" not in data:
            chunk = self.sock.recv(4096)
            if not chunk:
                break
            data += chunk
        head, _, self.buf = data.partition(b"\r\n\r\n")
        self.status, self.headers, _ = parse_response(head + b"\r\n\r\n")
        if self.status == 101:
            accept = base64.b64encode(hashlib.sha1(key.encode() + GUID).digest()).decode()
            assert self.headers.get("sec-websocket-accept") == [accept], self.headers
        self.frames = []
        self.closed = False
        self.close_code = None

    def send_frame(self, opcode, payload, fin=True):
        mask = os.urandom(4)
        n = len(payload)
        head = bytes([(0x80 if fin else 0) | opcode])
        if n < 126:
            head += bytes([0x80 | n])
        elif n < 65536:
            head += bytes([0x80 | 126]) + struct.pack(">H", n)
        else:
            head += bytes([0x80 | 127]) + struct.pack(">Q", n)
        masked = bytes(b ^ mask[i % 4] for i, b in enumerate(payload))
        try:
            self.sock.sendall(head + mask + masked)
        except (BrokenPipeError, ConnectionResetError):
            self.closed = True

    def send(self, obj):
        self.send_frame(1, json.dumps(obj, ensure_ascii=False).encode())

    def pump(self, timeout):
        if self.closed:
            return
        r, _, _ = select.select([self.sock], [], [], max(0.0, timeout))
        if r:
            try:
                chunk = self.sock.recv(1 << 20)
            except ConnectionResetError:
                chunk = b""
            if not chunk:
                self.closed = True
            self.buf += chunk
        while len(self.buf) >= 2:
            n = self.buf[1] & 0x7F
            at = 2
            if n == 126:
                if len(self.buf) < 4:
                    return
                n, at = struct.unpack(">H", self.buf[2:4])[0], 4
            elif n == 127:
                if len(self.buf) < 10:
                    return
                n, at = struct.unpack(">Q", self.buf[2:10])[0], 10
            if len(self.buf) < at + n:
                return
            opcode, payload = self.buf[0] & 0x0F, self.buf[at:at + n]
            self.buf = self.buf[at + n:]
            if opcode == 8:
                self.close_code = struct.unpack(">H", payload[:2])[0] if len(payload) >= 2 else 1005
            self.frames.append((opcode, payload))

    def messages(self):
        """The JSON text messages received so far (taken)."""
        out = [json.loads(p) for op, p in self.frames if op == 1]
        self.frames = [f for f in self.frames if f[0] != 1]
        return out

    def wait(self, predicate, deadline_s=10.0):
        t_end = time.monotonic() + deadline_s
        while not predicate(self):
            if time.monotonic() >= t_end or (self.closed and not self.buf):
                return predicate(self)
            self.pump(0.05)
        return True

    def wait_message(self, deadline_s=10.0):
        got = []
        self.wait(lambda c: any(op == 1 for op, _ in c.frames), deadline_s)
        got = self.messages()
        return got

    def wait_closed(self, deadline_s=10.0):
        return self.wait(lambda c: c.closed or c.close_code is not None, deadline_s)

    def close(self):
        try:
            self.sock.close()
        except OSError:
            pass
        self.closed = True
