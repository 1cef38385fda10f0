# Memory of the client in many channels: the flood server of bench/ingest.py tells the client
# it joined CHANNELS channels, then sends each ROWS lines that fill one row of the window
# exactly, so that every channel's own scrollback is full; then a PING. Prints the client's
# peak RSS, and that of a client that joined the channels and got no lines, for each binary.
#   /usr/bin/python3 bench/channel_memory.py [path/to/halvane] [--compare path/to/other/halvane]
#                                            [--channels N] [--rows N]
import argparse
import os
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, HERE)
import ingest  # noqa: E402

SHOWN_CELLS = 79


def payload(channels, rows):
    names = [f"#chan{n:02d}" for n in range(1, channels + 1)]
    out = [f":benchnick!bench@bench.test JOIN :{name}\r\n" for name in names]
    for row in range(rows):
        for name in names:
            lead = f"<{name}:nick0> "
            text = f"{row:05d} " + "x" * (SHOWN_CELLS - len(lead) - 6)
            out.append(f":nick0!u@bench.test PRIVMSG {name} :{text}\r\n")
    return "".join(out).encode()


def peak_rss(server, binary, data):
    token = f"tok{os.getpid()}mem"
    _, _, rss = server.run(ingest.start_halvane, binary, data, token, False, ingest.WAIT)
    return rss


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("binary", nargs="?")
    parser.add_argument("--compare")
    parser.add_argument("--channels", type=int, default=20)
    parser.add_argument("--rows", type=int, default=300)
    args = parser.parse_args()
    binaries = [("Halvane", ingest.find_binary(args.binary))]
    if args.compare:
        binaries.append(("compared", os.path.abspath(args.compare)))
    full = payload(args.channels, args.rows)
    joined = payload(args.channels, 0)
    server = ingest.FloodServer()
    try:
        print(f"{args.channels} channels, {args.rows} one-row lines each; peak RSS in MiB")
        for name, binary in binaries:
            idle = peak_rss(server, binary, joined)
            busy = peak_rss(server, binary, full)
            print(f"{name:<10} joined only {idle / 1024:6.1f}   full {busy / 1024:6.1f}   "
                  f"difference {(busy - idle) / 1024:6.1f}")
    finally:
        server.close()


if __name__ == "__main__":
    main()
