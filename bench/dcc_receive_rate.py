# DCC receive throughput: a 64 MiB file from a loopback sender that sends ahead (it writes
# the whole file as fast as the receiver takes it and reads the acknowledgements beside), into
#   - the client, idle in an 80x25 pseudo-terminal after /ACCEPT,
#   - a plain receiver written for this benchmark (bench/dcc_plain_receiver.cpp) that reads
#     1024 bytes at a time and acknowledges each chunk: the reference for this protocol,
#   - irssi with its automatic DCC get, in a temporary home,
# each offered the file by a raw-socket user of an ngircd on loopback. Prints MiB/s for each
# (time from the sender's accept to the acknowledgement of the last byte), checks that each
# file arrived whole, and the client's peak resident memory over its transfer; then the client
# receiving the same file from irssi's /DCC SEND (from /ACCEPT to the whole file on disk), and
# the plain receiver taking it from irssi, which shows how fast irssi sends at all.
#   /usr/bin/python3 bench/dcc_receive_rate.py [path/to/halvane] [--rounds N]
import argparse
import hashlib
import os
import pty
import select
import shutil
import socket
import statistics
import struct
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from client_in_pty import Client, READY_TEXT  # noqa: E402
import halvane_harness as h  # noqa: E402

SIZE = 64 * 1024 * 1024
MIB = 1024 * 1024
BOUND = 120.0  # seconds; only keeps a broken run from hanging


class Sender:
    """Serves `data` once on a free loopback port; times accept to the last acknowledgement."""

    def __init__(self, data):
        self.data = data
        self.listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
        self.listener.bind((h.LOOPBACK, 0))
        self.listener.listen(1)
        self.listener.settimeout(BOUND)
        self.port = self.listener.getsockname()[1]
        self.seconds = None
        self.last_ack = 0
        self.done = threading.Event()
        threading.Thread(target=self._serve, daemon=True).start()

    def _serve(self):
        try:
            conn, _ = self.listener.accept()
        except OSError:
            self.done.set()
            return
        start = time.perf_counter()
        conn.settimeout(BOUND)
        acked = threading.Event()

        def read_acks():
            pending = b""
            while True:
                try:
                    chunk = conn.recv(1 << 20)
                except OSError:
                    break
                if not chunk:
                    break
                pending += chunk
                whole = len(pending) // 4 * 4
                if whole:
                    self.last_ack = struct.unpack(">I", pending[whole - 4:whole])[0]
                    pending = pending[whole:]
                    if self.last_ack == len(self.data) % (1 << 32) and not acked.is_set():
                        self.seconds = time.perf_counter() - start
                        acked.set()
            acked.set()

        reader = threading.Thread(target=read_acks, daemon=True)
        reader.start()
        try:
            conn.sendall(self.data)
            conn.shutdown(socket.SHUT_WR)
        except OSError:
            pass
        acked.wait(BOUND)
        reader.join(BOUND)
        conn.close()
        self.listener.close()
        self.done.set()

    def wait(self):
        self.done.wait(BOUND)
        return self.seconds


def offer(peer, nick, name, sender):
    peer.privmsg(nick, f"\x01DCC SEND {name} 2130706433 {sender.port} {SIZE}\x01")


def same_file(path, digest):
    if not os.path.exists(path):
        return False
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).digest() == digest


def vm_hwm_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmHWM:"):
                return int(line.split()[1])
    return None


def run_client(binary, server, data, digest):
    client = Client(binary)
    try:
        if not client.wait_for(READY_TEXT):
            return None, "the client did not start", None
        os.write(client.fd, f"/SERVER 127.0.0.1 {server.port}\r".encode())
        if not client.wait_for(b"End of MOTD", 15):
            return None, "the client did not register", None
        peer = h.IrcPeer(server.port, "offerer")
        try:
            sender = Sender(data)
            offer(peer, "benchnick", "bench.bin", sender)
            if not client.wait_for(b"/ACCEPT", 15):
                return None, "no offer shown", None
            rss_before = vm_hwm_kib(client.pid)
            os.write(client.fd, b"/ACCEPT\r")
            # The client is left alone; its terminal output is drained meanwhile.
            while not sender.done.is_set():
                client.read_for(0.2)
            seconds = sender.seconds
            client.wait_for(b"bytes saved to", 15)
            rss = vm_hwm_kib(client.pid)
        finally:
            peer.quit()
        whole = same_file(os.path.join(client.dir, "bench.bin"), digest)
        return seconds, None if whole else "the file differs", (rss_before, rss)
    finally:
        client.close()


