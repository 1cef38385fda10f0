"""Today's networks: /SERVER with a host name, an IPv6 address and TLS ("+port"), against a real
ngircd with an SSL listener and a certificate this test makes for "localhost" with its own CA
(given to the client through OpenSSL's SSL_CERT_FILE), and against TLS servers that misbehave.
Each failure ends in its lines within the waiting time, and the client stays usable."""

import os
import shutil
from pathlib import Path

import pytest

import halvane_harness as h
import network_peers as n
from conftest import wait_ready

NICK = "tester"
CHANNEL = "#halvane"
UNABLE = "- Unable to connect."
# What an established connection shows once the server has gone (the main loop's check).
GONE = "- Server connection not established."
# What follows it when a plain connection was closed before the server's first line.
TLS_HINT = "- The server closed the connection at once; if it expects TLS, try /SERVER "


@pytest.fixture(scope="module")
def certificates():
    if shutil.which("openssl") is None:
        pytest.skip("the openssl command is not installed")
    made = n.Certificates()
    yield made
    made.remove()


@pytest.fixture
def tls_ngircd(certificates):
    server = n.TlsNgircd(certificates)
    yield server
    server.stop()


@pytest.fixture
def client_with(binary, workdir):
    """client_with(env=..., wrapper=[...]) starts the client with a valid HALVANE.INI and
    waits until it is ready; `env` adds variables, `wrapper` runs it under another command."""
    started = []

    def start(env=None, wrapper=()):
        h.write_ini(workdir, nick=NICK)
        prefix = list(wrapper)
        if env:
            prefix = ["/usr/bin/env", *[f"{k}={v}" for k, v in env.items()], *prefix]
        if prefix:
            terminal = h.Terminal(prefix[0], workdir, [*prefix[1:], str(binary)])
        else:
            terminal = h.Terminal(binary, workdir)
        started.append(terminal)
        wait_ready(terminal)
        return terminal

    yield start
    for terminal in started:
        terminal.close()


def isolated_network():
    """Runs the client in a network namespace of its own (only a loopback that is down), so
    that a lookup the test makes fail never leaves the machine."""
    if shutil.which("unshare") is None or os.system("unshare -n true >/dev/null 2>&1") != 0:
        pytest.skip("no network namespace can be made here")
    return ["/usr/bin/unshare", "-n"]


def assert_usable(client):
    """The client still answers keys and commands."""
    client.type_line("/NICK again")
    client.wait_seen("- You are now known as again")


def register(client, address, port_word):
    client.type_line(f"/SERVER {address} {port_word}")
    attempt = client.wait_seen(f"- Attempting to connect to {address} {port_word}...")
    established = client.wait_seen("- Connection established!")
    welcome = client.wait_seen(f"001 {n.TlsNgircd.SERVER_NAME} 001 {NICK} :Welcome")
    assert attempt[1] < established[1] < welcome[1]
    client.wait_text(f"{NICK} @ {address}", row=24)


def test_a_host_name_connects_and_registers(client_with, ngircd):
    client = client_with()
    register(client, "localhost", str(ngircd.port))


def test_an_ipv6_address_connects_and_registers(client_with, tls_ngircd):
    if not tls_ngircd.ipv6:
        pytest.skip("no ::1 on this machine")
    client = client_with()
    register(client, "::1", str(tls_ngircd.port))


def test_a_name_that_cannot_be_found_gives_the_lookup_line(client_with):
    client = client_with(wrapper=isolated_network())
    client.type_line("/SERVER nowhere.invalid 6667")
    found = client.wait_seen("- ERROR! Unable to find nowhere.invalid: ")
    unable = client.wait_seen(UNABLE)
    assert found[1] < unable[1]
    assert found[0] != "- ERROR! Unable to find nowhere.invalid:"  # a reason follows
    client.wait_text(f"{NICK} @ ", row=24)
    assert "nowhere" not in client.row_text(24)
    assert_usable(client)


def test_tls_registers_and_chats_with_a_plain_text_peer(client_with, tls_ngircd, certificates, peers):
    peer = peers(tls_ngircd.port, "peer")
    peer.join(CHANNEL)
    client = client_with(env={"SSL_CERT_FILE": certificates.ca_cert})
    register(client, "localhost", f"+{tls_ngircd.ssl_port}")
    mark = peer.mark()
    client.type_line(f"/JOIN {CHANNEL}")
    client.wait_row_starting(f"- You have joined channel {CHANNEL}")
    peer.wait_line(rf"^:{NICK}!\S+ JOIN :?{CHANNEL}$", since=mark)
    client.type_line("hello over TLS")
    peer.wait_line(rf"^:{NICK}!\S+ PRIVMSG {CHANNEL} :hello over TLS$", since=mark)
    peer.privmsg(CHANNEL, "and back in plain text")
    client.wait_seen(f"<{CHANNEL}:peer> and back in plain text")


