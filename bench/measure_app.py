#!/usr/bin/env python3
"""Whole-app start-up time and memory: the app against a bare window showing the same page.

Run it inside scripts/with-test-session (bench/run does). Each round starts a program, waits for
its "tarvo-bench load-finished <µs>" line on stderr, lets the page settle, sums the memory of the
program's whole process tree (its web and network processes included), then ends it by PID.

The mark is g_get_monotonic_time(), i.e. CLOCK_MONOTONIC in microseconds, so the start time is
read from the same clock just before the program is started.
"""

import argparse
import array
import os
import signal
import socket
import subprocess
import sys
import threading
import time

MARK = "tarvo-bench load-finished "


def monotonic_us():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) / 1000.0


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
    """The program's file name (the kernel's comm is cut at 15 characters)."""
    try:
        with open(f"/proc/{pid}/cmdline", "rb") as f:
            argv0 = f.read().split(b"\0", 1)[0].decode("utf-8", "replace")
    except OSError:
        return comm
    return os.path.basename(argv0) or comm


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


# ---- the page's font origin --------------------------------------------------------------------

def probe_fonts_origin(origin, timeout_s=3.0):
    """What the page's font stylesheet request will meet: (usable, description).

    The page links a stylesheet from this origin in its head, so the page neither paints nor
    finishes loading until that request is answered or refused. Only loopback origins are probed.
    """
    prefix = "http://"
    if not origin.startswith(prefix):
        return True, f"{origin}: not probed (not a plain http origin)"
    hostport = origin[len(prefix):].split("/", 1)[0]
    host, _, port = hostport.partition(":")
    if host not in ("127.0.0.1", "localhost"):
        return True, f"{origin}: not probed (not on loopback)"
    started = time.monotonic()
    try:
        with socket.create_connection((host, int(port or 80)), timeout=timeout_s) as conn:
            conn.settimeout(timeout_s)
            conn.sendall(f"GET /css2 HTTP/1.0\r\nHost: {hostport}\r\n\r\n".encode())
            if not conn.recv(1):
                return True, f"{origin}: closes the connection without an answer"
    except ConnectionRefusedError:
        return True, f"{origin}: nothing listens there, the page falls back to system fonts"
    except socket.timeout:
        return False, (f"{origin}: a server there does not answer within {timeout_s:g} s, and the page "
                       "would not finish loading; stop it or rebuild with another TARVO_FONTS_ORIGIN")
    except OSError as e:
        return True, f"{origin}: {e.strerror or e}"
    return True, f"{origin}: answers in {(time.monotonic() - started) * 1000:.0f} ms"


# ---- one round ----------------------------------------------------------------------------------

class RoundFailed(Exception):
    pass


