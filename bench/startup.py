#!/usr/bin/env python3
"""Start-up time and memory of the built program.

Starts the program N times, each on an X server of its own with fresh
folders and a remote-debugging port, and prints for every run:
  - launch -> control panel loaded (its document complete, the bridge present),
  - launch -> first "[web] " line in the native log,
  - launch -> all seven pages loaded,
  - proportional memory (PSS) of the program's process tree with the seven
    windows open, and the number of processes,
then the median, minimum and maximum of each figure.

Usage: bench/startup.py [--runs N] [--binary PATH] [--settle SECONDS]
"""

import argparse
import base64
import json
import os
import shutil
import signal
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import time
import urllib.request

IDENTIFIER = "com.quillow.desktop"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def free_display():
    for n in range(90, 400):
        if not os.path.exists(f"/tmp/.X{n}-lock") and not os.path.exists(f"/tmp/.X11-unix/X{n}"):
            return n
    raise RuntimeError("no free X display number")


class Page:
    """One page's DevTools websocket: just enough for Runtime.evaluate."""

    def __init__(self, ws_url, timeout=5.0):
        assert ws_url.startswith("ws://")
        host_port, _, path = ws_url[5:].partition("/")
        host, _, port = host_port.rpartition(":")
        self.sock = socket.create_connection((host, int(port)), timeout=timeout)
        key = base64.b64encode(os.urandom(16)).decode()
        self.sock.sendall(
            (f"GET /{path} HTTP/1.1\r\nHost: {host_port}\r\nUpgrade: websocket\r\n"
             f"Connection: Upgrade\r\nSec-WebSocket-Key: {key}\r\nSec-WebSocket-Version: 13\r\n\r\n").encode())
        head = b""
        while b"\r\n\r\n" not in head:
            chunk = self.sock.recv(4096)
            if not chunk:
                raise RuntimeError("handshake closed")
            head += chunk
        head, _, self.buffer = head.partition(b"\r\n\r\n")
        if not head.startswith(b"HTTP/1.1 101"):
            raise RuntimeError("handshake refused")
        self.next_id = 1

    def _recv(self, n):
        while len(self.buffer) < n:
            chunk = self.sock.recv(65536)
            if not chunk:
                raise RuntimeError("websocket closed")
            self.buffer += chunk
        out, self.buffer = self.buffer[:n], self.buffer[n:]
        return out

    def _send(self, text):
        data = text.encode()
        mask = os.urandom(4)
        n = len(data)
        if n < 126:
            header = struct.pack("!BB", 0x81, 0x80 | n)
        elif n < 65536:
            header = struct.pack("!BBH", 0x81, 0x80 | 126, n)
        else:
            header = struct.pack("!BBQ", 0x81, 0x80 | 127, n)
        self.sock.sendall(header + mask + bytes(b ^ mask[i % 4] for i, b in enumerate(data)))

    def _message(self):
        message = b""
        while True:
            b0, b1 = self._recv(2)
            length = b1 & 0x7F
            if length == 126:
                (length,) = struct.unpack("!H", self._recv(2))
            elif length == 127:
                (length,) = struct.unpack("!Q", self._recv(8))
            payload = self._recv(length)
            opcode = b0 & 0x0F
            if opcode == 0x8:
                raise RuntimeError("websocket closed")
            if opcode in (0x9, 0xA):
                continue
            message += payload
            if b0 & 0x80:
                return json.loads(message)

    def evaluate(self, expression):
        call_id = self.next_id
        self.next_id += 1
        self._send(json.dumps({"id": call_id, "method": "Runtime.evaluate",
                               "params": {"expression": expression, "returnByValue": True, "awaitPromise": True}}))
        while True:
            answer = self._message()
            if answer.get("id") == call_id:
                return answer.get("result", {}).get("result", {}).get("value")

    def close(self):
        self.sock.close()


def targets(port):
    try:
        with urllib.request.urlopen(f"http://127.0.0.1:{port}/json", timeout=1) as r:
            return [t for t in json.load(r) if t.get("type") == "page"]
    except OSError:
        return []


LOADED = "document.readyState === 'complete' && !!window.__QUILLOW_IPC__"


def page_loaded(target):
    try:
        page = Page(target["webSocketDebuggerUrl"], timeout=2)
        try:
            return page.evaluate(LOADED) is True
        finally:
            page.close()
    except (OSError, RuntimeError, ValueError):
        return False


def process_tree(root):
    children = {}
    for entry in os.listdir("/proc"):
        if not entry.isdigit():
            continue
        try:
            with open(f"/proc/{entry}/stat") as f:
                stat = f.read()
        except OSError:
            continue
        fields = stat[stat.rfind(")") + 2:].split()
        children.setdefault(int(fields[1]), []).append(int(entry))
    tree, todo = [], [root]
    while todo:
        pid = todo.pop()
        tree.append(pid)
        todo.extend(children.get(pid, []))
    return tree


def pss_kib(pid):
    try:
        with open(f"/proc/{pid}/smaps_rollup") as f:
            for line in f:
                if line.startswith("Pss:"):
                    return int(line.split()[1])
    except OSError:
        pass
    return 0


def first_web_line_ms(log_file):
    try:
        with open(log_file, encoding="utf-8", errors="replace") as f:
            for line in f:
                stamp, _, message = line.partition(" ")
                if message.startswith("[web] ") and stamp.isdigit():
                    return int(stamp)
    except OSError:
        pass
    return None


