"""The log-in against scripted servers: capability negotiation, each SASL mechanism's success
and failure, PASS before NICK, the channels joined after registration, a client certificate,
pinned server certificates, NETWORKS.INI's problem lines, and ngircd with CAP sent first; against
ngircd, the fingerprint a self-signed certificate shows, pinned, and NETWORKS.INI edited between
two connections."""

import base64
import re
import shutil
import ssl
from pathlib import Path

import pytest

import bouncer_peers as b
import halvane_harness as h
import login_peers as lp
import network_peers as n
from conftest import wait_ready

NICK = "tester"
SECRET = "pässwörd sesame"


@pytest.fixture(scope="module")
def keys():
    if shutil.which("openssl") is None:
        pytest.skip("the openssl command is not installed")
    made = lp.Keys()
    yield made
    made.remove()


@pytest.fixture
def servers():
    made = []

    def make(**kwargs):
        server = lp.LoginServer(**kwargs)
        made.append(server)
        return server

    yield make
    for server in made:
        server.close()


@pytest.fixture
def client_for(start_client, workdir):
    """client_for(networks_text) starts the client with HALVANE.INI and that NETWORKS.INI."""

    def start(networks=None, mode=0o600):
        h.write_ini(workdir, nick=NICK, options=(0, 1, 1, 1, 0, 1))  # logging on
        if networks is not None:
            lp.write_networks(workdir, networks, mode)
        client = start_client()
        wait_ready(client)
        return client

    return start


def connect(client, server, secure=False):
    client.type_line(f"/SERVER 127.0.0.1 {'+' if secure else ''}{server.port}")
    server.wait_connected()


def wait_shown(client, text):
    """Waits for a line that may wrap: each of its rows is seen in turn."""
    for row in h.wrapped_rows(text):
        client.wait_seen(row)


def welcomed(client):
    client.wait_seen(f"001 {lp.SERVER} 001 {NICK} :Welcome to the login test")


def shown_rows(client):
    return list(client.seen)


def assert_no_protocol_rows(client):
    for row in shown_rows(client):
        for word in ("CAP", "AUTHENTICATE", "421", "900", "903", "904", "906", "908"):
            assert not row.startswith(word), row


def assert_secret_nowhere(client, workdir, secret=SECRET):
    for row in shown_rows(client):
        assert secret not in row and "sesame" not in row, row
    log = Path(workdir) / "HALVANE.LOG"
    if log.exists():
        assert b"sesame" not in log.read_bytes()


def plain_networks(password=SECRET, extra=""):
    return f"[127.0.0.1]\nsasl = plain\naccount = mara\npassword = {password}\n{extra}"


# ---- Capabilities ------------------------------------------------------------------------

@pytest.mark.parametrize("ls", [("",), ("multi-prefix away-notify",), None],
                         ids=["empty LS", "LS without sasl", "421 for CAP"])
def test_a_server_without_sasl_registers_as_before(client_for, servers, ls):
    server = servers(ls=ls)
    client = client_for()
    connect(client, server)
    welcomed(client)
    lines = server.lines()
    assert lines[0] == "CAP LS 302"
    assert lines[1:3] == [f"NICK :{NICK}", f"USER {NICK} 0 0 :Halvane Tester"]
    assert ("CAP END" in lines) == (ls is not None)
    assert_no_protocol_rows(client)


def test_plain_after_a_multi_line_ls_logs_in_and_joins(client_for, servers, workdir):
    server = servers(ls=("multi-prefix away-notify", "sasl=PLAIN,EXTERNAL account-notify"),
                     password=SECRET)
    client = client_for(plain_networks(extra="join = #halvane,#ünï\n"))
    connect(client, server)
    client.wait_seen("- Logged in as mara.")
    welcomed(client)
    lines = server.lines()
    assert lines[:4] == ["CAP LS 302", f"NICK :{NICK}", f"USER {NICK} 0 0 :Halvane Tester",
                         "CAP REQ :multi-prefix away-notify account-notify sasl"]
    assert lines.index("AUTHENTICATE PLAIN") < lines.index("CAP END")
    assert server.plain_payload == b"mara\0mara\0" + SECRET.encode()
    server.conn.wait_line(rb"^JOIN #halvane,#\xc3\xbcn\xc3\xaf$")
    client.wait_seen("- You have joined channel #halvane")
    # Every appended line is in the log: the login is shown once, and nothing of CAP.
    log = (Path(workdir) / "HALVANE.LOG").read_bytes()
    assert log.count(b"Logged in as") == 1
    assert b"CAP" not in log and b"AUTHENTICATE" not in log
    assert_no_protocol_rows(client)
    assert_secret_nowhere(client, workdir)


