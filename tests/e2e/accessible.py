"""Looks up a widget of a running program by its accessible name over AT-SPI, as a screen reader
does. Run as a program with the desktop's environment, once per look-up: the desktop, and with it
the accessibility bus, is new for every test, and a process keeps the first bus it met.

    accessible.py PID TITLE NAME [ROLE]

PID is the program's process, TITLE the exact title of one of its windows, NAME the exact name of
a widget in it, ROLE (optional) its role as AT-SPI names it ("push button", "table cell"). Prints
one line of JSON: the window's and the widget's extents (x, y, width, height) on the screen as
the program reports them and the widget's description, or, when either is missing, what the
program shows instead."""

import json
import sys

import pyatspi


def showing(accessible):
    return accessible.getState().contains(pyatspi.STATE_SHOWING)


def extents(accessible):
    box = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return [box.x, box.y, box.width, box.height]


def find(root, name, role):
    """The first showing descendant with the name (and role), in the order a reader reads."""
    stack = [root]
    while stack:
        node = stack.pop()
        for index in range(node.childCount - 1, -1, -1):
            child = node.getChildAtIndex(index)
            if child is None or not showing(child):
                continue
            if child.name == name and (role is None or child.getRoleName() == role):
                return child
            stack.append(child)
    return None


def names(root, limit=40):
    """Names of what shows in the window, for a failure's message."""
    seen, stack = [], [root]
    while stack and len(seen) < limit:
        node = stack.pop(0)
        for child in node:
            if child is not None and showing(child):
                if child.name:
                    seen.append(f"{child.name} ({child.getRoleName()})")
                stack.append(child)
    return seen


def main():
    pid, title, name = int(sys.argv[1]), sys.argv[2], sys.argv[3]
    role = sys.argv[4] if len(sys.argv) > 4 else None
    desktop = pyatspi.Registry.getDesktop(0)
    apps = [app for app in desktop if app is not None and app.get_process_id() == pid]
    if not apps:
        print(json.dumps({"missing": "the program is not on the accessibility bus"}))
        return
    windows = [w for w in apps[0] if w is not None and w.name == title and showing(w)]
    if not windows:
        shown = [w.name for w in apps[0] if w is not None and showing(w)]
        print(json.dumps({"missing": f"no window titled {title!r}; showing: {shown}"}))
        return
    widget = find(windows[0], name, role)
    if widget is None:
        print(json.dumps({"missing": f"showing: {names(windows[0])}"}))
        return
    print(json.dumps({"window": extents(windows[0]), "widget": extents(widget),
                      "description": widget.description}))


if __name__ == "__main__":
    main()
