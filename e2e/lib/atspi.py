"""Prints what assistive technology sees of one process, as JSON: the application's name, its
windows' names and roles, and the accessible name, role and text of every node under them.

Usage: atspi.py PID"""
import json
import sys

import pyatspi


def text_of(node):
    try:
        t = node.queryText()
        return t.getText(0, t.characterCount)
    except NotImplementedError:
        return None


def walk(node, depth, out):
    if node is None or depth > 60:
        return
    try:
        out.append({"role": node.getRoleName(), "name": node.name, "text": text_of(node)})
        for i in range(node.childCount):
            walk(node.getChildAtIndex(i), depth + 1, out)
    except Exception:  # a node that went away while walking
        pass


def main():
    pid = int(sys.argv[1])
    desktop = pyatspi.Registry.getDesktop(0)
    for app in desktop:
        if app is None:
            continue
        try:
            if app.get_process_id() != pid:
                continue
        except Exception:
            continue
        windows = []
        nodes = []
        for i in range(app.childCount):
            w = app.getChildAtIndex(i)
            windows.append({"role": w.getRoleName(), "name": w.name})
            walk(w, 0, nodes)
        print(json.dumps({"name": app.name, "windows": windows, "nodes": nodes}))
        return
    print(json.dumps(None))


main()
