# Keystroke to screen: the time from a byte written to the client's pseudo-terminal until its
# glyph arrives back from it (the input line echo). Prints the median and the 90th percentile
# over a few hundred keys. Target: median at most 1 ms.
#   /usr/bin/python3 bench/keystroke_latency.py [--middle] [path/to/halvane]
# Without --middle each key is typed at the end of the line. With --middle the line holds 255
# characters and the cursor stands in its middle: each key is typed there (the row is redrawn
# from the cursor on) and taken out again with Backspace.
import os
import select
import statistics
import sys
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client_in_pty import Client, READY_TEXT, find_binary  # noqa: E402

KEYS = 400
LINE_KEYS = 60        # the input line is emptied with Escape after this many
TARGET_MS = 1.0
LETTERS = b"qwzxkjv"  # letters that neither the clock nor the status rows ever show
FILL = b"a"
LINE_MAX = 256
HOME, RIGHT, BACKSPACE = b"\x1b[H", b"\x1b[C", b"\x7f"


def time_one_key(client, letter):
    start = time.perf_counter()
    os.write(client.fd, bytes([letter]))
    seen = b""
    while bytes([letter]) not in seen:
        ready, _, _ = select.select([client.fd], [], [], 2.0)
        if not ready:
            return None
        seen += os.read(client.fd, 65536)
    return (time.perf_counter() - start) * 1000


def measure_at_the_end(client, samples):
    for i in range(KEYS):
        if i and i % LINE_KEYS == 0:
            os.write(client.fd, b"\x1b")  # Escape empties the line
            client.read_for(0.1)
        ms = time_one_key(client, LETTERS[i % len(LETTERS)])
        if ms is not None:
            samples.append(ms)
        client.read_for(0.002)


def measure_in_the_middle(client, samples):
    os.write(client.fd, FILL * (LINE_MAX - 1) + HOME + RIGHT * (LINE_MAX // 2))
    client.read_for(0.3)
    for i in range(KEYS):
        ms = time_one_key(client, LETTERS[i % len(LETTERS)])
        if ms is not None:
            samples.append(ms)
        os.write(client.fd, BACKSPACE)
        client.read_for(0.002)


def main():
    middle = "--middle" in sys.argv[1:]
    if middle:
        sys.argv.remove("--middle")
    client = Client(find_binary())
    samples = []
    try:
        if not client.wait_for(READY_TEXT):
            print("the client did not reach its ready line; measuring it as it is")
        client.read_for(0.5)
        (measure_in_the_middle if middle else measure_at_the_end)(client, samples)
    finally:
        client.close()
    if not samples:
        print("no key came back")
        return
    samples.sort()
    median = statistics.median(samples)
    p90 = samples[int(len(samples) * 0.9)]
    verdict = "within" if median <= TARGET_MS else "OVER"
    where = "in the middle of a 255-character line" if middle else "at the end of the line"
    print(f"keystroke to screen {where} over {len(samples)} keys: median {median:.3f} ms, 90th percentile {p90:.3f} ms; "
          f"target median {TARGET_MS} ms: {verdict}")


if __name__ == "__main__":
    main()