def test_plain_with_a_payload_of_exactly_400_base64_bytes(client_for, servers):
    # "mara\0mara\0" and 290 bytes of password: 300 bytes, 400 in base64, then "+".
    password = "x" * 290
    server = servers(ls=("sasl",), password=password)
    client = client_for(plain_networks(password))
    connect(client, server)
    client.wait_seen("- Logged in as mara.")
    pieces = [l for l in server.lines() if l.startswith("AUTHENTICATE ") and l != "AUTHENTICATE PLAIN"]
    assert [len(p) - len("AUTHENTICATE ") for p in pieces] == [400, 1]
    assert pieces[1] == "AUTHENTICATE +"
    welcomed(client)


def test_plain_refused_shows_one_line_and_registration_goes_on(client_for, servers, workdir):
    server = servers(ls=("sasl",), fail_plain_with="Invalid account credentials")
    client = client_for(plain_networks())
    connect(client, server)
    wait_shown(client, "- ERROR! SASL login failed: Invalid account credentials")
    welcomed(client)
    assert "CAP END" in server.lines()
    assert_secret_nowhere(client, workdir)


def test_a_mechanism_not_offered_is_not_tried(client_for, servers):
    server = servers(ls=("sasl=EXTERNAL",))
    client = client_for("[127.0.0.1]\nsasl = scram-sha-256\naccount = mara\npassword = p\n")
    connect(client, server)
    wait_shown(client, "- ERROR! SASL login failed: the server does not offer SCRAM-SHA-256 (only EXTERNAL)")
    welcomed(client)
    # sasl is asked for as offered, and the log-in then ends without an exchange.
    assert not any(l.startswith("AUTHENTICATE") for l in server.lines())
    assert [l for l in server.lines() if l.startswith("CAP")] == ["CAP LS 302", "CAP REQ :sasl", "CAP END"]


def test_pass_comes_before_nick(client_for, servers):
    server = servers(ls=None)
    client = client_for("[127.0.0.1]\nserver_password = bouncer/user:sëcret\n")
    connect(client, server)
    welcomed(client)
    assert server.conn.lines[:3] == [b"CAP LS 302", "PASS :bouncer/user:sëcret".encode(), f"NICK :{NICK}".encode()]
    assert not any("cret" in r for r in shown_rows(client))


# ---- SCRAM-SHA-256 -----------------------------------------------------------------------

def scram_networks():
    return "[127.0.0.1]\nsasl = scram-sha-256\naccount = mara\npassword = pencil\n"


def test_scram_logs_in(client_for, servers):
    server = servers(ls=("sasl=SCRAM-SHA-256",))
    client = client_for(scram_networks())
    connect(client, server)
    client.wait_seen("- Logged in as mara.")
    welcomed(client)
    assert server.proofs == 1
    auth = [l for l in server.lines() if l.startswith("AUTHENTICATE")]
    assert auth[0] == "AUTHENTICATE SCRAM-SHA-256"
    assert base64.b64decode(auth[1].split(" ")[1]).startswith(b"n,,n=mara,r=")
    assert auth[-1] == "AUTHENTICATE +"


@pytest.mark.parametrize("kwargs,reason", [
    ({"scram_bad_signature": True}, "the server's SCRAM signature is wrong"),
    ({"scram_iterations": 1000}, "the server's SCRAM iteration count 1000 is out of bounds"),
    ({"scram_iterations": 5000000}, "the server's SCRAM iteration count 5000000 is out of bounds"),
], ids=["wrong signature", "too few iterations", "too many iterations"])
def test_scram_aborts_on_a_bad_server(client_for, servers, kwargs, reason):
    server = servers(ls=("sasl",), **kwargs)
    client = client_for(scram_networks())
    connect(client, server)
    wait_shown(client, f"- ERROR! SASL login failed: {reason}")
    welcomed(client)
    lines = server.lines()
    assert "AUTHENTICATE *" in lines
    assert lines.index("AUTHENTICATE *") < lines.index("CAP END")
    assert server.proofs == (1 if "scram_bad_signature" in kwargs else 0)
    assert not any(r.startswith("- Logged in") for r in shown_rows(client))


