"""Helpers of the menu and server list end-to-end tests: opening and closing the drop-down
menus, the server list dialog and its Add box, and SERVERS.INI in the client's directory."""

from pathlib import Path

import halvane_harness as h

# The first row of each menu (row 2) and its last row, as the menus draw them.
FILE_FIRST = " Server list... "
FILE_LAST = " Exit to DOS    "
OPTIONS_FIRST = " Auto-rejoin channel when kicked  "
DCC_FIRST = " Accept current offer"

DIALOG_TOP = "╔═╣ Server list ╠" + "═" * 62 + "╗"
ADD_BOX_TOP = "╔═╣ Add server ╠" + "═" * 53 + "╗"
ADDRESS_PROMPT = "Please enter the new server's IP followed by a space and the port:"
DESCRIPTION_PROMPT = "Please enter a description for the server entry:"
DELETE_PROMPT = "Are you sure you want to delete this entry?"

HIGHLIGHT = 0x4F  # white on red


def servers_path(workdir):
    return Path(workdir) / "SERVERS.INI"


def write_servers(workdir, entries):
    """SERVERS.INI of (address, description) entries, one CR LF line each."""
    data = "".join(f"{address},{description}\r\n" for address, description in entries)
    servers_path(workdir).write_bytes(data.encode("cp437"))


def menu_open(client, letter):
    """Opens a menu with Alt+letter and waits until it is drawn with its first item lit."""
    # The Options items begin with the switch's mark (blank for switch 1, off by default).
    first, col = {"f": (FILE_FIRST, 2), "o": (" " + OPTIONS_FIRST, 8), "d": (DCC_FIRST, 17)}[letter]
    client.send(h.alt(letter))
    client.wait_for(lambda: client.row_text(2)[col - 1:col - 1 + len(first)] == first and
                    client.cell(2, col)[1] == HIGHLIGHT, f"the menu of Alt+{letter.upper()}")


def highlighted_row(client, col, rows):
    """The row among `rows` whose cell at `col` is highlighted, or None."""
    for row in rows:
        if client.cell(row, col)[1] == HIGHLIGHT:
            return row
    return None


def press(client, key, col, rows, row):
    """Sends an arrow key in a menu and waits for the highlight to reach `row`."""
    client.send(key)
    client.wait_for(lambda: highlighted_row(client, col, rows) == row, f"the highlight on row {row}")


def close_menu(client, last_row, col):
    """Escape closes the menu; the main loop's repaint removes it (waits for its last row)."""
    client.press_escape(then_shows=lambda: client.cell(last_row, col)[1] != 0x1F and
                        client.cell(2, col)[1] == 0x70)


def open_server_list(client):
    """File, Server list...: waits for the dialog with its list drawn."""
    menu_open(client, "f")
    client.send(h.ENTER)
    client.wait_text(DIALOG_TOP, row=5)
    client.wait_for(lambda: client.cell(18, 50) == (" ", 0x4F), "the key hints")


def add_server(client, address, description):
    """Adds an entry through the dialog's Add box (the dialog must be open)."""
    client.send("a")
    client.wait_text(ADDRESS_PROMPT, row=13)
    client.send(address)
    client.wait_text(address, row=14)
    client.send(h.ENTER)
    client.wait_text(DESCRIPTION_PROMPT, row=13)
    client.send(description)
    client.wait_text(description, row=14)
    client.send(h.ENTER)
    client.wait_for(lambda: client.row_text(7)[2:2 + len(description)] == description and
                    client.cell(7, 3)[1] == HIGHLIGHT and ADD_BOX_TOP not in client.row_text(12),
                    "the new entry on top of the list")


def close_dialog(client):
    """Escape closes the dialog and the File menu; the screen is repainted in full."""
    client.press_escape(then_shows=lambda: DIALOG_TOP not in client.row_text(5) and
                        client.cell(23, 80)[1] == 0x70)
