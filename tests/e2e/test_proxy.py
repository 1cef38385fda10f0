"""Connections through a SOCKS5 proxy: Debian's dante-server on loopback, started by the test
with a configuration of its own, in front of a real ngircd. The server's name is one that only
the proxy can resolve, so a connection by name that registers shows that the client left the
lookup to the proxy; a request the proxy's rules refuse gives its line, and InspIRCd's TLS port
is reached through the proxy with its certificate pinned."""

import shutil

import pytest

import bouncer_peers as b
import halvane_harness as h
import login_peers as lp
import network_peers as n
from conftest import wait_ready

NICK = "tester"
# Known to the proxy (its own /etc/hosts) and to nothing else on the machine.
PROXY_ONLY_NAME = "irc.halvane.test"

pytestmark = pytest.mark.skipif(not n.dante_available(),
                                reason="dante-server is not installed, or no mount namespace can be made")


@pytest.fixture
def client(start_client, workdir):
    h.write_ini(workdir, nick=NICK)
    terminal = start_client()
    wait_ready(terminal)
    return terminal


def write_networks(workdir, text):
    path = workdir / "NETWORKS.INI"
    path.write_text(text)
    path.chmod(0o600)


def test_a_connection_by_name_goes_through_the_proxy(client, workdir, ngircd):
    dante = n.Dante(allowed_ports=[ngircd.port], names=[PROXY_ONLY_NAME])
    try:
        # Without the proxy the name cannot be found here at all.
        client.type_line(f"/SERVER {PROXY_ONLY_NAME} {ngircd.port}")
        client.wait_seen(f"- ERROR! Unable to find {PROXY_ONLY_NAME}: ")
        write_networks(workdir, f"[{PROXY_ONLY_NAME}]\nproxy = socks5://127.0.0.1:{dante.port}\n")
        client.type_line(f"/SERVER {PROXY_ONLY_NAME} {ngircd.port}")
        client.wait_seen("- Connection established!")
        client.wait_seen(f"001 {h.Ngircd.SERVER_NAME} 001 {NICK} :Welcome")
        client.wait_text(f"{NICK} @ {PROXY_ONLY_NAME}", row=24)
        client.wait_for(lambda: f"127.0.0.1.{ngircd.port}" in dante.log_text(), "dante's log of the connect")
        assert "pass(" in dante.log_text()
    finally:
        dante.stop()


def test_a_request_the_proxy_refuses_by_its_rules_gives_its_reason(client, workdir, ngircd):
    dante = n.Dante(allowed_ports=[])
    try:
        write_networks(workdir, f"[*]\nproxy = socks5://127.0.0.1:{dante.port}\n")
        client.type_line(f"/SERVER localhost {ngircd.port}")
        # The line is longer than a row: it goes on in the next one.
        first = client.wait_seen("- ERROR! Unable to connect to localhost through the proxy: connection not")
        rest = client.wait_seen("allowed by the proxy's rules (SOCKS5 reply 2).")
        assert rest[1] > first[1]
        client.wait_seen("- Unable to connect.")
        client.wait_for(lambda: "block(" in dante.log_text(), "dante's log of the refusal")
    finally:
        dante.stop()


def test_a_proxy_that_cannot_be_reached_is_named(client, workdir, ngircd):
    closed = h.free_port()
    write_networks(workdir, f"[*]\nproxy = socks5://127.0.0.1:{closed}\n")
    client.type_line(f"/SERVER localhost {ngircd.port}")
    client.wait_seen("- ERROR! Unable to connect to 127.0.0.1")
    client.wait_seen("- Unable to connect.")
    assert not client.seen_row_starting("- Connection established!")


@pytest.fixture(scope="module")
def keys():
    if shutil.which("openssl") is None:
        pytest.skip("the openssl command is not installed")
    made = lp.Keys()
    yield made
    made.remove()


def test_inspircd_over_tls_with_a_pin_through_the_proxy(client, workdir, keys):
    if shutil.which("inspircd") is None:
        pytest.skip("InspIRCd is not installed")
    server = b.InspIRCd(h.LOOPBACK, modules=("cap",), tls_keys=keys)
    dante = n.Dante(allowed_ports=[server.tls_port], names=[PROXY_ONLY_NAME])
    try:
        write_networks(workdir, f"[{PROXY_ONLY_NAME}:{server.tls_port}]\n"
                                f"proxy = socks5://127.0.0.1:{dante.port}\n"
                                f"fingerprint = {lp.Keys.fingerprint(keys.server_cert)}\n")
        client.type_line(f"/SERVER {PROXY_ONLY_NAME} +{server.tls_port}")
        client.wait_seen("- Connection established!")
        client.wait_seen(f"001 {b.InspIRCd.SERVER_NAME} 001 {NICK} :Welcome to the HalvaneTest IRC Network")
        client.wait_for(lambda: f"127.0.0.1.{server.tls_port}" in dante.log_text(), "dante's log of the connect")
    finally:
        dante.stop()
        server.stop()