# ---- Certificates ------------------------------------------------------------------------

def test_external_presents_the_client_certificate(client_for, servers, keys):
    server = servers(ls=("sasl=EXTERNAL",), tls="client-cert", keys=keys)
    client = client_for(f"[127.0.0.1]\nsasl = external\ncertificate = {keys.client_pem}\n"
                        f"fingerprint = {lp.Keys.fingerprint(keys.server_cert)}\n")
    connect(client, server, secure=True)
    client.wait_seen("- Logged in as mara.")
    welcomed(client)
    assert server.client_certificate == ssl.PEM_cert_to_DER_cert(keys.client_cert.read_text())
    assert "AUTHENTICATE +" in server.lines()


def test_a_pinned_certificate_is_taken_whatever_its_issuer(client_for, servers, keys):
    server = servers(ls=("",), tls="plain", keys=keys)
    # Lower case without colons reads the same as the upper case with them.
    pin = lp.Keys.fingerprint(keys.server_cert).replace(":", "").lower()
    client = client_for(f"[127.0.0.1]\nfingerprint = {pin}\n")
    connect(client, server, secure=True)
    welcomed(client)


def test_a_certificate_other_than_the_pinned_one_is_refused_before_anything_is_sent(client_for, servers, keys):
    server = servers(ls=("",), tls="plain", keys=keys)
    client = client_for("[127.0.0.1]\nfingerprint = " + ":".join(["00"] * 32) + "\n")
    client.type_line(f"/SERVER 127.0.0.1 +{server.port}")
    wait_shown(client, "- ERROR! Secure connection to 127.0.0.1 failed: certificate fingerprint mismatch")
    client.wait_seen("- Unable to connect.")
    # The handshake completed, and then the client closed without a byte of IRC.
    conn = server.wait_connected()
    conn.wait_closed()
    assert conn.received() == b""


def test_a_certificate_that_cannot_be_read_fails_the_connection(client_for, servers, keys):
    server = servers(ls=("",), tls="plain", keys=keys)
    client = client_for("[127.0.0.1]\ncertificate = missing.pem\n")
    client.type_line(f"/SERVER 127.0.0.1 +{server.port}")
    wait_shown(client, "- ERROR! Secure connection to 127.0.0.1 failed: cannot read missing.pem: No such file or directory")
    client.wait_seen("- Unable to connect.")


def test_ecdsa_signs_the_challenge(client_for, servers, keys):
    server = servers(ls=("sasl=ECDSA-NIST256P-CHALLENGE,PLAIN",), ecdsa_pub=keys.ecdsa_pub)
    client = client_for(f"[127.0.0.1]\nsasl = ecdsa-nist256p-challenge\naccount = mara\n"
                        f"ecdsa_key = {keys.ecdsa_key}\n")
    connect(client, server)
    client.wait_seen("- Logged in as mara.")
    welcomed(client)


# ---- NETWORKS.INI ------------------------------------------------------------------------

def test_networks_ini_lines_that_cannot_be_read_and_its_permissions(client_for):
    client = client_for("[*]\nsasl = plain\nno equals\ncolour = blue\nsasl = magic\n", mode=0o644)
    client.wait_seen("- NETWORKS.INI can be read by other users; it holds passwords.")
    client.wait_seen('- ERROR! NETWORKS.INI line 3: no "="; skipped.')
    client.wait_seen("- ERROR! NETWORKS.INI line 4: unknown key colour; skipped.")
    client.wait_seen("- ERROR! NETWORKS.INI line 5: bad value for sasl; skipped.")


