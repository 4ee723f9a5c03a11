#!/usr/bin/env python3
"""What the user sees and pays for: the app against a bare WebKitGTK window and Chromium's app mode.

Run it inside scripts/with-test-session (bench/run does), in a network namespace of its own: it
starts the demo gateway on the page's port 8787, a loopback web server on 1420 for Chromium (an
origin the gateway already allows), and a private Xvfb whose frame buffer it reads from a file
(-fbdir), so that what counts is what reached the screen, for all three programs alike.

Each round starts every program in turn (the order rotates), and for each:
  first content  exec -> the first frame that shows the catalogue cards as they finally stand;
  memory         Pss, VmRSS and unique resident pages of the program's whole process tree,
                 `--settle` seconds after the first content;
  idle CPU       (in the first `--idle-rounds` rounds) CPU time of the tree over `--idle-seconds`
                 with the marketplace and then the status board shown, each with the window
                 focused and unfocused, and nothing else happening; and how often the tree's
                 threads woke in that time (context switches). On a shared virtual machine the
                 CPU time of one wake-up varies several-fold from minute to minute, while the
                 number of wake-ups does not: it shows the work, the CPU time what it cost then.
The programs are ended by PID after each round.
"""

import argparse
import array
import http.server
import mmap
import os
import re
import shutil
import signal
import struct
import subprocess
import sys
import tempfile
import threading
import time
from functools import partial

HERE = os.path.dirname(os.path.abspath(__file__))
REPO = os.path.dirname(HERE)
XWIN = os.path.join(REPO, "e2e", "lib", "xwin.py")
GATEWAY_PORT = 8787
PAGE_PORT = 1420
SCREEN = (1920, 1080)
WINDOW = (1200, 800)
WINDOW_AT = ((SCREEN[0] - WINDOW[0]) // 2, (SCREEN[1] - WINDOW[1]) // 2)
# The page's own title bar is 36 px high with its border on the last row; the "Status" entry of
# the sidebar is centred 103 px right and 178 px below the page's top left corner.
TITLE_BORDER_Y = 35
STATUS_ENTRY = (103, 178)
# The theme's grid colour (#2e2820): the 1 px borders of the title bar, search field and cards.
GRID = (0x2E, 0x28, 0x20)
# Columns of the screen whose pixels are sampled while a program starts: across the main area of
# a window centred on the screen or at its top left, clear of the title bar's live dot.
COLUMNS = tuple(range(400, 1560, 80))


def monotonic():
    return time.clock_gettime(time.CLOCK_MONOTONIC)


# ---- process tree -------------------------------------------------------------------------------

def read_stat(pid):
    """(comm, ppid, starttime) of a process, or None when it has gone."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            data = f.read().decode("utf-8", "replace")
    except OSError:
        return None
    # The name sits in parentheses and may itself hold spaces or parentheses.
    open_at, close_at = data.find("("), data.rfind(")")
    fields = data[close_at + 2:].split()
    return data[open_at + 1:close_at], int(fields[1]), int(fields[19])


def process_table():
    """{pid: (comm, ppid, starttime)} of every process now running."""
    table = {}
    for entry in os.listdir("/proc"):
        if entry.isdigit():
            stat = read_stat(int(entry))
            if stat is not None:
                table[int(entry)] = stat
    return table


def descendants(root, table=None):
    """Every process below root (children, grandchildren, ...) as {pid: (comm, starttime)}."""
    table = process_table() if table is None else table
    children = {}
    for pid, (_, ppid, _) in table.items():
        children.setdefault(ppid, []).append(pid)
    found = {}
    queue = list(children.get(root, []))
    while queue:
        pid = queue.pop()
        if pid not in found:
            found[pid] = (table[pid][0], table[pid][2])
            queue.extend(children.get(pid, []))
    return found


def program_name(pid, comm):
    """The program's file name (the kernel's comm is cut at 15 characters), with Chromium's
    process type (which it writes into its rewritten command line)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            cmdline = f.read().decode("utf-8", "replace")
    except OSError:
        return comm
    argv0 = cmdline.split("\0", 1)[0].split(" --", 1)[0]
    name = os.path.basename(argv0) or comm
    kind = re.search(r"--type=([\w-]+)", cmdline)
    return f"{name} {kind.group(1)}" if kind else name