@pytest.mark.parametrize("address,with_ca,reason", [
    ("localhost", False, "unable to get local issuer certificate"),
    ("127.0.0.1", True, "IP address mismatch"),
])
def test_a_certificate_that_fails_gives_the_tls_line(client_with, tls_ngircd, certificates,
                                                     address, with_ca, reason):
    # Without the CA, only an empty file of trusted certificates is given.
    empty = Path(certificates.dir) / "none.pem"
    empty.write_text("")
    client = client_with(env={"SSL_CERT_FILE": certificates.ca_cert if with_ca else empty})
    port_word = f"+{tls_ngircd.ssl_port}"
    client.type_line(f"/SERVER {address} {port_word}")
    client.wait_seen(f"- Attempting to connect to {address} {port_word}...")
    # The line is 79 cells wide; a longer one goes on in the next row.
    failed = client.wait_seen(h.wrapped_rows(f"- ERROR! Secure connection to {address} failed: {reason}")[0])
    unable = client.wait_seen(UNABLE)
    assert failed[1] < unable[1]
    assert client.seen_row_starting("- Connection established!") is None
    assert_usable(client)


@pytest.mark.parametrize("mode", ["garbage", "stall", "reset_mid"])
def test_a_tls_server_that_misbehaves_gives_the_tls_line(client_with, certificates, mode):
    server = n.BadTlsServer(mode, certificates)
    try:
        client = client_with(env={"SSL_CERT_FILE": certificates.ca_cert})
        client.type_line(f"/SERVER localhost +{server.port}")
        failed = client.wait_seen("- ERROR! Secure connection to localhost failed: ")
        unable = client.wait_seen(UNABLE)
        assert failed[1] < unable[1]
        if mode == "stall":
            assert failed[0].endswith("no answer within 5 seconds")
        assert_usable(client)
    finally:
        server.close()


def test_a_reset_right_after_the_handshake_is_noticed(client_with, certificates):
    server = n.BadTlsServer("reset_after", certificates)
    try:
        client = client_with(env={"SSL_CERT_FILE": certificates.ca_cert})
        client.type_line(f"/SERVER localhost +{server.port}")
        established = client.wait_seen("- Connection established!")
        # The reset is noticed by the main loop's check, or by the send of the USER line when
        # it comes first.
        ends = (GONE, "- You are not connected to a server.")
        client.wait_for(lambda: any(client.seen_row_starting(end) for end in ends), "the reset noticed")
        gone = next(client.seen_row_starting(end) for end in ends if client.seen_row_starting(end))
        assert established[1] < gone[1]
        client.wait_text(f"{NICK} @ <not connected>", row=24)
        assert server.handshakes_done == 1
        assert_usable(client)
    finally:
        server.close()


@pytest.mark.parametrize("line,shown", [
    ("/SERVER localhost +-1", "- ERROR! Invalid port +-1: a port is a number from 1 to 65535."),
    ("/SERVER localhost +70000", "- ERROR! Invalid port +70000: a port is a number from 1 to 65535."),
    ("/SERVER 127.1 6667", UNABLE),
])
def test_bad_ports_and_addresses_are_refused(client_with, line, shown):
    client = client_with()
    client.type_line(line)
    client.wait_seen(shown)
    assert client.seen_row_starting("- ERROR! Unable to find") is None
    assert_usable(client)


@pytest.mark.parametrize("name", [
    "a" * 240 + ".invalid",     # the longest name the input line can hold
    "irc\x02bad.invalid",       # a control byte (Ctrl+B, the bold marker)
    "caf\u00e9.invalid",        # an accented letter
])
def test_names_no_lookup_can_find_give_the_lookup_line(client_with, name):
    client = client_with(wrapper=isolated_network())
    client.type_line(f"/SERVER {name} 6667")
    client.wait_seen("- ERROR! Unable to find ")
    client.wait_seen(UNABLE)
    assert_usable(client)


@pytest.mark.parametrize("address", ["127.0.0.1", "localhost"])
def test_a_closed_port_gives_the_systems_reason(client_with, address):
    client = client_with()
    port = h.free_port()  # nothing listens there
    client.type_line(f"/SERVER {address} {port}")
    reason = client.wait_seen(f"- ERROR! Unable to connect to {address}: Connection refused")
    unable = client.wait_seen(UNABLE)
    assert reason[1] < unable[1]
    assert client.seen_row_starting("- Connection established!") is None
    assert_usable(client)


def test_a_tls_port_reached_in_plain_gives_the_tls_hint(client_with, tls_ngircd):
    client = client_with()
    client.type_line(f"/SERVER 127.0.0.1 {tls_ngircd.ssl_port}")
    established = client.wait_seen("- Connection established!")
    gone = client.wait_seen(GONE)
    # The hint is one line that the window shows on rows of 79 cells.
    hint = TLS_HINT + f"127.0.0.1 +{tls_ngircd.ssl_port}."
    first_row, rest_row = h.wrapped_rows(hint)
    first = client.wait_seen(first_row)
    rest = client.wait_seen(rest_row)
    assert established[1] < gone[1] < first[1] < rest[1]
    assert_usable(client)
