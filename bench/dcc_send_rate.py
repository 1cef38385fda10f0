# DCC send throughput: a 64 MiB file offered by the client with /DCC SEND, idle in an 80x25
# pseudo-terminal, to
#   - a plain receiver (bench/dcc_plain_receiver.cpp: 1024-byte reads, each acknowledged),
#     started on the offer that a raw-socket user of an ngircd on loopback is sent,
#   - irssi with its automatic DCC get, in a temporary home,
# and, as the reference for the link itself, a plain sender written here (sends ahead, reads
# the acknowledgements beside) to the same plain receiver. Prints MiB/s for each (from the
# offer to the last byte on disk), the median of the rounds, and checks every file by SHA-256.
#   /usr/bin/python3 bench/dcc_send_rate.py [path/to/halvane] [--rounds N] [--mib N]
import argparse
import hashlib
import os
import re
import shutil
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
sys.path.insert(0, os.path.join(os.path.dirname(HERE), "tests", "e2e"))
from client_in_pty import Client, READY_TEXT  # noqa: E402
from dcc_receive_rate import Sender  # noqa: E402
import dcc_receive_rate  # noqa: E402
import halvane_harness as h  # noqa: E402
from irssi_peer import Irssi  # noqa: E402

MIB = 1024 * 1024
BOUND = 120.0  # seconds; only keeps a broken run from hanging


def same_file(path, digest):
    if not os.path.exists(path):
        return False
    with open(path, "rb") as f:
        return hashlib.sha256(f.read()).digest() == digest


def start_client(binary, server, data):
    client = Client(binary)
    if not client.wait_for(READY_TEXT):
        raise RuntimeError("the client did not start")
    os.write(client.fd, f"/SERVER 127.0.0.1 {server.port}\r".encode())
    if not client.wait_for(b"End of MOTD", 15):
        raise RuntimeError("the client did not register")
    with open(os.path.join(client.dir, "bench.bin"), "wb") as f:
        f.write(data)
    return client


def run_client_to_plain(binary, receiver, server, data, digest):
    client = start_client(binary, server, data)
    out_dir = tempfile.mkdtemp(prefix="halvane-bench-send-")
    peer = h.IrcPeer(server.port, "plainrecv")
    try:
        mark = peer.mark()
        start = time.perf_counter()
        os.write(client.fd, b"/DCC SEND plainrecv bench.bin\r")
        match = peer.wait_line(r"DCC SEND bench\.bin (\d+) (\d+) (\d+)", since=mark, timeout=15)
        port = int(re.search(rb"DCC SEND bench\.bin \d+ (\d+)", match.group(0)).group(1))
        path = os.path.join(out_dir, "plain.bin")
        process = subprocess.Popen([receiver, str(port), path])
        # The client is left alone; its terminal output is drained meanwhile.
        while process.poll() is None and time.perf_counter() - start < BOUND:
            client.read_for(0.05)
            if os.path.exists(path) and os.path.getsize(path) == len(data):
                break
        seconds = time.perf_counter() - start
        client.wait_for(b"bytes sent to", 15)
        process.wait(BOUND)
        return seconds, None if same_file(path, digest) else "the file differs"
    finally:
        peer.quit()
        client.close()
        shutil.rmtree(out_dir, ignore_errors=True)


def run_client_to_irssi(binary, server, data, digest):
    client = start_client(binary, server, data)
    irssi = Irssi(server.port, nick="irssib")
    try:
        start = time.perf_counter()
        os.write(client.fd, b"/DCC SEND irssib bench.bin\r")
        path = os.path.join(irssi.download, "bench.bin")
        while time.perf_counter() - start < BOUND:
            client.read_for(0.02)
            if os.path.exists(path) and os.path.getsize(path) == len(data):
                break
        seconds = time.perf_counter() - start
        client.wait_for(b"bytes sent to", 15)
        time.sleep(0.2)
        return seconds, None if same_file(path, digest) else "the file differs"
    finally:
        irssi.close()
        client.close()


def run_plain_to_plain(receiver, data, digest):
    out_dir = tempfile.mkdtemp(prefix="halvane-bench-send-")
    try:
        sender = Sender(data)
        path = os.path.join(out_dir, "plain.bin")
        start = time.perf_counter()
        subprocess.run([receiver, str(sender.port), path], timeout=BOUND, check=False)
        seconds = time.perf_counter() - start
        sender.wait()
        return seconds, None if same_file(path, digest) else "the file differs"
    finally:
        shutil.rmtree(out_dir, ignore_errors=True)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?", default=os.path.join(os.path.dirname(HERE), "build", "halvane"))
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--mib", type=int, default=64, help="size of the file in MiB")
    args = parser.parse_args()
    size = args.mib * MIB
    dcc_receive_rate.SIZE = size
    binary = os.path.abspath(args.binary)
    receiver = os.path.join(os.path.dirname(binary), "dcc_plain_receiver")
    data = os.urandom(size)
    digest = hashlib.sha256(data).digest()
    server = h.Ngircd()
    runs = {
        "plain": lambda: run_plain_to_plain(receiver, data, digest),
        "client": lambda: run_client_to_plain(binary, receiver, server, data, digest),
        "irssi": lambda: run_client_to_irssi(binary, server, data, digest),
    }
    results = {name: [] for name in runs}
    try:
        for round_number in range(args.rounds):
            for name, run in runs.items():
                if name == "irssi" and not shutil.which("irssi"):
                    continue
                seconds, problem = run()
                results[name].append(size / MIB / seconds if not problem else 0.0)
                if problem:
                    print(f"{name}, round {round_number + 1}: {problem}")
    finally:
        server.stop()
    print(f"DCC send of {size // MIB} MiB over loopback, {args.rounds} rounds (offer to last byte on disk):")
    for name, label in (("client", "Halvane to the plain receiver"), ("irssi", "Halvane to irssi"),
                        ("plain", "plain sender to plain receiver")):
        values = results[name]
        if values:
            shown = ", ".join(f"{v:.0f}" for v in values)
            print(f"  {label:32s} median {statistics.median(values):7.1f} MiB/s  (rounds: {shown})")


if __name__ == "__main__":
    main()