def read_fields(path, keys):
    """The "Key: N kB" values asked for, or None when the process has gone."""
    values = {}
    try:
        with open(path) as f:
            for line in f:
                key = line.split(":", 1)[0]
                if key in keys:
                    values[key] = int(line.split()[1])
    except OSError:
        return None
    return values if len(values) == len(keys) else None


PAGE_SIZE = os.sysconf("SC_PAGE_SIZE")
PRESENT = 1 << 63
PFN_MASK = (1 << 55) - 1


def resident_ranges(pid):
    """Address ranges of pid's mappings that have any page resident."""
    ranges, current = [], None
    with open(f"/proc/{pid}/smaps") as f:
        for line in f:
            first = line.split(None, 1)[0]
            if not first.endswith(":"):
                start, end = first.split("-")
                current = (int(start, 16), int(end, 16))
            elif first == "Rss:" and int(line.split()[1]) > 0:
                ranges.append(current)
    return ranges


def unique_resident_kib(pids):
    """Physical pages resident in any of pids, each counted once, in KiB; None when the page
    frame numbers cannot be read (they need CAP_SYS_ADMIN)."""
    frames = set()
    present = 0
    for pid in pids:
        try:
            with open(f"/proc/{pid}/pagemap", "rb") as pagemap:
                for start, end in resident_ranges(pid):
                    pagemap.seek(start // PAGE_SIZE * 8)
                    left = (end - start) // PAGE_SIZE * 8
                    while left > 0:
                        chunk = pagemap.read(min(left, 1 << 20))
                        if not chunk:
                            break
                        left -= len(chunk)
                        if chunk.count(0) == len(chunk):
                            continue  # reserved address space with nothing in it
                        entries = array.array("Q")
                        entries.frombytes(chunk)
                        for e in entries:
                            if e & PRESENT:
                                present += 1
                                frames.add(e & PFN_MASK)
        except OSError:
            continue  # gone meanwhile
    if present and frames == {0}:
        return None
    return len(frames) * PAGE_SIZE // 1024


def tree_memory(root):
    """Memory (KiB) of root and all its descendants.

    pss: proportional set size, shared pages split among all their users (the tree's own
         processes and any other process mapping the same library pages);
    uss: pages private to one process (Private_Clean + Private_Dirty), unaffected by other programs;
    rss: VmRSS, shared pages counted in full in each process;
    unique: physical pages resident in any process of the tree, each counted once (pages shared
         with programs outside the tree count in full): the tree's footprint, whatever else runs.
    Also the Pss per program, and how many WebKit processes outside the tree were running, since
    those share library pages with the tree and so lower its Pss.
    """
    table = process_table()
    procs = {root: ((table.get(root) or ("?", 0, 0))[0], 0)}
    procs.update(descendants(root, table))
    total = {"pss": 0, "uss": 0, "rss": 0, "processes": 0}
    by_name = {}
    for pid, (comm, _) in procs.items():
        smaps = read_fields(f"/proc/{pid}/smaps_rollup", ("Pss", "Private_Clean", "Private_Dirty"))
        status = read_fields(f"/proc/{pid}/status", ("VmRSS",))
        if smaps is None or status is None:
            continue  # gone between the listing and the read
        total["pss"] += smaps["Pss"]
        total["uss"] += smaps["Private_Clean"] + smaps["Private_Dirty"]
        total["rss"] += status["VmRSS"]
        total["processes"] += 1
        name = "main" if pid == root else program_name(pid, comm)
        by_name[name] = by_name.get(name, 0) + smaps["Pss"]
    total["unique"] = unique_resident_kib(procs)
    total["other_webkit"] = sum(1 for pid, (comm, _, _) in table.items()
                                if comm.startswith("WebKit") and pid not in procs)
    total["by_name"] = by_name
    return total


def alive(pid, start):
    stat = read_stat(pid)
    return stat is not None and stat[2] == start


def end_program(proc, timeout=10.0):
    """Ends the program by PID, then waits for the processes it started to go too."""
    tree = descendants(proc.pid)
    if proc.poll() is None:
        proc.send_signal(signal.SIGTERM)
        try:
            proc.wait(timeout)
        except subprocess.TimeoutExpired:
            proc.kill()
            proc.wait()
    deadline = time.monotonic() + timeout
    while any(alive(p, s) for p, (_, s) in tree.items()) and time.monotonic() < deadline:
        time.sleep(0.05)
    for pid, (comm, start) in tree.items():
        if alive(pid, start):
            print(f"warning: {comm} ({pid}) outlived its program; killing it", file=sys.stderr)
            try:
                os.kill(pid, signal.SIGKILL)
            except ProcessLookupError:
                pass



# ---- the screen ---------------------------------------------------------------------------------

class Screen:
    """A private Xvfb whose frame buffer is a file (XWD layout) that the harness maps and reads."""

    def __init__(self, workdir):
        self.dir = os.path.join(workdir, "fb")
        os.makedirs(self.dir)
        self.proc = None
        for n in range(200, 300):
            if os.path.exists(f"/tmp/.X{n}-lock") or os.path.exists(f"/tmp/.X11-unix/X{n}"):
                continue
            proc = subprocess.Popen(
                ["Xvfb", f":{n}", "-screen", "0", f"{SCREEN[0]}x{SCREEN[1]}x24", "-fbdir", self.dir, "-nolisten", "tcp"],
                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            deadline = monotonic() + 5
            while monotonic() < deadline and proc.poll() is None:
                if os.path.exists(f"/tmp/.X11-unix/X{n}") and os.path.exists(os.path.join(self.dir, "Xvfb_screen0")):
                    self.proc, self.display = proc, f":{n}"
                    break
                time.sleep(0.05)
            if self.proc:
                break
            proc.kill()
            proc.wait()
        if not self.proc:
            raise SystemExit("error: could not start a private Xvfb (displays :200 to :299)")
        with open(os.path.join(self.dir, "Xvfb_screen0"), "rb") as f:
            self.mm = mmap.mmap(f.fileno(), 0, prot=mmap.PROT_READ)
        header = struct.unpack(">25I", self.mm[:100])
        header_size, ncolors = header[0], header[19]
        self.width, self.height, self.bpp, self.stride = header[4], header[5], header[11], header[12]
        if self.bpp != 32:
            raise SystemExit(f"error: Xvfb frame buffer has {self.bpp} bits a pixel, expected 32")
        self.offset = header_size + ncolors * 12

    def close(self):
        self.mm.close()
        self.proc.terminate()
        self.proc.wait()

    def columns(self):
        """The sampled columns, as one (blue, green, red) triple of byte strings per column."""
        out = []
        end = self.offset + self.height * self.stride
        for x in COLUMNS:
            start = self.offset + x * 4
            out.append((self.mm[start:end:self.stride], self.mm[start + 1:end:self.stride],
                        self.mm[start + 2:end:self.stride]))
        return out

    def row(self, y):
        start = self.offset + y * self.stride
        return self.mm[start:start + self.width * 4]

    def pixel(self, x, y):
        at = self.offset + y * self.stride + x * 4
        b, g, r = self.mm[at:at + 3]
        return r, g, b


def grid_at(column, y, tolerance=3):
    b, g, r = column[0][y], column[1][y], column[2][y]
    return abs(r - GRID[0]) <= tolerance and abs(g - GRID[1]) <= tolerance and abs(b - GRID[2]) <= tolerance


def grid_rows(sample):
    """Per sampled column, the rows where it shows the grid colour."""
    return [frozenset(y for y in range(len(c[0])) if grid_at(c, y)) for c in sample]


def page_origin(screen):
    """The page's top left corner on the screen: the title bar's bottom border is the topmost
    row holding a run of at least 900 grid-coloured pixels. None when there is no such row."""
    run = re.compile(b"(?:" + re.escape(bytes((GRID[2], GRID[1], GRID[0]))) + b".){900}", re.S)
    for y in range(screen.height):
        m = run.search(screen.row(y))
        if m and m.start() % 4 == 0:
            return m.start() // 4, y - TITLE_BORDER_Y
    return None


# ---- servers ------------------------------------------------------------------------------------

class QuietHandler(http.server.SimpleHTTPRequestHandler):
    def log_message(self, *args):
        pass


def serve_page(ui_dist):
    handler = partial(QuietHandler, directory=ui_dist)
    server = http.server.ThreadingHTTPServer(("127.0.0.1", PAGE_PORT), handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def start_gateway():
    proc = subprocess.Popen(["node", os.path.join(REPO, "dev", "gateway", "server.mjs"), "--port", str(GATEWAY_PORT),
                             "--allow-origin", "bare://app"],
                            stdin=subprocess.DEVNULL, stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
    line = proc.stdout.readline().decode("utf-8", "replace")
    if "gateway listening on" not in line:
        proc.kill()
        raise SystemExit(f"error: the demo gateway did not start: {line.strip()} (is port {GATEWAY_PORT} taken? "
                         "run the benchmark in a network namespace of its own)")
    threading.Thread(target=proc.stdout.read, daemon=True).start()
    return proc


# ---- the programs -------------------------------------------------------------------------------

def programs(args, workdir):
    chromium = [args.chromium, f"--app=http://127.0.0.1:{PAGE_PORT}/index.html",
                f"--user-data-dir={os.path.join(workdir, 'chromium-profile')}",
                "--no-first-run", "--no-default-browser-check", "--password-store=basic",
                f"--window-size={WINDOW[0]},{WINDOW[1]}", f"--window-position={WINDOW_AT[0]},{WINDOW_AT[1]}"]
    if os.geteuid() == 0:
        chromium.append("--no-sandbox")  # Chromium refuses to start as root otherwise
    return {
        "app": [os.path.abspath(args.app)],
        "webkitgtk": [os.path.abspath(args.baseline), os.path.abspath(args.ui_dist)],
        "chromium": chromium,
    }


def xwin(screen, *argv):
    out = subprocess.run([sys.executable, "-I", XWIN, *map(str, argv)], capture_output=True, text=True, timeout=10,
                         env=dict(os.environ, DISPLAY=screen.display))
    if out.returncode != 0:
        raise RoundFailed(f"xwin.py {' '.join(map(str, argv))}: {out.stderr.strip()}")
    return out.stdout.strip()


def tree_cpu_ticks(root):
    """{pid: (starttime, utime + stime)} of root and its descendants."""
    pids = [root, *descendants(root)]
    ticks = {}
    for pid in pids:
        try:
            with open(f"/proc/{pid}/stat", "rb") as f:
                data = f.read().decode("utf-8", "replace")
        except OSError:
            continue
        fields = data[data.rfind(")") + 2:].split()
        ticks[pid] = (int(fields[19]), int(fields[11]) + int(fields[12]))
    return ticks


def tree_switches(root):
    """{(pid, tid): context switches so far} of every thread of root and its descendants."""
    counts = {}
    for pid in [root, *descendants(root)]:
        try:
            tids = os.listdir(f"/proc/{pid}/task")
        except OSError:
            continue
        for tid in tids:
            fields = read_fields(f"/proc/{pid}/task/{tid}/status", ("voluntary_ctxt_switches", "nonvoluntary_ctxt_switches"))
            if fields:
                counts[(pid, tid)] = sum(fields.values())
    return counts


def pid_ticks(pid):
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            fields = f.read().decode().rsplit(")", 1)[1].split()
        return int(fields[11]) + int(fields[12])
    except OSError:
        return 0


CLK_TCK = os.sysconf("SC_CLK_TCK")


def idle_cpu(root, x_server, seconds):
    """Percent of one core the tree (and the X server on its behalf) used over `seconds`, and the
    tree's context switches a second."""
    before, x_before, s_before, t0 = tree_cpu_ticks(root), pid_ticks(x_server), tree_switches(root), monotonic()
    time.sleep(seconds)
    after, x_after, s_after, t1 = tree_cpu_ticks(root), pid_ticks(x_server), tree_switches(root), monotonic()
    used = 0
    for pid, (start, ticks) in after.items():
        earlier = before.get(pid)
        used += ticks - (earlier[1] if earlier and earlier[0] == start else 0)
    elapsed = t1 - t0
    return (100.0 * used / CLK_TCK / elapsed, 100.0 * (x_after - x_before) / CLK_TCK / elapsed,
            sum(n - s_before.get(thread, 0) for thread, n in s_after.items()) / elapsed)


class RoundFailed(Exception):
    pass


def run_once(name, cmd, screen, args, idle):
    env = dict(os.environ, DISPLAY=screen.display)
    tail = []

    def read_output(stream):
        for raw in stream:
            tail.append(raw.decode("utf-8", "replace").rstrip("\n"))
            del tail[:-20]

    samples = []
    start = monotonic()
    proc = subprocess.Popen(cmd, env=env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    reader = threading.Thread(target=read_output, args=(proc.stderr,), daemon=True)
    reader.start()
    try:
        # Sample until the columns have not changed for the settle time while showing cards.
        deadline = start + args.timeout
        stable_since, last = None, None
        while True:
            now = monotonic()
            sample = screen.columns()
            samples.append((now, sample))
            if sample != last:
                stable_since, last = now, sample
            elif now - stable_since >= args.stable and max(len(r) for r in grid_rows(sample)) >= args.card_rows:
                break
            if proc.poll() is not None:
                raise RoundFailed(f"{name} exited with status {proc.returncode} before its page settled")
            if now > deadline:
                raise RoundFailed(f"{name} showed no settled catalogue within {args.timeout:g} s")
            time.sleep(args.poll / 1000.0)
        final = grid_rows(last)
        first = None
        for at, sample in samples:
            rows = grid_rows(sample)
            if all(f <= r for f, r in zip(final, rows)):
                first = at
                break
        result = {"first_content_ms": (first - start) * 1000.0}
        time.sleep(max(0.0, first + args.settle - monotonic()))
        result.update(tree_memory(proc.pid))
        if idle:
            result.update(measure_idle(name, proc, screen, args))
        return result
    except RoundFailed as e:
        if tail:
            e.args = (e.args[0] + "\n  its last output:\n    " + "\n    ".join(tail),)
        raise
    finally:
        end_program(proc)
        reader.join(2.0)


def measure_idle(name, proc, screen, args):
    ids = [i for i in xwin(screen, "find", "--pid", proc.pid).split("\n") if i]
    if len(ids) != 1:
        raise RoundFailed(f"{name}: expected one window of process {proc.pid}, found {len(ids)}")
    window = ids[0]
    origin = page_origin(screen)
    if origin is None:
        raise RoundFailed(f"{name}: the page's title bar is not on the screen")
    out = {}
    for view in ("marketplace", "status"):
        if view == "status":
            x, y = origin[0] + STATUS_ENTRY[0], origin[1] + STATUS_ENTRY[1]
            subprocess.run(["xdotool", "mousemove", str(x), str(y), "click", "1",
                            "mousemove", str(SCREEN[0] - 1), str(SCREEN[1] - 1)],
                           env=dict(os.environ, DISPLAY=screen.display), check=True, timeout=10)
        for focus in ("focused", "unfocused"):
            xwin(screen, "focus", window if focus == "focused" else "none")
            time.sleep(args.idle_settle)
            tree, x_server, wakeups = idle_cpu(proc.pid, screen.proc.pid, args.idle_seconds)
            out[f"idle_{view}_{focus}"] = tree
            out[f"xserver_{view}_{focus}"] = x_server
            out[f"wakeups_{view}_{focus}"] = wakeups
    return out


# ---- statistics ---------------------------------------------------------------------------------

def quantile(values, q):
    """Linear interpolation between the closest ranks (q in 0..1)."""
    s = sorted(values)
    pos = (len(s) - 1) * q
    lo = int(pos)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (pos - lo)


NAMES = ("app", "webkitgtk", "chromium")
# (figure, unit, value of a round, goal as the largest ratio app / chromium or the largest value)
FIGURES = [
    ("first content", "ms", lambda r: r["first_content_ms"], ("ratio", 0.8)),
    ("tree Pss", "MiB", lambda r: r["pss"] / 1024.0, ("ratio", 0.5)),
    ("tree VmRSS", "MiB", lambda r: r["rss"] / 1024.0, ("ratio", 0.5)),
    ("tree unique pages", "MiB", lambda r: None if r["unique"] is None else r["unique"] / 1024.0, None),
    ("tree USS", "MiB", lambda r: r["uss"] / 1024.0, None),
]
IDLE = [
    ("idle, marketplace, focused", "idle_marketplace_focused", 5.0),
    ("idle, marketplace, unfocused", "idle_marketplace_unfocused", 1.0),
    ("idle, status board, focused", "idle_status_focused", 5.0),
    ("idle, status board, unfocused", "idle_status_unfocused", 1.0),
]


def report(results):
    lines = ["", "| figure | app | WebKitGTK | Chromium --app | app / WebKitGTK | app / Chromium | goal | met |",
             "|---|---:|---:|---:|---:|---:|---|---|"]
    verdicts = []
    for label, unit, get, goal in FIGURES:
        values = {n: [get(r) for r in results[n]] for n in NAMES}
        if any(v is None for n in NAMES for v in values[n]):
            lines.append(f"| {label}, {unit} | not measured (page frame numbers need root) |||||||")
            continue
        med = {n: quantile(values[n], 0.5) for n in NAMES}
        goal_text, met = "", ""
        if goal:
            ok = med["app"] / med["chromium"] <= goal[1]
            goal_text, met = f"≤ {goal[1]}× Chromium", "yes" if ok else "NO"
            verdicts.append(ok)
        lines.append(f"| {label}, {unit} (median) | {med['app']:.1f} | {med['webkitgtk']:.1f} | {med['chromium']:.1f} | "
                     f"{med['app'] / med['webkitgtk']:.2f} | {med['app'] / med['chromium']:.2f} | {goal_text} | {met} |")
    for label, key, limit in IDLE:
        values = {n: [r[key] for r in results[n] if key in r] for n in NAMES}
        if not all(values.values()):
            continue
        med = {n: quantile(values[n], 0.5) for n in NAMES}
        xs = {n: quantile([r[key.replace("idle_", "xserver_")] for r in results[n] if key in r], 0.5) for n in NAMES}
        ok = med["app"] <= limit
        verdicts.append(ok)
        ratio = lambda a, b: f"{a / b:.2f}" if b > 0 else "–"
        lines.append(f"| {label}, % of a core (X server) | {med['app']:.1f} ({xs['app']:.1f}) | "
                     f"{med['webkitgtk']:.1f} ({xs['webkitgtk']:.1f}) | {med['chromium']:.1f} ({xs['chromium']:.1f}) | "
                     f"{ratio(med['app'], med['webkitgtk'])} | {ratio(med['app'], med['chromium'])} | ≤ {limit:g} % | "
                     f"{'yes' if ok else 'NO'} |")
        wake = {n: quantile([r[key.replace("idle_", "wakeups_")] for r in results[n] if key in r], 0.5) for n in NAMES}
        lines.append(f"| {label.replace('idle, ', 'wake-ups a second, ')} | {wake['app']:.0f} | {wake['webkitgtk']:.0f} | "
                     f"{wake['chromium']:.0f} | {ratio(wake['app'], wake['webkitgtk'])} | "
                     f"{ratio(wake['app'], wake['chromium'])} | | |")
    for n in NAMES:
        kinds = sorted({k for r in results[n] for k in r["by_name"]})
        parts = [f"{k} {quantile([r['by_name'].get(k, 0) / 1024.0 for r in results[n]], 0.5):.1f}" for k in kinds]
        lines.append(f"Pss by process, median MiB, {n}: " + ", ".join(parts))
    lines.append(f"goals met: {sum(verdicts)} of {len(verdicts)}")
    return lines


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "unknown"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True, help="the app (bench preset)")
    parser.add_argument("--baseline", required=True, help="the bare_window program")
    parser.add_argument("--ui-dist", required=True, help="the built page folder")
    parser.add_argument("--chromium", default="chromium")
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--warmup", type=int, default=1, help="rounds run first and not counted")
    parser.add_argument("--idle-rounds", type=int, default=3, help="counted rounds that also measure idle CPU (medians)")
    parser.add_argument("--idle-seconds", type=float, default=20.0)
    parser.add_argument("--idle-settle", type=float, default=3.0, help="seconds after a change before idle CPU counts")
    parser.add_argument("--settle", type=float, default=2.0, help="seconds between first content and the memory reading")
    parser.add_argument("--stable", type=float, default=1.5, help="seconds without change that make the page settled")
    parser.add_argument("--card-rows", type=int, default=7,
                        help="grid-coloured rows a sampled column must cross for the catalogue to count as shown")
    parser.add_argument("--poll", type=float, default=5.0, help="ms between frame-buffer samples")
    parser.add_argument("--timeout", type=float, default=60.0)
    args = parser.parse_args()

    for path in (args.app, args.baseline):
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            parser.error(f"{path} is not an executable program; build the bench preset first")
    if not os.path.isfile(os.path.join(args.ui_dist, "index.html")):
        parser.error(f"{args.ui_dist} holds no index.html; build the bench preset first")
    if shutil.which(args.chromium) is None:
        parser.error(f"{args.chromium} not found: install Debian's chromium (scripts/bootstrap --bench)")
    if not os.environ.get("TARVO_IN_TEST_SESSION"):
        parser.error("run this inside scripts/with-test-session (bench/run does)")

    workdir = tempfile.mkdtemp(prefix="tarvo-bench-", dir=os.environ.get("TARVO_SESSION_ROOT"))
    screen = Screen(workdir)
    gateway = start_gateway()
    page = serve_page(args.ui_dist)
    try:
        cmds = programs(args, workdir)
        results = {n: [] for n in NAMES}
        print(f"{args.rounds} rounds after {args.warmup} warm-up, idle CPU in {args.idle_rounds} of them over "
              f"{args.idle_seconds:g} s; load average {load_average()}", flush=True)
        for i in range(args.warmup + args.rounds):
            order = NAMES[i % 3:] + NAMES[:i % 3]
            warm = i < args.warmup
            idle = not warm and i - args.warmup < args.idle_rounds
            for name in order:
                try:
                    r = run_once(name, cmds[name], screen, args, idle)
                except RoundFailed as e:
                    print(f"error: round {i + 1}, {name}: {e}", file=sys.stderr)
                    return 1
                label = "warm-up" if warm else f"round {i - args.warmup + 1}"
                idle_text = " ".join(f"{k} {v:.1f}" for k, v in r.items() if k.startswith(("idle_", "xserver_", "wakeups_")))
                print(f"  {label:>9} {name:9} first_content_ms {r['first_content_ms']:.0f} "
                      f"pss_mib {r['pss'] / 1024:.1f} vmrss_mib {r['rss'] / 1024:.1f} processes {r['processes']} "
                      f"{idle_text}", flush=True)
                if not warm:
                    results[name].append(r)
        print(f"load average after the rounds {load_average()}")
        for line in report(results):
            print(line)
        return 0
    finally:
        page.shutdown()
        gateway.terminate()
        gateway.wait()
        screen.close()
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
