"""Lines that name the user, and CTCP, against a real ngircd with a raw-socket peer: the
sender of a line that names the user shows in yellow and the line beeps once; the client's
answers to the peer's CTCP requests, at most one each 2 seconds; the replies to the user's own
requests."""

import re
import time

from test_chat import (CHANNEL, GREEN, GREY, LIGHT_CYAN, LIGHT_RED, NICK, WHITE, chat,  # noqa: F401
                       wait_segments)

YELLOW = 0x0E
ANSWER_GAP_SECONDS = 2


def channel_line(sender_colour, text):
    return [("<", WHITE), (CHANNEL, LIGHT_RED), (":", WHITE), ("peer", sender_colour), (">", WHITE),
            (" " + text, GREY)]


def round_trip(chat, text):
    """The peer says `text` to the client, and the client sends it back through the server: once
    it is back, everything the client sent before it has reached the peer."""
    client, peer = chat.client, chat.peer
    peer.privmsg(NICK, text)
    client.wait_row_starting(f"PM <- <peer> {text}")
    mark = peer.mark()
    client.type_line(f"/RAW PRIVMSG peer :{text}")
    peer.wait_line(rf"^:{NICK}!\S+ PRIVMSG peer :{re.escape(text)}$", since=mark)


def answers(peer, request, since):
    pattern = re.compile(rf"^:{NICK}!\S+ NOTICE peer :\x01{request}[ \x01]".encode())
    return [line for line in peer.lines[since:] if pattern.match(line)]


def test_a_line_that_names_the_user_shows_its_sender_in_yellow_and_beeps_once(chat):
    client, peer = chat.client, chat.peer
    bells = client.bells()
    naming = ["hello tester", "TESTER: look here", "hey TeStEr!"]
    not_naming = ["testers unite", "contester", "tester_2 is someone else"]
    for text in naming + not_naming:
        peer.privmsg(CHANNEL, text)
    for text in naming:
        wait_segments(client, channel_line(YELLOW, text))
    for text in not_naming:
        wait_segments(client, channel_line(LIGHT_CYAN, text))
    # A private line keeps its look, and beeps the same way.
    peer.privmsg(NICK, "psst, tester")
    wait_segments(client, [("PM <- ", GREY), ("<", WHITE), ("peer", LIGHT_CYAN), (">", WHITE),
                           (" psst, tester", GREY)])
    round_trip(chat, "nothing more")
    assert client.bells() == bells + len(naming) + 1, "one beep for each line that names the user"


ANSWERED = [
    ("VERSION", "\x01VERSION\x01", r"VERSION Halvane v1\.1 \(Linux\)"),
    ("PING", "\x01PING 1718000000 x\x01", r"PING 1718000000 x"),
    ("TIME", "\x01TIME\x01", r"TIME \d\d:\d\d:\d\d on \d\d-\d\d-\d{4}"),
]


def test_ctcp_requests_are_answered_once_each(chat):
    client, peer = chat.client, chat.peer
    for request, text, answer in ANSWERED:
        mark = peer.mark()
        peer.privmsg(NICK, text)
        peer.wait_line(rf"^:{NICK}!\S+ NOTICE peer :\x01{answer}\x01$".encode(), since=mark)
        wait_segments(client, [("- ", GREY), ("peer", LIGHT_CYAN), (" asked for your", GREEN),
                               (f" {request}", WHITE), (".", GREEN)])
        round_trip(chat, f"after {request}")
        assert len(answers(peer, request, mark)) == 1, f"{request} answered once"
        # The next request comes after the gap: it is answered too.
        time.sleep(ANSWER_GAP_SECONDS + 0.2)


def test_a_burst_of_requests_is_answered_at_most_at_the_rate(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    started = time.monotonic()
    peer.send(b"".join(b"PRIVMSG %s :\x01VERSION\x01\r\n" % NICK.encode() for _ in range(10)))
    round_trip(chat, "after the burst")
    elapsed = time.monotonic() - started
    assert sum(client.row_text(r).startswith("- peer asked for your VERSION.") for r in range(3, 24)) == 10
    answered = len(answers(peer, "VERSION", mark))
    # The client's two seconds between answers lie within the time the peer waited.
    assert 1 <= answered <= 1 + int(elapsed // ANSWER_GAP_SECONDS), f"{answered} answers in {elapsed:.1f} s"


def test_replies_to_the_users_requests_are_shown(chat):
    client, peer = chat.client, chat.peer
    mark = peer.mark()
    client.type_line("/ctcp peer version")
    peer.wait_line(rf"^:{NICK}!\S+ PRIVMSG peer :\x01VERSION\x01$", since=mark)
    wait_segments(client, [("- ", GREY), ("Asked", GREEN), (" peer", LIGHT_CYAN), (" for", GREEN),
                           (" VERSION", WHITE)])
    peer.notice(NICK, "\x01VERSION rawpeer 0.1\x01")
    wait_segments(client, [("- ", GREY), ("peer", LIGHT_CYAN), ("'s VERSION reply", GREEN),
                           (": rawpeer 0.1", WHITE)])

    mark = peer.mark()
    client.type_line("/CTCP peer PING")
    token = peer.wait_line(rf"^:{NICK}!\S+ PRIVMSG peer :\x01PING (\d+)\x01$", since=mark).group(1)
    peer.notice(NICK, f"\x01PING {token.decode()}\x01")
    row = client.wait_row_starting("- peer's PING reply: ")
    shown = client.row_text(row)[:79]
    assert re.fullmatch(r"- peer's PING reply: \d+\.\d{3} seconds *", shown), shown
    # The same reply again answers no request: it is shown as it came.
    peer.notice(NICK, f"\x01PING {token.decode()}\x01")
    client.wait_row_starting(f"- peer's PING reply: {token.decode()}")
