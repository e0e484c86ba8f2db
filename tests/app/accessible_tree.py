"""Reading and driving a running program from outside its process through
the accessibility tree on the AT-SPI bus, the way a screen reader does."""

import json
import os
import time

import pyatspi

# Actions that click a control, by the names Qt gives them.
CLICK_ACTIONS = ("Press", "Toggle", "Trigger", "Activate", "click")


def english(source_dir, table, key):
    """The English text of a key in a subsystem's string table."""
    path = os.path.join(source_dir, "src", table, "strings", "en.json")
    with open(path, encoding="utf-8") as strings:
        return json.load(strings)[key]


def walk(accessible, depth=0):
    if accessible is None or depth > 60:
        return
    yield accessible
    try:
        count = accessible.childCount
    except Exception:
        return
    for index in range(count):
        try:
            child = accessible.getChildAtIndex(index)
        except Exception:
            continue
        yield from walk(child, depth + 1)


def application(process_id):
    desktop = pyatspi.Registry.getDesktop(0)
    for index in range(desktop.childCount):
        app = desktop.getChildAtIndex(index)
        try:
            if app is not None and app.get_process_id() == process_id:
                return app
        except Exception:
            continue
    return None


def windows(process_id):
    app = application(process_id)
    if app is None:
        return []
    return [window for window in (app.getChildAtIndex(i) for i in range(app.childCount)) if window is not None]


def window(process_id, title):
    for candidate in windows(process_id):
        if candidate.name == title:
            return candidate
    return None


def has_state(accessible, state):
    try:
        return accessible.getState().contains(state)
    except Exception:
        return False


def text_of(accessible):
    try:
        text = accessible.queryText()
    except NotImplementedError:
        return None
    return text.getText(0, text.characterCount)


def find(root, role, name, showing=True):
    """The first node under root with the role (a role name such as "push
    button") and the accessible name, shown on screen unless told."""
    for node in walk(root):
        try:
            if node.getRoleName() == role and node.name == name:
                if not showing or has_state(node, pyatspi.STATE_SHOWING):
                    return node
        except Exception:
            continue
    return None


def find_in_windows(process_id, role, name, enabled=False):
    """The first node with the role and name shown in any window of the
    program; with enabled, only one that takes input now."""
    for candidate in windows(process_id):
        node = find(candidate, role, name)
        if node is not None and (not enabled or has_state(node, pyatspi.STATE_SENSITIVE)):
            return node
    return None


def click(accessible):
    actions = accessible.queryAction()
    names = [actions.getName(index) for index in range(actions.nActions)]
    for index, action in enumerate(names):
        if action in CLICK_ACTIONS:
            return actions.doAction(index)
    raise RuntimeError("%r has no click action among %r" % (accessible.name, names))


def centre(accessible):
    extents = accessible.queryComponent().getExtents(pyatspi.DESKTOP_COORDS)
    return extents.x + extents.width // 2, extents.y + extents.height // 2


def wait_for(description, probe, seconds=60, interval=0.25):
    """Calls probe until it returns a true value, which it returns; raises
    with the description when the time runs out. A tree that changes while
    it is read counts as not yet."""
    deadline = time.monotonic() + seconds
    while True:
        try:
            value = probe()
        except Exception:
            value = None
        if value:
            return value
        if time.monotonic() > deadline:
            raise TimeoutError("timed out waiting for " + description)
        time.sleep(interval)


def describe(process_id):
    """The shown part of every window of the program, one node a line, for
    a failure's report."""
    lines = []
    for candidate in windows(process_id):
        for node in walk(candidate):
            try:
                if has_state(node, pyatspi.STATE_SHOWING) and node.name:
                    lines.append("%s %r" % (node.getRoleName(), node.name))
            except Exception:
                continue
    return "\n".join(lines)
