"""The input line as a user of a terminal chat program expects it, typed in a real terminal
against ngircd with another user played by a raw peer: editing in the middle, recalling
entered lines, Tab completion of nicknames, any character typed, and bracketed pastes."""

import re

import halvane_harness as h
from test_chat import CHANNEL, NICK, chat  # noqa: F401 (chat is a fixture)
from test_settings import ANSWERS, answer

LEFT = b"\x1b[D"
HOME = b"\x1b[H"
DELETE = b"\x1b[3~"
END = b"\x1b[F"
PASTE_START, PASTE_END = b"\x1b[200~", b"\x1b[201~"


def said(text):
    """The PRIVMSG line the peer sees for text said in the channel."""
    return rb"^:" + NICK.encode() + rb"!\S+ PRIVMSG " + CHANNEL.encode() + rb" :" + re.escape(text) + rb"$"


def say(chat, keys):
    """Sends keys (ending in Enter) and returns the peer's mark from before them."""
    mark = chat.peer.mark()
    chat.client.send(keys)
    return mark


def test_an_edit_in_the_middle_is_sent_as_edited(chat):
    mark = say(chat, b"helo world" + LEFT * 7 + b"l" + h.ENTER)
    chat.peer.wait_line(said(b"hello world"), since=mark)
    mark = say(chat, b"xsmall" + HOME + DELETE + b"all " + h.ENTER)
    chat.peer.wait_line(said(b"all small"), since=mark)


def test_up_and_enter_send_the_line_again(chat):
    mark = say(chat, b"once more" + h.ENTER)
    chat.peer.wait_line(said(b"once more"), since=mark)
    mark = say(chat, b"second" + h.ENTER)
    chat.peer.wait_line(said(b"second"), since=mark)
    mark = say(chat, h.UP + h.UP + h.ENTER)
    chat.peer.wait_line(said(b"once more"), since=mark)


def test_tab_completes_a_nickname_after_it_joined_and_not_after_it_parted(chat, ngircd, peers):
    client = chat.client
    zebra = peers(ngircd.port, "zebra")
    zebra.join(CHANNEL)
    client.wait_row_starting(f"- zebra has joined channel {CHANNEL}")
    mark = say(chat, b"zeb" + h.TAB + b"hi" + h.ENTER)
    chat.peer.wait_line(said(b"zebra: hi"), since=mark)

    zebra.send_line(f"PART {CHANNEL}")
    client.wait_row_starting(f"- zebra has left channel {CHANNEL}")
    bells = client.bells()
    client.send(b"zeb" + h.TAB)
    client.wait_bells(bells + 1)
    client.wait_input_line("zeb")


def test_typed_characters_show_as_themselves_and_reach_the_peer_as_typed(chat):
    text = "€ 日本 😀 ☺"
    chat.client.send(text.encode())
    chat.client.wait_input_line(h.as_cells(text))
    # The cursor stands after the text as the terminal shows it: 日本 and 😀 take two cells.
    chat.client.wait_cursor(25, len(h.as_cells(text)) + 1)
    # Left, Backspace and Delete go over whole characters.
    chat.client.send(LEFT + h.BACKSPACE + DELETE)
    chat.client.wait_input_line(h.as_cells("€ 日本 😀"))
    chat.client.send(LEFT + h.BACKSPACE)
    chat.client.wait_input_line(h.as_cells("€ 日本😀"))
    chat.client.wait_cursor(25, len(h.as_cells("€ 日本")) + 1)
    chat.client.send(" ".encode() + END + " ☺".encode())
    chat.client.wait_input_line(h.as_cells(text))
    mark = say(chat, h.ENTER)
    chat.peer.wait_line(said(text.encode()), since=mark)
    chat.client.wait_row_starting(f"<{CHANNEL}:{NICK}> " + h.as_cells(text))


def pasted(text):
    return PASTE_START + text + PASTE_END