def one_run(binary, settle, timeout=60.0):
    root = tempfile.mkdtemp(prefix="quillow-bench-")
    home = os.path.join(root, "home")
    runtime = os.path.join(root, "runtime")
    os.makedirs(home)
    os.makedirs(runtime, mode=0o700)
    display = f":{free_display()}"
    xvfb = subprocess.Popen(["Xvfb", display, "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "-noreset"],
                            stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
    program = None
    try:
        deadline = time.monotonic() + 10
        while not os.path.exists(f"/tmp/.X11-unix/X{display[1:]}"):
            if time.monotonic() > deadline:
                raise RuntimeError("Xvfb did not start")
            time.sleep(0.02)
        port = free_port()
        env = {k: v for k, v in os.environ.items()
               if k not in ("QTWEBENGINE_CHROMIUM_FLAGS", "QT_QPA_PLATFORM", "WAYLAND_DISPLAY", "SENTRY_DSN")}
        env.update({
            "HOME": home, "XDG_DATA_HOME": os.path.join(home, "data"), "XDG_STATE_HOME": os.path.join(home, "state"),
            "XDG_CONFIG_HOME": os.path.join(home, "config"), "XDG_CACHE_HOME": os.path.join(home, "cache"),
            "XDG_RUNTIME_DIR": runtime, "LOCALAPPDATA": os.path.join(home, "local"), "DISPLAY": display,
            "QT_QPA_PLATFORM": "xcb", "QTWEBENGINE_REMOTE_DEBUGGING": f"127.0.0.1:{port}",
        })
        log_file = os.path.join(home, "local", IDENTIFIER, "logs", "pet-visibility.log")

        launch_epoch_ms = time.time() * 1000
        t0 = time.monotonic()
        program = subprocess.Popen([binary], env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                   start_new_session=True)

        panel_ms = None
        panel_page = None
        while panel_ms is None:
            if time.monotonic() - t0 > timeout:
                raise RuntimeError("control panel did not load in time")
            if program.poll() is not None:
                raise RuntimeError(f"program ended with {program.returncode}")
            if panel_page is None:
                panel = [t for t in targets(port) if t.get("url", "").endswith("#/pets")]
                if panel:
                    try:
                        panel_page = Page(panel[0]["webSocketDebuggerUrl"])
                    except (OSError, RuntimeError):
                        panel_page = None
            if panel_page is not None and panel_page.evaluate(LOADED) is True:
                panel_ms = (time.monotonic() - t0) * 1000
                break
            time.sleep(0.01)
        panel_page.close()

        all_ms = None
        while all_ms is None:
            if time.monotonic() - t0 > timeout:
                raise RuntimeError("the seven pages did not load in time")
            pages = targets(port)
            if len(pages) >= 7 and all(page_loaded(t) for t in pages):
                all_ms = (time.monotonic() - t0) * 1000
            else:
                time.sleep(0.05)

        web = first_web_line_ms(log_file)
        web_ms = web - launch_epoch_ms if web is not None else None

        time.sleep(settle)
        tree = process_tree(program.pid)
        pss = sum(pss_kib(pid) for pid in tree)
        return {"panel_ms": panel_ms, "web_ms": web_ms, "all_ms": all_ms,
                "pss_mib": pss / 1024, "own_pss_mib": pss_kib(program.pid) / 1024, "processes": len(tree)}
    finally:
        if program is not None:
            try:
                os.killpg(program.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            program.wait()
        xvfb.terminate()
        xvfb.wait()
        shutil.rmtree(root, ignore_errors=True)


def summary(name, values, unit):
    values = [v for v in values if v is not None]
    if not values:
        return f"{name:<34} n/a"
    return (f"{name:<34} median {statistics.median(values):8.1f} {unit}   "
            f"min {min(values):8.1f}   max {max(values):8.1f}")


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--runs", type=int, default=5)
    parser.add_argument("--binary", default=os.path.join(here, "..", "build", "src", "shell", "quillow"))
    parser.add_argument("--settle", type=float, default=3.0, help="seconds to wait before reading memory")
    args = parser.parse_args()
    binary = os.path.abspath(args.binary)
    if not os.access(binary, os.X_OK):
        sys.exit(f"no program at {binary}: build it first (scripts/build.sh)")

    print(f"program: {binary}")
    print(f"runs: {args.runs}, memory read {args.settle:.1f} s after the seven pages loaded")
    runs = []
    for i in range(args.runs):
        r = one_run(binary, args.settle)
        runs.append(r)
        web = f"{r['web_ms']:7.0f} ms" if r["web_ms"] is not None else "    n/a"
        print(f"run {i + 1}: control panel loaded {r['panel_ms']:7.0f} ms | first [web] line {web} | "
              f"seven pages {r['all_ms']:7.0f} ms | PSS {r['pss_mib']:6.1f} MiB in {r['processes']} processes "
              f"(main process {r['own_pss_mib']:.1f} MiB)", flush=True)
    print()
    print(summary("launch -> control panel loaded", [r["panel_ms"] for r in runs], "ms"))
    print(summary("launch -> first [web] line", [r["web_ms"] for r in runs], "ms"))
    print(summary("launch -> seven pages loaded", [r["all_ms"] for r in runs], "ms"))
    print(summary("PSS, process tree", [r["pss_mib"] for r in runs], "MiB"))
    print(summary("PSS, main process", [r["own_pss_mib"] for r in runs], "MiB"))
    print(summary("processes", [r["processes"] for r in runs], ""))


if __name__ == "__main__":
    main()