def test_inspircd_negotiates_and_registers(client_for):
    if shutil.which("inspircd") is None:
        pytest.skip("InspIRCd is not installed")
    server = lp.Inspircd()
    try:
        client = client_for()
        client.type_line(f"/SERVER 127.0.0.1 {server.port}")
        client.wait_seen(f"001 {lp.Inspircd.SERVER_NAME} 001 {NICK} :Welcome to the HalvaneTest IRC Network")
        client.wait_seen("376 End of message of the day.")
        assert_no_protocol_rows(client)
    finally:
        server.stop()


def test_ngircd_registers_with_cap_sent_first(client_for, ngircd):
    client = client_for()
    client.type_line(f"/SERVER 127.0.0.1 {ngircd.port}")
    client.wait_seen(f"001 {h.Ngircd.SERVER_NAME} 001 {NICK} :Welcome")
    client.wait_seen("376 End of MOTD command")
    assert_no_protocol_rows(client)


# ---- Strict transport ----------------------------------------------------------------------

def test_sts_upgrades_to_tls_and_is_remembered_across_a_restart(start_client, workdir, servers, keys):
    tls_server = servers(ls=("sts=duration=300",), tls="plain", keys=keys)
    plain_server = servers(ls=(f"sts=port={tls_server.port},duration=300",))
    h.write_ini(workdir, nick=NICK)
    # The pin names the TLS port: a pinned host is never reached in plain text.
    lp.write_networks(workdir, f"[127.0.0.1:{tls_server.port}]\nfingerprint = {lp.Keys.fingerprint(keys.server_cert)}\n")
    client = start_client()
    wait_ready(client)
    connect(client, plain_server)
    client.wait_seen(f"- The server requires TLS; reconnecting to 127.0.0.1 +{tls_server.port}")
    plain_server.conn.wait_closed()
    assert "CAP END" not in plain_server.lines()
    tls_server.wait_connected()
    client.wait_seen(f"- Attempting to connect to 127.0.0.1 +{tls_server.port}...")
    welcomed(client)
    policy = (Path(workdir) / "STS.INI").read_bytes()
    assert policy.startswith(f"127.0.0.1 {tls_server.port} ".encode()) and policy.endswith(b"\r\n")
    client.close()

    # A plain /SERVER to that host after a restart goes to the remembered TLS port.
    client = start_client()
    wait_ready(client)
    client.type_line(f"/SERVER 127.0.0.1 {plain_server.port}")
    client.wait_seen(f"- Attempting to connect to 127.0.0.1 +{tls_server.port}...")


# ---- Pins and NETWORKS.INI against ngircd ------------------------------------------------

def fingerprint_line(client):
    """The fingerprint line as the screen shows it, its rows joined: from the row that starts
    it to the row before "- Unable to connect."."""
    rows = [client.row_text(row)[:79] for row in range(3, 24)]
    first = max(i for i, row in enumerate(rows) if row.startswith("- The server's certificate has"))
    last = next(i for i in range(first, len(rows)) if rows[i].startswith("- Unable to connect."))
    return h.unwrapped(rows[first:last])


def test_a_self_signed_certificate_shows_the_fingerprint_that_pins_it(client_for, workdir):
    if shutil.which("openssl") is None:
        pytest.skip("the openssl command is not installed")
    certificate = n.SelfSignedCertificate()
    server = n.TlsNgircd(certificate)
    try:
        client = client_for()
        client.type_line(f"/SERVER 127.0.0.1 +{server.ssl_port}")
        wait_shown(client, "- ERROR! Secure connection to 127.0.0.1 failed: self-signed certificate")
        client.wait_seen("- Unable to connect.")
        shown = re.fullmatch(r"- The server's certificate has the SHA-256 fingerprint ((?:[0-9A-F]{2}:){31}[0-9A-F]{2});"
                             r" if you trust it, put fingerprint = ([0-9A-F]{64}) under \[127\.0\.0\.1\] in NETWORKS\.INI\.",
                             fingerprint_line(client))
        assert shown, client.dump()
        with_colons, plain = shown.groups()
        assert with_colons.replace(":", "") == plain == certificate.sha256()
        assert client.seen_row_starting("- Connection established!") is None

        # What the screen said, put where it said, lets the next connection through.
        lp.write_networks(workdir, f"[127.0.0.1]\nfingerprint = {plain}\njoin = #pinned\n")
        client.type_line(f"/SERVER 127.0.0.1 +{server.ssl_port}")
        client.wait_seen("- Connection established!")
        # The channel joined after the welcome shows the registration (the window may scroll
        # past the welcome itself at once).
        client.wait_text("Query focus: #pinned", row=2)
        client.wait_text(f"{NICK} @ 127.0.0.1", row=24)
    finally:
        server.stop()
        certificate.remove()