def test_a_pasted_three_lines_are_sent_after_yes_and_not_after_no(chat):
    client = chat.client
    client.send(b"kept")
    client.wait_input_line("kept")

    mark = chat.peer.mark()
    client.send(pasted(b"first\r\nsecond\nthird\n"))
    client.wait_text("Send 3 pasted lines?", row=12)
    client.wait_text("Paste", row=11)
    client.send(b"y")
    for line in (b"first", b"second", b"third"):
        chat.peer.wait_line(said(line), since=mark)
    client.wait_input_line("kept")

    mark = chat.peer.mark()
    client.send(pasted(b"fourth\nfifth\nsixth"))
    client.wait_text("Send 3 pasted lines?", row=12)
    client.send(b"n")
    client.wait_input_line("kept")
    # A line said afterwards arrives with none of the pasted lines before it.
    client.send(h.ESCAPE)
    client.wait_input_line("")
    client.type_line("after")
    chat.peer.wait_line(said(b"after"), since=mark)
    assert chat.peer.find(rb"fourth|fifth|sixth", since=mark) is None
    assert client.bells() == 0, "the paste's marks never beep"


def test_up_down_and_tab_in_the_wizard_keep_their_old_meaning(start_client):
    client = start_client()
    client.wait_text("- What would you like to use as your default nickname?", row=23)
    client.send(b"new")
    client.wait_input_line("new")
    bells = client.bells()
    client.send(h.UP + h.DOWN)
    client.wait_bells(bells + 2)
    client.send(h.TAB + LEFT + b"bie")
    client.wait_input_line("newbie")
    assert client.bells() == bells + 3, "Left beeps there too; Tab does nothing"
    client.send(h.ENTER)
    client.wait_row_starting("- Using newbie as your default nickname.")
    answer(client, "- What would you like to use as your user info line?", ANSWERS["user"])
    client.wait_row_starting(f"- Using {ANSWERS['user']} as your user info line.")


def test_a_pasted_line_of_700_characters_is_held_whole_and_arrives_whole(chat):
    client = chat.client
    words = ["paste", "a", "longer", "line", "https://example.org/" + "x" * 60, "of", "words"]
    text = " ".join(words[k % len(words)] for k in range(60))[:699] + "!"
    mark = chat.peer.mark()
    client.send(pasted(text.encode()))
    client.wait_input_line(text[-79:])
    client.wait_cursor(25, 80)
    client.send(h.ENTER)
    # A line longer than one message goes out in pieces, one message each, in order.
    chat.peer.wait_line(said(b"")[:-1] + rb".*!$", since=mark)
    pattern = re.compile(rb"^:" + NICK.encode() + rb"!\S+ PRIVMSG " + CHANNEL.encode() + rb" :(.*)$")
    pieces = [m.group(1) for m in map(pattern.match, list(chat.peer.lines[mark:])) if m]
    assert b"".join(pieces) == text.encode()
    assert len(pieces) == 2
    assert client.bells() == 0


def test_a_long_line_wraps_at_blanks_in_the_terminal(chat):
    client = chat.client
    text = ("Halvane wraps long lines at the last blank that fits, so that no word is broken in two; "
            "a word longer than a whole row is cut at the ends of rows: " + "y" * 90 + " is cut.")
    chat.peer.send_line(f"PRIVMSG {CHANNEL} :{text}")
    row = client.wait_row_starting(f"<{CHANNEL}:peer> Halvane wraps")
    client.wait_for(lambda: client.find_row_starting("y" * 17 + " is cut.") == row + 3, "the line's four rows")
    assert [client.row_text(r)[:79] for r in range(row, row + 4)] == [
        f"<{CHANNEL}:peer> Halvane wraps long lines at the last blank that fits, so that".ljust(79),
        "no word is broken in two; a word longer than a whole row is cut at the ends of".ljust(79),
        "rows: " + "y" * 73,
        ("y" * 17 + " is cut.").ljust(79),
    ]
