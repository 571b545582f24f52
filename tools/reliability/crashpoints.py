#!/usr/bin/env python3
"""Crash points: every save of the program cut at every file step, with what the disk
had not yet received thrown away.

    tools/reliability/crashpoints.py [--build DIR] [--scenario NAME ...] [--work DIR]
                                     [--keep] [--verbose]

One root prepared by paxion-sim, its emulators started once. For each save scenario the
program (with the version journal preloaded) is started on the same pristine root, made
ready, and asked for the save; the journal library numbers the file steps of the save
(open of a new file, each write, fsync of the file, rename, fsync of the folder, unlink)
and logs them. The first run counts the steps; then one run per step N kills the
program (SIGKILL from the library itself) just before step N is carried out, and the
count run's own end is the point after the last step.

At each point the root is rebuilt as a power cut would leave it, from the steps that
reached the kernel, in four variants:
  data:    written but not made durable by an fsync of the file is dropped, or kept
           only in part (the first half of the pending writes, the last one cut in two)
  names:   renames, new files and unlinks not made durable by an fsync of their folder
           are undone, or kept
Then every file under opt/set, the network file and the update marker must parse, equal
its content before the save or a version the program made durable during it, and not be
lost (unless the program removed it); and the program started on that root (each
distinct state once) must come up ready and keep those files as they are.

Prints a table: scenario, crash points, variants checked, distinct states started,
findings; exit status 1 on any finding or harness error. Failures are kept in
WORK/failures/.
"""
import argparse
import hashlib
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import powercut  # noqa: E402  (the lane, the keys, the file checks)

READY = powercut.READY
TEMP_TAG = powercut.RE_TEMP


# ---- the step log and the disk model --------------------------------------------------

def read_steps(path):
    """The steps the library logged: (op, ino, arg, path, data)."""
    out = []
    try:
        with open(path, "rb") as f:
            raw = f.read()
    except FileNotFoundError:
        return out
    i = 0
    while i < len(raw):
        nl = raw.find(b"\n", i)
        if nl < 0:
            break
        op, ino, arg, rest = raw[i:nl].decode(errors="replace").split(" ", 3)
        i = nl + 1
        data = None
        if op == "W":
            n = int(rest)
            data = raw[i:i + n]
            i += n
            rest = "-"
        out.append((op, int(ino), int(arg), rest, data))
    return out


def step_key(step, root):
    """A step without what differs from run to run (temporary names, inode numbers)."""
    op, _, arg, path, data = step
    path = re.sub(r"\.tmp\.[A-Za-z0-9]{6}", ".tmp", path.replace(root, ""))
    return (op, arg if op != "W" else len(data), path)


def patch(content, off, data):
    if len(content) < off:
        content = content + b"\0" * (off - len(content))
    return content[:off] + data + content[off + len(data):]


def apply_ops(content, ops):
    for op in ops:
        content = b"" if op[0] == "T" else patch(content, op[1], op[2])
    return content


