#!/usr/bin/python3
# Reads the running game's accessible tree through AT-SPI, the way a screen reader
# does, and prints what it finds, one "what: value" line each. Presses keys with
# xdotool on the way, so the board's description can be read in each state.
import subprocess
import sys
import time

import pyatspi


def find(node, role, name=None):
    for child in node:
        if child is None:
            continue
        if child.getRoleName() == role and (name is None or child.name == name):
            return child
        found = find(child, role, name)
        if found is not None:
            return found
    return None


def wait_for(what, awaited, timeout=15):
    end = time.time() + timeout
    while time.time() < end:
        found = what()
        if found is not None:
            return found
        time.sleep(0.2)
    print("missing: " + awaited)
    sys.exit(1)


def application():
    for app in pyatspi.Registry.getDesktop(0):
        if app is not None and app.name == "coilrun":
            return app
    return None


def window_id(title):
    return subprocess.run(["xdotool", "search", "--onlyvisible", "--name", "^%s$" % title],
                          capture_output=True, text=True).stdout.split()[0]


def keys(*names, title="Coilrun by Quonbry"):
    subprocess.run(["xdotool", "windowfocus", "--sync", window_id(title), "key", "--delay", "30",
                    *names], check=True)


def all_of(node, role):
    found = []
    for child in node:
        if child is None:
            continue
        if child.getRoleName() == role:
            found.append(child)
        found.extend(all_of(child, role))
    return found


def focused(node, timeout=5):
    end = time.time() + timeout
    while time.time() < end:
        if node.getState().contains(pyatspi.STATE_FOCUSED):
            return "yes"
        time.sleep(0.05)
    return "no"


def description_becomes(board, word, timeout=10):
    end = time.time() + timeout
    while time.time() < end and word not in board.description:
        time.sleep(0.05)
    return board.description


app = wait_for(application, "the application")
main = wait_for(lambda: find(app, "frame", "Coilrun by Quonbry"), "the main window")
board = wait_for(lambda: find(main, "image", "Board"), "the board")
print("board: " + board.name)
print("board at start: " + board.description)
for item in ("New Game", "Exit", "Pause", "Top Ten"):
    node = find(main, "menu item", item)
    action = node.queryAction() if node is not None else None
    bindings = [action.getKeyBinding(i) for i in range(action.nActions)] if action else []
    print("menu item %s: %s" % (item, " ".join(b for b in bindings if b)))
label = find(main, "label")
print("score label: " + (label.name if label is not None else ""))
keys("alt+o", "t")
top_ten = wait_for(lambda: find(app, "frame", "Top Ten Scores"), "the Top Ten window")
tables = all_of(top_ten, "table")
print("tables in the Top Ten window: %d" % len(tables))
table = tables[0].queryTable()
print("table size: %d rows, %d columns" % (table.nRows, table.nColumns))
print("column descriptions: " + "|".join(table.getColumnDescription(c)
                                          for c in range(table.nColumns)))
print("column headers: " + "|".join(table.getColumnHeader(c).name
                                     for c in range(table.nColumns)))
rows = []
for child in tables[0]:
    rows.append(child.name)
print("cells in order: " + "|".join(rows))
print("cell (3, 2): " + table.getAccessibleAt(2, 1).name)
print("table focusable: %s" % tables[0].getState().contains(pyatspi.STATE_FOCUSABLE))
# The player switches to the window (a window manager's Alt+Tab gives it the focus).
time.sleep(2.5)
subprocess.run(["xdotool", "windowfocus", "--sync", window_id("Top Ten Scores")], check=True)
print("table focused with its window: " + focused(tables[0]))
keys("F2")
print("board in a game: " + description_becomes(board, "running"))
keys("ctrl+p")
print("board paused: " + description_becomes(board, "paused"))
keys("ctrl+p")
print("board resumed: " + description_becomes(board, "running"))
print("board after the game: " + description_becomes(board, "over", timeout=20))
box = wait_for(lambda: find(app, "dialog", "Game Over") or find(app, "alert", "Game Over"),
               "the Game Over box")
print("box: %s %s" % (box.getRoleName(), box.name))
print("box labels: " + "|".join(label.name for label in all_of(box, "label") if label.name))
print("box buttons: " + "|".join(button.name for button in all_of(box, "push button")))
