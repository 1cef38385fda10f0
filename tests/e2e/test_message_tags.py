"""Message tags from a server: a line with a tag section in front, up to the 8191 bytes a
server may send, shows exactly as the same line without it (a time tag of now among them), in its characters and its colours,
and a tagged PING is answered as an untagged one."""

from datetime import datetime, timezone

import halvane_harness as h
from conftest import wait_ready
from utf8_peers import open_unregistered, sync, welcome

NICK = "tester"


def long_section(size=8191):
    """A tag section of `size` bytes, its "@" and the blank after it included."""
    lead = b"@+example.com/long="
    return lead + b"v" * (size - len(lead) - 1) + b" "


# A time tag of now: a line of an earlier time is shown with it (played back).
NOW_TAG = datetime.now(timezone.utc).strftime("%Y-%m-%dT%H:%M:%S.000Z").encode()

SECTIONS = [
    b"@time=" + NOW_TAG + b";msgid=a\\sb\\:c;+draft/reply=x;flag ",
    b"@a=end\\;b=\\x\\ ",
    long_section(),
]

# Lines of several kinds, with colour codes and UTF-8 in the text, each marked so that its
# rows can be told apart from the others'.
LINES = [
    (b":kim!k@h PRIVMSG #halvane :one \x034,1red\x03 and caf\xc3\xa9", "<#halvane:kim> one red and café"),
    (b":irc.test 332 " + NICK.encode() + b" #halvane :two the topic", "- The current topic in #halvane is: two"),
    (b":irc.test FOO three  spaced :trailing", "FOO  spaced trailing"),
    (b"NOTICE " + NICK.encode() + b" :four from the server", "PRIVATE NOTICE from 127.0.0.1: four"),
]


def rows_starting(client, prefix):
    return [row for row in range(3, 24) if client.row_text(row).startswith(prefix)]


def test_a_tagged_line_shows_as_the_same_line_untagged(start_client, workdir, fake_server):
    h.write_ini(workdir, nick=NICK)
    client = start_client()
    wait_ready(client)
    conn = open_unregistered(client, fake_server)
    welcome(client, conn, NICK)
    for number, (line, shown) in enumerate(LINES):
        conn.send(line + b"\r\n")
        for section in SECTIONS:
            conn.send(section + line + b"\r\n")
        sync(client, conn, f"synced {number}")
        rows = rows_starting(client, shown)
        assert len(rows) == 1 + len(SECTIONS), f"{shown!r}: rows {rows}\n" + client.dump()
        first = rows[0]
        for row in rows[1:]:
            assert client.row_text(row) == client.row_text(first), client.dump()
            assert client.row_attrs(row) == client.row_attrs(first), f"colours of row {row}"

    # A tagged PING is answered with the parameters of the line after the tags.
    mark = conn.mark()
    conn.send(long_section() + b"PING :irc.test\r\n")
    conn.wait_line(rb"^PONG :irc\.test$", since=mark)
    sync(client, conn, "after the ping")
    assert client.seen_row_starting("@") is None

    client.type_line("/QUIT")
    client.wait_text("Would you like to save the current configuration?", row=12)
    client.send("n")
    assert client.wait_exit() == 0