def run_irssi_to_client(binary, server, data, digest):
    """irssi offers the file with /DCC SEND; the client accepts it. Timed from /ACCEPT to the
    whole file on disk."""
    from irssi_peer import Irssi
    client = Client(binary)
    irssi = None
    try:
        if not client.wait_for(READY_TEXT):
            return None, "the client did not start"
        os.write(client.fd, f"/SERVER 127.0.0.1 {server.port}\r".encode())
        if not client.wait_for(b"End of MOTD", 15):
            return None, "the client did not register"
        irssi = Irssi(server.port, nick="irssis")
        path = os.path.join(irssi.home, "fromirssi.bin")
        with open(path, "wb") as f:
            f.write(data)
        irssi.command(f"/DCC SEND benchnick {path}")
        if not client.wait_for(b"/ACCEPT", 15):
            return None, "no offer shown"
        start = time.perf_counter()
        os.write(client.fd, b"/ACCEPT\r")
        saved = os.path.join(client.dir, "fromirssi.bin")
        while time.perf_counter() - start < BOUND:
            client.read_for(0.02)
            if os.path.exists(saved) and os.path.getsize(saved) == len(data):
                break
        seconds = time.perf_counter() - start
        return seconds, None if same_file(saved, digest) else "the file differs"
    finally:
        if irssi:
            irssi.close()
        client.close()


def run_irssi_to_plain(receiver, server, data, digest):
    """irssi's /DCC SEND to the plain receiver: how fast irssi sends at all."""
    import re
    from irssi_peer import Irssi
    irssi = Irssi(server.port, nick="irssis")
    peer = h.IrcPeer(server.port, "plainrecv")
    out_dir = tempfile.mkdtemp(prefix="halvane-bench-plain-")
    try:
        path = os.path.join(irssi.home, "toplain.bin")
        with open(path, "wb") as f:
            f.write(data)
        mark = peer.mark()
        irssi.command(f"/DCC SEND plainrecv {path}")
        match = peer.wait_line(r"DCC SEND toplain\.bin \d+ \d+", since=mark, timeout=15)
        port = int(re.search(rb"DCC SEND toplain\.bin \d+ (\d+)", match.group(0)).group(1))
        saved = os.path.join(out_dir, "plain.bin")
        start = time.perf_counter()
        subprocess.run([receiver, str(port), saved], timeout=BOUND, check=False)
        seconds = time.perf_counter() - start
        return seconds, None if same_file(saved, digest) else "the file differs"
    finally:
        peer.quit()
        irssi.close()
        shutil.rmtree(out_dir, ignore_errors=True)


def run_plain(receiver, data, digest):
    out_dir = tempfile.mkdtemp(prefix="halvane-bench-plain-")
    try:
        sender = Sender(data)
        path = os.path.join(out_dir, "plain.bin")
        subprocess.run([receiver, str(sender.port), path], timeout=BOUND, check=False)
        seconds = sender.wait()
        return seconds, None if same_file(path, digest) else "the file differs"
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


IRSSI_CONFIG = """settings = {{
  core = {{ real_name = "irssi bench"; user_name = "irssib"; nick = "irssib"; }};
  "irc/dcc" = {{
    dcc_autoget = "yes";
    dcc_autoget_max_size = "0";
    dcc_download_path = "{download}";
    dcc_autorename = "no";
    dcc_autoresume = "no";
  }};
  "fe-common/core" = {{ autolog = "no"; }};
}};
"""


