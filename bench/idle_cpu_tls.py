# Idle CPU of the client while it is connected over TLS: ngircd with an SSL listener and a
# certificate made for "localhost" by the end-to-end tests' helpers; the client connects with
# "/SERVER localhost +PORT", registers, and then sits at rest. Prints the CPU time (from
# /proc/PID/schedstat) used in 10 s; the idle target is at most 2 ms.
#   /usr/bin/python3 bench/idle_cpu_tls.py [path/to/halvane]
import os
import sys
import tempfile
import time
import shutil
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "tests" / "e2e"))
sys.path.insert(0, str(HERE))
import halvane_harness as h  # noqa: E402
import network_peers as n  # noqa: E402
from client_in_pty import find_binary  # noqa: E402

MEASURE_SECONDS = 10
TARGET_NS = 2_000_000


def cpu_ns(pid):
    with open(f"/proc/{pid}/schedstat") as f:
        fields = f.read().split()
    return int(fields[0]), int(fields[2])


def main():
    binary = find_binary()
    certificates = n.Certificates()
    server = n.TlsNgircd(certificates)
    workdir = Path(tempfile.mkdtemp(prefix="halvane-bench-"))
    h.write_ini(workdir)
    client = h.Terminal("/usr/bin/env", workdir, [f"SSL_CERT_FILE={certificates.ca_cert}", binary])
    try:
        client.wait_text("For an extended help screen", row=23)
        client.type_line(f"/SERVER localhost +{server.ssl_port}")
        client.wait_seen("376 End of MOTD command")
        time.sleep(1.0)  # let the registration settle
        cpu_before, wakes_before = cpu_ns(client.proc.pid)
        time.sleep(MEASURE_SECONDS)
        cpu_after, wakes_after = cpu_ns(client.proc.pid)
    finally:
        client.close()
        server.stop()
        certificates.remove()
        shutil.rmtree(workdir, ignore_errors=True)
    cpu, wakes = cpu_after - cpu_before, wakes_after - wakes_before
    verdict = "within" if cpu <= TARGET_NS else "OVER"
    print(f"idle CPU connected over TLS, {MEASURE_SECONDS} s: {cpu} ns ({cpu / 1e6:.3f} ms, {wakes} wake-ups); "
          f"target {TARGET_NS / 1e6:.0f} ms: {verdict}")


if __name__ == "__main__":
    main()
