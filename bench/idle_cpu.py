# Idle CPU of the running client: CPU time (from /proc/PID/schedstat, in ns) that the client
# uses in 10 s at rest in an 80x25 pseudo-terminal after start-up. Target: at most 2 ms.
#   /usr/bin/python3 bench/idle_cpu.py [path/to/halvane]
import os
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from client_in_pty import Client, READY_TEXT, find_binary  # noqa: E402

MEASURE_SECONDS = 10
TARGET_NS = 2_000_000


def main():
    client = Client(find_binary())
    try:
        if not client.wait_for(READY_TEXT):
            print("the client did not reach its ready line; measuring it as it is")
        client.read_for(1.0)  # let start-up settle
        cpu_before, wakes_before = client.cpu_ns(), client.wakeups()
        client.read_for(MEASURE_SECONDS)
        cpu, wakes = client.cpu_ns() - cpu_before, client.wakeups() - wakes_before
    finally:
        client.close()
    verdict = "within" if cpu <= TARGET_NS else "OVER"
    print(f"idle CPU over {MEASURE_SECONDS} s: {cpu} ns ({cpu / 1e6:.3f} ms, {wakes} wake-ups); "
          f"target {TARGET_NS / 1e6:.0f} ms: {verdict}")


if __name__ == "__main__":
    main()