def test_networks_ini_edited_between_two_connections_applies_to_the_second(client_for, workdir):
    password = "bouncer-sesame"
    server = h.Ngircd(password=password)
    try:
        # Without NETWORKS.INI the server refuses the client (and the client tries again).
        client = client_for()
        client.type_line(f"/SERVER 127.0.0.1 {server.port}")
        client.wait_seen("ERROR Access denied: Bad password?")
        assert client.seen_row_starting(f"001 {h.Ngircd.SERVER_NAME} 001") is None

        # A section for the host and port goes over the host's own, without a restart.
        lp.write_networks(workdir, f"[127.0.0.1]\nserver_password = wrong\njoin = #host\n"
                                   f"[127.0.0.1:{server.port}]\nserver_password = {password}\njoin = #port\n")
        # The window may scroll past the welcome at once: the channel joined after it, in the
        # query focus, shows the registration.
        client.type_line(f"/SERVER 127.0.0.1 {server.port}")
        client.wait_text("Query focus: #port", row=2)
        client.wait_text(f"{NICK} @ 127.0.0.1", row=24)
        assert client.seen_row_starting("- You have joined channel #host") is None
        assert_secret_nowhere(client, workdir, password)

        # The host's section alone, edited again, holds for a third connection.
        lp.write_networks(workdir, f"[127.0.0.1]\nserver_password = {password}\njoin = #host\n")
        client.type_line(f"/SERVER 127.0.0.1 {server.port}")
        client.wait_text("Query focus: #host", row=2)
    finally:
        server.stop()


# ---- No password before the policy -------------------------------------------------------

def plain_wire(start_client, workdir, server, networks):
    """A client with `networks` makes a plain connection to `server` through a loopback relay;
    the server's sts policy moves it to TLS. What the client sent in plain text, and the client."""
    h.write_ini(workdir, nick=NICK)
    lp.write_networks(workdir, networks)
    (Path(workdir) / "STS.INI").unlink(missing_ok=True)
    relay = b.Relay(server.port)
    try:
        client = start_client()
        wait_ready(client)
        client.type_line(f"/SERVER 127.0.0.1 {relay.port}")
        client.wait_seen(f"- The server requires TLS; reconnecting to 127.0.0.1 +{server.tls_port}")
        client.wait_seen(f"- Attempting to connect to 127.0.0.1 +{server.tls_port}...")
        return list(relay.from_client), client
    finally:
        relay.close()


def test_inspircd_with_sts_gets_the_server_password_only_over_tls(start_client, workdir, keys):
    if shutil.which("inspircd") is None:
        pytest.skip("InspIRCd is not installed")
    password = "bouncer-sesame"
    server = b.InspIRCd(h.LOOPBACK, modules=("cap",), password=password, tls_keys=keys)
    try:
        pin = f"[127.0.0.1:{server.tls_port}]\nfingerprint = {lp.Keys.fingerprint(keys.server_cert)}\n"
        # Without a password nothing waits: NICK and USER go with CAP LS.
        wire, client = plain_wire(start_client, workdir, server, pin)
        print("plain text without a password:", wire)
        assert wire[:3] == ["CAP LS 302", f"NICK :{NICK}", f"USER {NICK} 0 0 :Halvane Tester"]
        client.close()

        # With one, the client waits for the capability list, whose sts sends it to TLS first.
        wire, client = plain_wire(start_client, workdir, server, f"[127.0.0.1]\nserver_password = {password}\n" + pin)
        print("plain text with a password:", wire)
        assert wire == ["CAP LS 302"]
        client.wait_seen(f"001 {b.InspIRCd.SERVER_NAME} 001 {NICK} :Welcome to the HalvaneTest IRC Network")
        assert client.seen_row_starting("- NOTE: The password for") is None
        assert_secret_nowhere(client, workdir, secret=password)
    finally:
        server.stop()
