#!/usr/bin/env python3
"""The sound alert with no sound server: the real program, given a generated WAV file in its
settings file (or none: the default beep, --bell), plays it for every line that raw clients send,
and still relays each line at once and stays alive. What it says on standard error holds no
"ALSA lib" line: with no sound device, one line says so.

    sound_without_server.py [--bell] <path to the jaselle program>

The program listens on port 2200 (run one at a time). The display is whatever the environment
gives: QT_QPA_PLATFORM=offscreen, or with-xvfb.sh for an X display.
"""
import math
import os
import shutil
import signal
import socket
import struct
import subprocess
import sys
import tempfile
import time
import wave

PORT = 2200
RELAY_LIMIT_S = 0.2   # each line must reach the other client within this
LINES = 8             # lines sent, so the sound is asked for while playing and after it ended
GAP_S = 0.15          # between two lines; the sound lasts 0.3 s


def write_wav(path, seconds=0.3, rate=8000):
    frames = b"".join(
        struct.pack("<h", int(8000 * math.sin(2 * math.pi * 880 * i / rate)))
        for i in range(int(seconds * rate)))
    with wave.open(path, "wb") as w:
        w.setnchannels(1)
        w.setsampwidth(2)
        w.setframerate(rate)
        w.writeframes(frames)


def settings(color, name, server, sound):
    # jasel.cfg: four Windows-1252 lines, each value followed by CR CR LF.
    return b"".join(v.encode("cp1252") + b"\r\r\n" for v in (color, name, server, sound))


def no_sound_server_env(tmp):
    env = dict(os.environ)
    for key in list(env):
        if key.startswith(("PULSE_", "PIPEWIRE_")):
            del env[key]
    dead = os.path.join(tmp, "no-server")
    os.makedirs(os.path.join(tmp, "runtime"), mode=0o700)
    os.makedirs(os.path.join(tmp, "home"))
    env.update({
        "XDG_RUNTIME_DIR": os.path.join(tmp, "runtime"),  # holds no sound server socket
        "PULSE_SERVER": "unix:" + dead,
        "PIPEWIRE_REMOTE": dead,
        "HOME": os.path.join(tmp, "home"),
        "ASAN_OPTIONS": "detect_leaks=0",
    })
    return env


def connect(deadline):
    while True:
        try:
            return socket.create_connection(("127.0.0.1", PORT), timeout=1)
        except OSError:
            if time.monotonic() > deadline:
                raise
            time.sleep(0.05)


def read_line(sock, buf, timeout):
    """Reads up to the next LF into buf; returns (line, rest) or (None, buf) at the time limit."""
    end = time.monotonic() + timeout
    while b"\n" not in buf:
        left = end - time.monotonic()
        if left <= 0:
            return None, buf
        sock.settimeout(left)
        try:
            data = sock.recv(4096)
        except socket.timeout:
            return None, buf
        if not data:
            return None, buf
        buf += data
    line, _, rest = buf.partition(b"\n")
    return line + b"\n", rest


def fail(message, proc=None):
    print("FAIL:", message)
    if proc is not None and proc.poll() is None:
        proc.kill()
        proc.wait()
    sys.exit(1)


def main():
    args = sys.argv[1:]
    bell = args[:1] == ["--bell"]
    if bell:
        args = args[1:]
    if len(args) != 1:
        print(__doc__)
        return 2
    program = args[0]
    tmp = tempfile.mkdtemp(prefix="jaselle-sound-")
    proc = None
    try:
        node = os.path.join(tmp, "node")
        os.makedirs(node)
        exe = os.path.join(node, "jaselle")
        shutil.copy2(program, exe)
        wav = os.path.join(tmp, "alerte.wav")
        write_wav(wav)
        with open(os.path.join(node, "jasel.cfg"), "wb") as f:
            f.write(settings("000000ff", "Moi", "localhost", "" if bell else wav))

        env = no_sound_server_env(tmp)
        print("platform:", env.get("QT_QPA_PLATFORM", "(default)"), "display:", env.get("DISPLAY", "-"))
        err_path = os.path.join(tmp, "jaselle.err")
        err = open(err_path, "wb")
        proc = subprocess.Popen([exe], cwd=tmp, env=env, stderr=err)
        err.close()
        deadline = time.monotonic() + 15
        sender = connect(deadline)
        watcher = connect(deadline)
        time.sleep(0.3)  # both accepted before the first line
        buf = b""
        worst = 0.0
        for i in range(LINES):
            line = b"00ff0000Bob> ligne %d\r\n" % i
            start = time.monotonic()
            sender.sendall(line)
            got, buf = read_line(watcher, buf, 2.0)
            took = time.monotonic() - start
            worst = max(worst, took)
            if got != line:
                fail("line %d: relayed %r after %.3f s, expected %r" % (i, got, took, line), proc)
            if took > RELAY_LIMIT_S:
                fail("line %d relayed after %.3f s (limit %.1f s): the sound held the program up"
                     % (i, took, RELAY_LIMIT_S), proc)
            if proc.poll() is not None:
                fail("the program ended (code %s) after line %d" % (proc.returncode, i))
            time.sleep(GAP_S)
        time.sleep(1.0)  # the last sounds end while the program runs on
        if proc.poll() is not None:
            fail("the program ended (code %s) after the lines" % proc.returncode)
        print("relayed %d lines, slowest %.1f ms" % (LINES, worst * 1000))
        sender.close()
        watcher.close()
        proc.send_signal(signal.SIGTERM)
        try:
            code = proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            fail("no exit within 10 s of SIGTERM", proc)
        if code != 0:
            fail("exit code %d after SIGTERM" % code)
        with open(err_path, encoding="utf-8", errors="replace") as f:
            said = f.read().splitlines()
        for line in said:
            print("stderr:", line)
        if any(line.startswith("ALSA lib ") for line in said):
            fail("the sound library's own complaints reached standard error")
        missing = [line for line in said if "no sound device was found" in line]
        if len(missing) > 1:
            fail("said %d times that no sound device was found" % len(missing))
        if bell and "DISPLAY" in env and not os.path.exists("/dev/snd") and len(missing) != 1:
            fail("this machine has no sound device, and the beep did not say so once")
        print("PASS")
        return 0
    finally:
        if proc is not None and proc.poll() is None:
            proc.kill()
            proc.wait()
        shutil.rmtree(tmp, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