def run_once(cmd, settle_s, timeout_s):
    mark = {}
    seen = threading.Event()
    tail = []

    def read_stderr(stream):
        for raw in stream:
            line = raw.decode("utf-8", "replace").rstrip("\n")
            if line.startswith(MARK) and not seen.is_set():
                try:
                    mark["us"] = int(line[len(MARK):].strip())
                except ValueError:
                    tail.append(line)
                    continue
                seen.set()
            else:
                tail.append(line)
                del tail[:-20]

    start_us = monotonic_us()
    proc = subprocess.Popen(cmd, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    reader = threading.Thread(target=read_stderr, args=(proc.stderr,), daemon=True)
    reader.start()
    try:
        deadline = time.monotonic() + timeout_s
        while not seen.wait(0.05):
            if proc.poll() is not None:
                reader.join(1.0)
                if seen.is_set():
                    break
                raise RoundFailed(f"{cmd[0]} exited with status {proc.returncode} before the page loaded")
            if time.monotonic() > deadline:
                raise RoundFailed(f"{cmd[0]} printed no load-finished mark within {timeout_s:g} s "
                                  "(a font origin that never answers holds the page's load)")
        startup_ms = (mark["us"] - start_us) / 1000.0
        time.sleep(settle_s)
        if proc.poll() is not None:
            raise RoundFailed(f"{cmd[0]} exited with status {proc.returncode} while the page settled")
        return {"startup_ms": startup_ms, **tree_memory(proc.pid)}
    except RoundFailed as e:
        if tail:
            e.args = (e.args[0] + "\n  its last output:\n    " + "\n    ".join(tail),)
        raise
    finally:
        end_program(proc)
        reader.join(2.0)


# ---- statistics ---------------------------------------------------------------------------------

def quantile(values, q):
    """Linear interpolation between the closest ranks (q in 0..1)."""
    s = sorted(values)
    pos = (len(s) - 1) * q
    lo = int(pos)
    hi = min(lo + 1, len(s) - 1)
    return s[lo] + (s[hi] - s[lo]) * (pos - lo)


def fmt(x):
    return f"{x:.1f}"


def report(results, names):
    app, base = names
    lines = []
    metrics = [
        ("startup_ms", lambda r: r["startup_ms"]),
        ("tree_mib", lambda r: r["unique"] / 1024.0 if r["unique"] is not None else None),
        ("rss_mib", lambda r: r["pss"] / 1024.0),      # Pss summed over the process tree
        ("uss_mib", lambda r: r["uss"] / 1024.0),      # private pages only
        ("vmrss_mib", lambda r: r["rss"] / 1024.0),    # VmRSS summed: shared pages counted per process
    ]
    for metric, get in metrics:
        if any(get(r) is None for n in names for r in results[n]):
            lines.append(f"{metric} not measured (needs root to read page frame numbers)")
            continue
        for label, q in (("median", 0.5), ("p90", 0.9)):
            a = quantile([get(r) for r in results[app]], q)
            b = quantile([get(r) for r in results[base]], q)
            lines.append(f"{metric} {label} app {fmt(a)} baseline {fmt(b)} ratio {a / b:.2f}")
    for name in names:
        kinds = sorted({k for r in results[name] for k in r["by_name"]})
        parts = [f"{k} {fmt(quantile([r['by_name'].get(k, 0) / 1024.0 for r in results[name]], 0.5))}"
                 for k in kinds]
        lines.append(f"pss_mib_by_process median {name}: " + ", ".join(parts))
    return lines


def load_average():
    try:
        with open("/proc/loadavg") as f:
            return " ".join(f.read().split()[:3])
    except OSError:
        return "unknown"


def whole_number(least):
    def parse(text):
        try:
            value = int(text)
        except ValueError:
            raise argparse.ArgumentTypeError(f"{text!r} is not a whole number")
        if value < least:
            raise argparse.ArgumentTypeError(f"{text!r} must be at least {least}")
        return value
    return parse


def non_negative_float(text):
    try:
        value = float(text)
    except ValueError:
        raise argparse.ArgumentTypeError(f"{text!r} is not a number")
    if value < 0:
        raise argparse.ArgumentTypeError(f"{text!r} must not be negative")
    return value


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--app", required=True, help="the app built with timing marks")
    parser.add_argument("--baseline", required=True, help="the bare_window program")
    parser.add_argument("--ui-dist", required=True, help="the built page folder the baseline shows")
    parser.add_argument("--rounds", type=whole_number(1), default=10)
    parser.add_argument("--warmup", type=whole_number(0), default=1, help="rounds run first and not counted")
    parser.add_argument("--settle", type=non_negative_float, default=1.0, help="seconds between load and memory reading")
    parser.add_argument("--fonts-origin", help="the font stylesheet origin built into the page, to check first")
    parser.add_argument("--timeout", type=non_negative_float, default=60.0, help="seconds to wait for the mark")
    args = parser.parse_args()

    for path in (args.app, args.baseline):
        if not (os.path.isfile(path) and os.access(path, os.X_OK)):
            parser.error(f"{path} is not an executable program; build the bench preset first")
    if not os.path.isfile(os.path.join(args.ui_dist, "index.html")):
        parser.error(f"{args.ui_dist} holds no index.html; build the bench preset first")
    if not os.environ.get("TARVO_IN_TEST_SESSION"):
        parser.error("run this inside scripts/with-test-session (bench/run does)")

    if args.fonts_origin:
        usable, description = probe_fonts_origin(args.fonts_origin)
        print(f"fonts origin {description}", flush=True)
        if not usable:
            print("error: the page cannot finish loading", file=sys.stderr)
            return 1

    programs = {
        "app": [os.path.abspath(args.app)],
        "baseline": [os.path.abspath(args.baseline), os.path.abspath(args.ui_dist)],
    }
    names = ("app", "baseline")
    results = {n: [] for n in names}
    total = args.warmup + args.rounds
    print(f"whole-app: {args.rounds} rounds after {args.warmup} warm-up, "
          f"settle {args.settle:g} s, alternating app and baseline; load average {load_average()}", flush=True)
    for i in range(total):
        # Swap the order every round so that neither program always runs right after the other.
        order = names if i % 2 == 0 else names[::-1]
        warm = i < args.warmup
        for name in order:
            try:
                r = run_once(programs[name], args.settle, args.timeout)
            except RoundFailed as e:
                print(f"error: round {i + 1}, {name}: {e}", file=sys.stderr)
                return 1
            if not warm:
                results[name].append(r)
            label = "warm-up" if warm else f"round {i - args.warmup + 1}"
            tree = fmt(r["unique"] / 1024.0) if r["unique"] is not None else "n/a"
            print(f"  {label:>9} {name:8} startup_ms {fmt(r['startup_ms'])} tree_mib {tree} rss_mib {fmt(r['pss'] / 1024.0)} "
                  f"uss_mib {fmt(r['uss'] / 1024.0)} vmrss_mib {fmt(r['rss'] / 1024.0)} "
                  f"processes {r['processes']} other_webkit {r['other_webkit']}", flush=True)
    # Other work on the machine shows up as noise in start-up times; the load says how much there was.
    print(f"load average after the rounds {load_average()}")
    for line in report(results, names):
        print(line)
    return 0


if __name__ == "__main__":
    sys.exit(main())
