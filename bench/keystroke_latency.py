# Keystroke to screen: the time from a byte written to the client's pseudo-terminal until its
# glyph arrives back from it (the input line echo). Prints the median and the 90th percentile
# over a few hundred keys. Target: median at most 1 ms.
#   /usr/bin/python3 bench/keystroke_latency.py [path/to/halvane]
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


def main():
    client = Client(find_binary())
    samples = []
    try:
        if not client.wait_for(READY_TEXT):
            print("the client did not reach its ready line; measuring it as it is")
        client.read_for(0.5)
        for i in range(KEYS):
            if i and i % LINE_KEYS == 0:
                os.write(client.fd, b"\x1b")  # Escape empties the line
                client.read_for(0.1)
            ms = time_one_key(client, LETTERS[i % len(LETTERS)])
            if ms is not None:
                samples.append(ms)
            client.read_for(0.002)
    finally:
        client.close()
    if not samples:
        print("no key came back")
        return
    samples.sort()
    median = statistics.median(samples)
    p90 = samples[int(len(samples) * 0.9)]
    verdict = "within" if median <= TARGET_MS else "OVER"
    print(f"keystroke to screen over {len(samples)} keys: median {median:.3f} ms, 90th percentile {p90:.3f} ms; "
          f"target median {TARGET_MS} ms: {verdict}")


if __name__ == "__main__":
    main()