def run_irssi(server, data, digest):
    home = tempfile.mkdtemp(prefix="halvane-bench-irssi-")
    download = os.path.join(home, "downloads")
    os.mkdir(download)
    with open(os.path.join(home, "config"), "w") as f:
        f.write(IRSSI_CONFIG.format(download=download))
    pid, fd = pty.fork()
    if pid == 0:
        os.environ["TERM"] = "xterm"
        os.environ["HOME"] = home
        os.execvp("irssi", ["irssi", f"--home={home}", "--connect=127.0.0.1",
                            f"--port={server.port}", "--nick=irssib"])
    import fcntl
    import termios
    fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 25, 80, 0, 0))

    def drain(seconds):
        end = time.monotonic() + seconds
        while time.monotonic() < end:
            ready, _, _ = select.select([fd], [], [], 0.1)
            if ready:
                try:
                    os.read(fd, 65536)
                except OSError:
                    return

    try:
        watcher = h.IrcPeer(server.port, "watcher")
        try:
            deadline = time.monotonic() + 20
            registered = False
            while time.monotonic() < deadline and not registered:
                drain(0.3)
                mark = watcher.mark()
                watcher.send_line("ISON irssib")
                try:
                    watcher.wait_line(r" 303 watcher :irssib", since=mark, timeout=1)
                    registered = True
                except AssertionError:
                    pass
            if not registered:
                return None, "irssi did not register"
            sender = Sender(data)
            offer(watcher, "irssib", "irssi.bin", sender)
            while not sender.done.is_set():
                drain(0.2)
            seconds = sender.seconds
            drain(0.5)
        finally:
            watcher.quit()
        path = os.path.join(download, "irssi.bin")
        return seconds, None if same_file(path, digest) else "the file differs"
    finally:
        try:
            os.kill(pid, 9)
            os.waitpid(pid, 0)
        except OSError:
            pass
        os.close(fd)
        shutil.rmtree(home, ignore_errors=True)


def rate(seconds):
    return SIZE / MIB / seconds if seconds else 0.0


def main():
    global SIZE
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(os.path.dirname(HERE), "build", "halvane"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--mib", type=int, default=64, help="size of the file in MiB")
    args = parser.parse_args()
    SIZE = args.mib * MIB
    binary = os.path.abspath(args.binary)
    receiver = os.path.join(os.path.dirname(binary), "dcc_plain_receiver")
    data = os.urandom(SIZE)
    digest = hashlib.sha256(data).digest()
    server = h.Ngircd()
    results = {"client": [], "plain": [], "irssi": [], "from_irssi": [], "irssi_to_plain": []}
    rss = None
    try:
        for round_number in range(args.rounds):
            seconds, problem = run_plain(receiver, data, digest)
            results["plain"].append(rate(seconds) if not problem else 0.0)
            if problem:
                print(f"plain receiver, round {round_number + 1}: {problem}")
            seconds, problem, rss_pair = run_client(binary, server, data, digest)
            results["client"].append(rate(seconds) if not problem else 0.0)
            if problem:
                print(f"client, round {round_number + 1}: {problem}")
            rss = rss_pair or rss
            if shutil.which("irssi"):
                seconds, problem = run_irssi(server, data, digest)
                results["irssi"].append(rate(seconds) if not problem else 0.0)
                if problem:
                    print(f"irssi, round {round_number + 1}: {problem}")
                seconds, problem = run_irssi_to_client(binary, server, data, digest)
                results["from_irssi"].append(rate(seconds) if not problem else 0.0)
                if problem:
                    print(f"irssi to the client, round {round_number + 1}: {problem}")
                seconds, problem = run_irssi_to_plain(receiver, server, data, digest)
                results["irssi_to_plain"].append(rate(seconds) if not problem else 0.0)
                if problem:
                    print(f"irssi to the plain receiver, round {round_number + 1}: {problem}")
    finally:
        server.stop()
    print(f"DCC receive of {SIZE // MIB} MiB from a loopback sender that sends ahead, {args.rounds} rounds:")
    for name, label in (("client", "Halvane, idle in a pty"), ("plain", "plain receiver (1024 B reads)"),
                        ("irssi", "irssi (automatic DCC get)"),
                        ("from_irssi", "Halvane, irssi the sender"),
                        ("irssi_to_plain", "plain receiver, irssi the sender")):
        values = results[name]
        if values:
            best = max(values)
            shown = ", ".join(f"{v:.0f}" for v in values)
            print(f"  {label:32s} best {best:7.1f} MiB/s  median {statistics.median(values):7.1f}  (rounds: {shown})")
    if results["plain"] and results["client"]:
        print(f"  client / plain receiver: {max(results['client']) / max(results['plain']):.2f}")
    if rss:
        print(f"  client peak RSS: {rss[0]} KiB before the transfer, {rss[1]} KiB after it")


if __name__ == "__main__":
    main()
