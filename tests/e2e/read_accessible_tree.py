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


def keys(*names):
    window = subprocess.run(["xdotool", "search", "--name", "^Coilrun by Quonbry$"],
                            capture_output=True, text=True).stdout.split()[0]
    subprocess.run(["xdotool", "windowfocus", "--sync", window, "key", "--delay", "30", *names],
                   check=True)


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
keys("F2")
print("board in a game: " + description_becomes(board, "running"))
keys("ctrl+p")
print("board paused: " + description_becomes(board, "paused"))
keys("ctrl+p")
print("board resumed: " + description_becomes(board, "running"))
print("board after the game: " + description_becomes(board, "over", timeout=20))