class Disk:
    """What the program asked of the file system, and what of it is durable."""

    def __init__(self, before, root):
        self.root = root
        self.names = {p: ino for p, (ino, _) in before.items()}
        self.durable_names = dict(self.names)
        self.cur = {ino: data for ino, data in before.values()}
        self.dur = dict(self.cur)
        self.pending = {ino: [] for ino in self.cur}
        self.versions = {p: {data} for p, (_, data) in before.items()}
        self.removed = set()
        # The file system hands a removed file's inode number to the next new file, while
        # the removal may still be undone by the cut: each new file is a node of its own.
        self.ids = {ino: ino for ino in self.cur}
        self.fresh = 0

    def node(self, ino):
        if ino not in self.cur:
            self.cur[ino], self.dur[ino], self.pending[ino] = b"", b"", []
        return ino

    def apply(self, step):
        op, real, arg, path, data = step
        rel = os.path.relpath(path, self.root) if path.startswith("/") else path
        if op == "C":
            self.fresh += 1
            ino = self.ids[real] = ("new", self.fresh)
            self.cur[ino], self.dur[ino], self.pending[ino] = b"", b"", []
            self.names[rel] = ino
            return
        ino = self.ids.get(real, real)
        if op == "O":
            self.node(ino)
            self.names.setdefault(rel, ino)
            if arg:
                self.pending[ino].append(("T",))
                self.cur[ino] = b""
        elif op == "W":
            self.node(ino)
            self.pending[ino].append(("W", arg, data))
            self.cur[ino] = patch(self.cur[ino], arg, data)
        elif op == "S":
            self.node(ino)
            self.dur[ino], self.pending[ino] = self.cur[ino], []
            for p, i in self.names.items():
                if i == ino:
                    self.versions.setdefault(p, set()).add(self.dur[ino])
        elif op == "D":
            folder = os.path.relpath(path, self.root)
            for p in set(self.names) | set(self.durable_names):
                if os.path.dirname(p) == folder:
                    if p in self.names:
                        self.durable_names[p] = self.names[p]
                    else:
                        self.durable_names.pop(p, None)
        elif op == "R":
            a, b = (os.path.relpath(x, self.root) for x in path.split("\t"))
            i = self.names.pop(a, None)
            if i is not None:
                self.names[b] = i
                if not self.pending.get(i):
                    self.versions.setdefault(b, set()).add(self.dur[i])
        elif op == "U":
            if self.names.pop(rel, None) is not None:
                self.removed.add(rel)

    def state(self, data_variant, names_variant):
        names = self.names if names_variant == "kept" else self.durable_names
        out = {}
        for p, ino in names.items():
            content = self.dur[ino]
            ops = self.pending[ino]
            if data_variant == "part" and ops:
                half = len(ops) // 2
                content = apply_ops(content, ops[:half])
                last = ops[half]
                content = apply_ops(content, [last if last[0] == "T" else
                                              ("W", last[1], last[2][:len(last[2]) // 2])])
            out[p] = content
        return out


PORT = re.compile(rb"TcpPort: ?\d+")
VARIANTS = [("dropped", "undone"), ("dropped", "kept"), ("part", "undone"), ("part", "kept")]


def watched(rel):
    return rel.startswith("opt/set/") or rel == "etc/network/interfaces" or rel == "opt/good"


def snapshot(root):
    """rel path -> (inode, bytes) of every watched file."""
    out = {}
    for base in ("opt/set", "etc/network", "opt"):
        top = os.path.join(root, base)
        for dirpath, _, files in os.walk(top):
            for f in files:
                p = os.path.join(dirpath, f)
                rel = os.path.relpath(p, root)
                if watched(rel) and rel not in out:
                    with open(p, "rb") as fh:
                        out[rel] = (os.fstat(fh.fileno()).st_ino, fh.read())
            if base == "opt":
                break  # only opt/good at that level
    return out


def install(root, files):
    """Makes the watched files of the root exactly `files` (rel path -> bytes)."""
    for rel in snapshot(root):
        if rel not in files:
            os.unlink(os.path.join(root, rel))
    for rel, data in files.items():
        p = os.path.join(root, rel)
        os.makedirs(os.path.dirname(p), exist_ok=True)
        with open(p, "wb") as f:
            f.write(data)


# Logs the program appends to (a line every few seconds, each one synced): a cut may
# leave the last line torn; the lines before it are whole and nothing reads them back.
APPEND_LOGS = {"opt/set/LOGtemp.txt"}


def torn_append(rel, data, disk):
    """Whether data is a durable version of an appended log and then part of what was
    appended after it."""
    ino = disk.names.get(rel)
    latest = disk.cur.get(ino, b"") if ino is not None else b""
    return latest.startswith(data) and any(data.startswith(v) for v in disk.versions.get(rel) or {b""})


def check_state(state, before, disk):
    findings = []
    temps = {}
    for rel, data in state.items():
        if not watched(rel):
            continue
        m = TEMP_TAG.search(rel)
        if m:
            temps.setdefault(rel[:m.start()], []).append(rel)
            continue
        valid = disk.versions.get(rel, set())
        if rel in APPEND_LOGS and torn_append(rel, data, disk):
            data = data[:data.rfind(b"\n") + 1]  # its whole lines
        elif data not in valid:
            findings.append(f"{rel}: {len(data)} bytes, none of its {len(valid)} durable versions")
        err = powercut.parse_error(rel, data) if rel != "opt/good" else None
        if err:
            findings.append(f"{rel} does not parse: {err}")
    for base, names in temps.items():
        if len(names) > 1:
            findings.append(f"{len(names)} temporaries of {base}")
    for rel in before:
        if watched(rel) and rel not in state and not TEMP_TAG.search(rel) and rel not in disk.removed:
            findings.append(f"lost {rel}")
    return findings


# ---- the scenarios ----------------------------------------------------------------------

class Scenario:
    """How to ask for one save: `prepare` edits the pristine files, `drive` presses keys,
    the steps are counted until none came for `quiet` seconds (or `cap` steps)."""

    def __init__(self, name, drive, prepare=None, quiet=2.0, cap=None, timeout=30.0):
        self.name, self.drive, self.prepare = name, drive, prepare
        self.quiet, self.cap, self.timeout = quiet, cap, timeout


def drive_setup(h, alive):
    h.lane.key("F11")


def drive_band(h, alive):
    h.lane.press(2)  # ANT: the row of the band table is saved


def drive_tune(h, alive):
    amp = h.lane.sock("amp.sock")
    powercut.control(amp, "freq 14074000")
    powercut.control(amp, "drive 0.2")
    powercut.control(amp, "tx on")
    h.lane.press(4)  # TUNE
    h.lane.press(3)  # TUNE C: stored when the tune ends


def drive_bank_copy(h, alive):
    # memory page, utilities, copy, the next bank as the target, copy now
    for n, ms in ((1, 900), (5, 60), (2, 60), (3, 60), (6, 60)):
        if not alive():
            return
        h.lane.press(n, ms=ms)


def menu_item(h, alive, index, value_key):
    h.lane.press(5)  # SET
    for _ in range(index):
        if not alive():
            return
        h.lane.press(4, gap=0.05)
    for n in (6, value_key, 6):  # edit, change, ENTER
        if not alive():
            return
        h.lane.press(n)


def drive_network(h, alive):
    menu_item(h, alive, 18, 5)  # LAN IP: the last figure up


def drive_factory(h, alive):
    menu_item(h, alive, 26, 5)  # Factory Default: armed, then ENTER


def drive_templog(h, alive):
    powercut.control(h.lane.sock("amp.sock"), "drive 0.2")
    powercut.control(h.lane.sock("amp.sock"), "tx on")


def prep_templog(files):
    files["opt/set/setup.txt"] = files["opt/set/setup.txt"].replace(b"EnableLOGTemp: 0", b"EnableLOGTemp: 1")
    if b"EnableLOGTemp: 1" not in files["opt/set/setup.txt"]:
        files["opt/set/setup.txt"] += b"EnableLOGTemp: 1\n"


def prep_factory(files):
    # Something to delete: tune memories in banks 0 and 1, and bank 1's band table.
    for name in ("atu_ant1.txt", "atu_ant2.txt", "atu_ant1_b1.txt"):
        files["opt/set/" + name] = b"14074 14074000 0 1 40 60\n"
    files["opt/set/antenna_b1.txt"] = files["opt/set/antenna.txt"]


def prep_marker(files):
    files["opt/good"] = b"1\n"


def drive_nothing(h, alive):
    pass


SCENARIOS = [
    Scenario("setup", drive_setup),
    Scenario("band", drive_band),
    Scenario("tune", drive_tune, quiet=4.0, timeout=40.0),
    Scenario("bank_copy", drive_bank_copy),
    Scenario("network", drive_network, quiet=3.0),
    # The log restarted when the transmission begins, then a line appended every 5 s.
    Scenario("templog", drive_templog, prepare=prep_templog, quiet=7.0, cap=11, timeout=40.0),
    Scenario("factory", drive_factory, prepare=prep_factory, quiet=3.0),
    Scenario("marker", drive_nothing, prepare=prep_marker, quiet=2.0, timeout=60.0),
]


# ---- the runs ---------------------------------------------------------------------------

class Harness:
    def __init__(self, idx, a, bins, work, log, started):
        self.a, self.bins, self.work, self.log = a, bins, work, log
        self.lane = powercut.Lane(idx, a, bins, work, 1, log)
        self.root = self.lane.root
        self.steps_path = os.path.join(work, f"steps{idx}")
        self.arm = os.path.join(work, f"armed{idx}")
        self.jdir = os.path.join(work, f"journal-run{idx}")
        self.fail_dir = os.path.join(work, "failures")
        self.started = started  # state hash -> findings of the start on it, shared by the lanes

    def start_lane(self):
        with powercut.socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]
        self.lane.start(port)
        self.pristine = {rel: data for rel, (_, data) in snapshot(self.root).items() if not TEMP_TAG.search(rel)}

    def launch(self, env_extra, err_path):
        env = dict(os.environ, **env_extra)
        errf = open(err_path, "wb")
        proc = subprocess.Popen(self.lane.program, cwd=self.root, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errf)
        errf.close()
        t0 = time.time()
        while time.time() - t0 < 60 and proc.poll() is None:
            with open(err_path, "rb") as f:
                if READY in f.read():
                    return proc
            time.sleep(0.05)
        proc.kill()
        proc.wait()
        return None

    def settle(self):
        amp = self.lane.sock("amp.sock")
        powercut.control(amp, "tx off")
        for b in range(1, 7):
            powercut.control(self.lane.sock("panel.sock"), f"release {b}")

    def run(self, sc, crash_at):
        """One run of the scenario; returns (steps, before, killed by the library)."""
        files = dict(self.pristine)
        if sc.name != "marker":
            # The update marker goes 30 s after the start: in the marker's scenario only.
            files.pop("opt/good", None)
        if sc.prepare:
            sc.prepare(files)
        install(self.root, files)
        for p in (self.steps_path, self.arm):
            if os.path.exists(p):
                os.unlink(p)
        jdir = self.jdir
        shutil.rmtree(jdir, ignore_errors=True)
        os.makedirs(jdir)
        env = {"LD_PRELOAD": self.bins["journal"], "PAXION_JOURNAL_WATCH": self.root + "/",
               "PAXION_JOURNAL_DIR": jdir, "PAXION_CRASH_LOG": self.steps_path, "PAXION_CRASH_ARM": self.arm,
               "PAXION_CRASH_AT": str(crash_at), "PAXION_CRASH_IGNORE": self.root + "/sim/"}
        proc = self.launch(env, os.path.join(self.root, "controller.err"))
        if proc is None:
            raise RuntimeError(f"{sc.name}: the program did not get ready")
        before = snapshot(self.root)
        open(self.arm, "w").close()
        done = threading.Event()
        driver = threading.Thread(target=sc.drive, args=(self, lambda: not done.is_set()))
        driver.start()
        t0 = time.time()
        last_size, last_change = -1, time.time()
        try:
            while time.time() - t0 < sc.timeout and proc.poll() is None:
                time.sleep(0.05)
                if crash_at:
                    continue
                size = os.path.getsize(self.steps_path) if os.path.exists(self.steps_path) else 0
                if size != last_size:
                    last_size, last_change = size, time.time()
                if size and not driver.is_alive() and time.time() - last_change >= sc.quiet:
                    break
                if sc.cap and len(read_steps(self.steps_path)) >= sc.cap:
                    break
        finally:
            done.set()
            killed = proc.poll() == -signal.SIGKILL
            if proc.poll() is None:
                proc.kill()
            proc.wait()
            driver.join()
            self.settle()
        steps = read_steps(self.steps_path)
        if sc.cap:
            steps = steps[:sc.cap]
        return steps, before, killed

    def state_key(self, state):
        # The lanes' roots differ in their remote port only.
        return hashlib.sha256(repr(sorted((k, PORT.sub(b"", v)) for k, v in state.items())).encode()).hexdigest()

    def next_start(self, state):
        """Starts the program on the rebuilt root; findings if it does not come up or
        does not keep the files."""
        key = self.state_key(state)
        install(self.root, state)
        proc = self.launch({}, os.path.join(self.root, "restart.err"))
        findings = []
        if proc is None:
            findings.append("the next start did not come up")
        else:
            proc.send_signal(signal.SIGKILL)
            proc.wait()
            after = {rel: data for rel, (_, data) in snapshot(self.root).items()}
            for rel, data in state.items():
                if TEMP_TAG.search(rel) or not watched(rel):
                    continue
                if rel not in after:
                    findings.append(f"the next start lost {rel}")
                elif after[rel] != data:
                    findings.append(f"the next start rewrote {rel}")
        self.started[key] = findings
        return findings, True

    def point(self, sc, n, count, steps, before, ref, row, lock):
        """Crash point n of the scenario (count + 1: the count run's own end)."""
        if n <= count:
            # The keys reach the program through the emulated panel in real time: on a busy
            # machine a press can come out differently (a long press, a lost one) and the
            # run takes another way to its save. Such a run is repeated, and counted.
            for attempt in range(4):
                steps, before, killed = self.run(sc, n)
                same = [step_key(x, self.root) for x in steps] == ref[:n - 1]
                if killed and same:
                    break
                with lock:
                    row["repeats"] += 1
            else:
                with lock:
                    row["errors"].append(f"point {n}: " + ("the program was not killed there" if not killed else
                                                         "the steps before it differ from the count run"))
                return
        disk = Disk(before, self.root)
        for step in steps[:n - 1]:
            disk.apply(step)
        for dv, nv in VARIANTS:
            state = {rel: data for rel, data in disk.state(dv, nv).items() if watched(rel)}
            found = check_state(state, before, disk)
            new = False
            if not found:
                with lock:
                    cached = self.started.get(self.state_key(state))
                if cached is None:
                    found, new = self.next_start(state)
                else:
                    found = cached
            with lock:
                row["variants"] += 1
                row["starts"] += int(new)
                if found:
                    what = f"{sc.name} point {n}/{count + 1} ({dv} data, names {nv}): " + "; ".join(found)
                    row["findings"].append(what)
                    self.log("  FINDING " + what)
            if found:
                d = os.path.join(self.fail_dir, f"{sc.name}-{n}-{dv}-{nv}")
                for rel, data in state.items():
                    p = os.path.join(d, rel)
                    os.makedirs(os.path.dirname(p), exist_ok=True)
                    with open(p, "wb") as f:
                        f.write(data)


def run_scenario(lanes, sc, log, verbose):
    t0 = time.time()
    steps, before, _ = lanes[0].run(sc, 0)
    count = len(steps)
    ref = [step_key(s, lanes[0].root) for s in steps]
    if verbose:
        for s in ref:
            log(f"    {sc.name} step {s}")
    row = {"name": sc.name, "points": count + 1, "variants": 0, "starts": 0, "repeats": 0, "findings": [],
           "errors": []}
    if count == 0:
        row["errors"].append("the scenario made no file step")
    lock = threading.Lock()
    todo = list(range(count + 1, 0, -1))  # the count run's end first, on its own lane's root

    def worker(lane):
        try:
            while True:
                with lock:
                    if not todo:
                        return
                    n = todo.pop(0)
                lane.point(sc, n, count, steps, before, ref, row, lock)
        except Exception as e:  # the harness failed: an error of the row
            with lock:
                row["errors"].append(f"lane {lane.lane.idx}: {e!r}")
    # The count run's end is checked on lane 0 before the others change anything.
    worker_first = lanes[0]
    with lock:
        todo.pop(0)
    worker_first.point(sc, count + 1, count, steps, before, ref, row, lock)
    threads = [threading.Thread(target=worker, args=(lane,)) for lane in lanes]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    row["seconds"] = time.time() - t0
    return row


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    names = [s.name for s in SCENARIOS]
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(repo, "build", "release"))
    ap.add_argument("--scenario", action="append", choices=names, help="only these (default: all)")
    ap.add_argument("--lanes", type=int, default=3, help="roots run side by side (default 3)")
    ap.add_argument("--work", default=None, help="work folder (default: a new one under /tmp)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--verbose", action="store_true")
    a = ap.parse_args()
    b = os.path.abspath(a.build)
    bins = {
        "paxion": os.path.join(b, "paxion"),
        "sim": os.path.join(b, "sim", "front", "paxion-sim"),
        "amp": os.path.join(b, "sim", "amp", "paxion-amp-emu"),
        "panel": os.path.join(b, "sim", "panel", "paxion-panel-emu"),
        "xcvr": os.path.join(b, "sim", "xcvr", "paxion-xcvr-emu"),
        "journal": os.path.join(b, "tools", "reliability", "version_journal.so"),
        "repo": repo,
    }
    for k, p in bins.items():
        if not os.path.exists(p):
            sys.exit(f"crashpoints: no {p} ({k}): build first")
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="paxion-crashpoints-")
    os.makedirs(work, exist_ok=True)

    def log(msg):
        print(msg, flush=True)

    # A program that knows --countdown-ms starts without its 11 s countdown.
    r = subprocess.run(["grep", "-c", "countdown-ms", bins["paxion"]], capture_output=True)
    a.countdown_ms = 0 if r.stdout.strip() not in (b"", b"0") else None
    started = {}
    lanes = [Harness(i, a, bins, work, log, started) for i in range(max(1, a.lanes))]
    chosen = [s for s in SCENARIOS if not a.scenario or s.name in a.scenario]
    log(f"crashpoints: {len(chosen)} scenarios, work {work}" +
        (", no start-up countdown" if a.countdown_ms == 0 else ", full start-up countdown"))
    t_start = time.time()
    rows = []
    try:
        errors = []

        def start(lane):
            try:
                lane.start_lane()
            except Exception as e:
                errors.append(repr(e))
        threads = [threading.Thread(target=start, args=(lane,)) for lane in lanes]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        if errors:
            raise RuntimeError(f"lanes did not start: {errors}")
        for sc in chosen:
            rows.append(run_scenario(lanes, sc, log, a.verbose))
            r = rows[-1]
            log(f"  {sc.name}: {r['points']} points, {len(r['findings'])} findings, {r['seconds']:.0f} s")
    finally:
        for lane in lanes:
            lane.lane.stop()
    elapsed = time.time() - t_start
    log(f"{'scenario':<11}{'points':>7}{'variants':>10}{'starts':>8}{'repeats':>9}{'findings':>10}{'seconds':>9}")
    for r in rows:
        log(f"{r['name']:<11}{r['points']:>7}{r['variants']:>10}{r['starts']:>8}{r['repeats']:>9}"
            f"{len(r['findings']):>10}{r['seconds']:>9.0f}")
    bad = sum(len(r["findings"]) for r in rows)
    errors = [f"{r['name']}: {e}" for r in rows for e in r["errors"]]
    log(f"crashpoints: {sum(r['points'] for r in rows)} points, {bad} findings, {elapsed:.0f} s")
    for e in errors:
        log(f"  harness error: {e}")
    if not a.keep and not bad and not errors:
        shutil.rmtree(work, ignore_errors=True)
    elif bad:
        log(f"  failures kept in {os.path.join(work, 'failures')}")
    return 0 if not bad and not errors else 1


if __name__ == "__main__":
    sys.exit(main())
