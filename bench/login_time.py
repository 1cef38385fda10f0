# Log-in time: from the moment a local server accepts the client's connection to the moment
# it sends 001, with capability negotiation and SASL PLAIN (CAP LS, REQ, AUTHENTICATE, CAP END:
# three more round trips) beside a server without capability negotiation (it answers CAP with
# 421 and registers on NICK and USER). Median, min and max over 20 runs each, a fresh client
# each; the server is on 127.0.0.1.
#   /usr/bin/python3 bench/login_time.py [path/to/halvane] [--runs N]
import argparse
import base64
import os
import socket
import statistics
import sys
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client_in_pty import Client, find_binary  # noqa: E402

WAIT = 10
NETWORKS = "[127.0.0.1]\nsasl = plain\naccount = bench\npassword = bench-password\n"


def serve(listener, with_sasl, result):
    """Plays one registration; puts the seconds from accept to 001 into result."""
    sock, _ = listener.accept()
    start = time.perf_counter()
    # Each reply goes out at once: with Nagle's algorithm a reply right behind another waits
    # for the client's delayed ACK (some 40 ms), which would measure this server, not the client.
    sock.setsockopt(socket.IPPROTO_TCP, socket.TCP_NODELAY, 1)
    sock.settimeout(WAIT)
    buffer = b""
    nick = user = False
    cap_open = False
    expected = base64.b64encode(b"bench\0bench\0bench-password")

    def send(line):
        sock.sendall(line.encode() + b"\r\n")

    try:
        while "seconds" not in result:
            data = sock.recv(4096)
            if not data:
                return
            buffer += data
            while b"\r\n" in buffer:
                line, buffer = buffer.split(b"\r\n", 1)
                word, _, rest = line.partition(b" ")
                if word == b"CAP" and not with_sasl:
                    send(":bench.test 421 * CAP :Unknown command")
                elif word == b"CAP" and rest.startswith(b"LS"):
                    cap_open = True
                    send(":bench.test CAP * LS :sasl=PLAIN")
                elif word == b"CAP" and rest.startswith(b"REQ"):
                    send(":bench.test CAP * ACK :sasl")
                elif word == b"CAP" and rest.startswith(b"END"):
                    cap_open = False
                elif word == b"AUTHENTICATE" and rest == b"PLAIN":
                    send("AUTHENTICATE +")
                elif word == b"AUTHENTICATE":
                    ok = rest == expected
                    send(":bench.test 900 benchnick benchnick!u@h bench :You are now logged in as bench" if ok
                         else ":bench.test 904 benchnick :SASL authentication failed")
                    send(":bench.test 903 benchnick :SASL authentication successful")
                elif word == b"NICK":
                    nick = True
                elif word == b"USER":
                    user = True
                if nick and user and not cap_open and "seconds" not in result:
                    send(":bench.test 001 benchnick :Welcome benchnick")
                    result["seconds"] = time.perf_counter() - start
    finally:
        sock.close()


def one_login(binary, with_sasl):
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.bind(("127.0.0.1", 0))
    listener.listen(1)
    listener.settimeout(WAIT)
    port = listener.getsockname()[1]
    client = Client(binary)
    try:
        if with_sasl:
            path = os.path.join(client.dir, "NETWORKS.INI")
            with open(path, "w") as f:
                f.write(NETWORKS)
            os.chmod(path, 0o600)
        if not client.wait_for(b"ready to use"):
            raise RuntimeError("the client did not start")
        # NETWORKS.INI is read at start-up, before the ready line.
        result = {}
        server = threading.Thread(target=serve, args=(listener, with_sasl, result), daemon=True)
        server.start()
        os.write(client.fd, f"/SERVER 127.0.0.1 {port}\r".encode())
        end = time.monotonic() + WAIT
        while "seconds" not in result and time.monotonic() < end:
            client.read_for(0.01)
        server.join(WAIT)
        if "seconds" not in result:
            raise RuntimeError("no 001 was reached")
        return result["seconds"] * 1000
    finally:
        client.close()
        listener.close()


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?")
    parser.add_argument("--runs", type=int, default=20)
    args = parser.parse_args()
    binary = os.path.abspath(args.binary) if args.binary else find_binary()
    for label, with_sasl in (("without CAP (421) and SASL", False), ("with CAP and SASL PLAIN", True)):
        times = [one_login(binary, with_sasl) for _ in range(args.runs)]
        print(f"connect to 001, {label}: median {statistics.median(times):.2f} ms, "
              f"min {min(times):.2f} ms, max {max(times):.2f} ms ({args.runs} runs)")


if __name__ == "__main__":
    main()
