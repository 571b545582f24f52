#!/usr/bin/env python3
"""Power cuts: the real program killed with SIGKILL at random moments while it saves.

    tools/reliability/powercut.py [--build DIR] [--kills N] [--seed S] [--lanes L]
                                  [--work DIR] [--keep] [--verbose]

Each lane is one root folder prepared by paxion-sim with its own amplifier, front-panel
and transceiver emulators, started once and kept across the kills. In a lane the
controller (`paxion --root DIR`, with the version journal preloaded) is started, driven
through saves and killed with SIGKILL at a random moment, again and again:

  - tune memory: keyed at low drive, TUNE then TUNE C; the tune is stored when it ends
  - band table: the ANT and IN/ATT keys of the main screen (the row is saved), the
    band-table editor's SAVE, and the bank copy of the memory page (four files)
  - setup.txt: the VIEW key, the bank key, F11 on the service keyboard, a menu item
    changed and entered
  - the network file: a LAN address changed and entered in the setup menu
  - start-up: a tenth of the kills fall in the start-up instead

After each kill every file under DIR/opt/set and DIR/etc/network/interfaces is checked:
  - it parses (a strict line format per kind of file),
  - its content equals the content it had when this run started, or one of the
    versions the program installed during this run: the preloaded journal copies each
    file the program renames over a watched file at the moment of the rename, so the
    set of valid versions is exactly what the program wrote, with nothing guessed,
  - no file that existed has gone, unless the program removed it (a bank reset: the
    journal records removals too),
  - temporary files of interrupted saves do not pile up: at most one per file (the one
    the last kill interrupted, which the next save of that file clears).
Deviations are copied into WORK/failures/ and counted. Prints the seed, the count of
kills, the number of kills that fell while a file was being replaced, the findings, and
the time taken; exit status 1 on any finding.
"""
import argparse
import os
import random
import re
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

READY = b"Continuous keyboard loop started"
STARTUP_S = 14.0  # about the program's start-up: two seconds, then the 10 s countdown


def control(path, line, timeout=3.0):
    try:
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
            s.settimeout(timeout)
            s.connect(path)
            s.sendall((line + "\n").encode())
            data = b""
            while not data.endswith(b"\n"):
                chunk = s.recv(4096)
                if not chunk:
                    break
                data += chunk
            return data.decode(errors="replace").strip()
    except OSError:
        return ""


# ---- what a valid file looks like ---------------------------------------------------

RE_SETUP = re.compile(r"^[A-Za-z][A-Za-z0-9_]*: ?[ -~]*$")
RE_TUNE = re.compile(r"^\d{1,5} \d{1,9} [01] [0-3] \d{1,3} \d{1,3}$")
RE_BAND = re.compile(r"^[!-~]{1,7} \d{1,9} \d{1,9} \d \d \d \d -?\d+(\.\d+)?$")
RE_TEMP = re.compile(r"\.(tmp\.)?[A-Za-z0-9]{6}$")  # "<file>.tmp.XXXXXX" (earlier "<file>.XXXXXX")
IFACE_WORDS = ("auto", "iface", "allow-", "source", "mapping", "nameserver", "address", "netmask",
               "gateway", "dns-", "network", "broadcast", "pre-", "post-", "up", "down")


def kind_of(rel):
    name = os.path.basename(rel)
    if rel.endswith("etc/network/interfaces"):
        return "network"
    if name == "setup.txt":
        return "setup"
    if re.match(r"^atu_ant[123](_b\d{1,2})?\.txt$", name):
        return "tune"
    if re.match(r"^antenna(_b\d{1,2})?\.txt$", name):
        return "band"
    return "other"


def parse_error(rel, data):
    """None when the file is well formed for its kind, else what is wrong."""
    try:
        text = data.decode("ascii")
    except UnicodeDecodeError:
        return "not ASCII text"
    if data and not text.endswith("\n"):
        return "last line not ended"
    kind = kind_of(rel)
    lines = text.split("\n")[:-1]
    if kind == "setup":
        keys = 0
        for n, l in enumerate(lines, 1):
            if l.startswith(";") or not l.strip():
                continue
            if not RE_SETUP.match(l):
                return f"line {n}: {l[:60]!r}"
            keys += 1
        return None if keys >= 20 else f"only {keys} settings"
    if kind == "tune":
        for n, l in enumerate(lines, 1):
            if not l.startswith(";") and not RE_TUNE.match(l):
                return f"line {n}: {l[:60]!r}"
        return None
    if kind == "band":
        rows = 0
        for n, l in enumerate(lines, 1):
            if l.startswith(";") or l.startswith("!") or not l.strip():
                continue
            if not RE_BAND.match(l):
                return f"line {n}: {l[:60]!r}"
            rows += 1
        return None if rows > 0 else "no band rows"
    if kind == "network":
        if "iface" not in text:
            return "no iface stanza"
        for n, l in enumerate(lines, 1):
            s = l.strip()
            if not s or s.startswith("#"):
                continue
            if not s.startswith(IFACE_WORDS) or any(ord(c) < 32 for c in l):
                return f"line {n}: {l[:60]!r}"
        return None
    if any((ord(c) < 32 and c not in "\t\r\n") for c in text):
        return "control characters"
    return None


def watched_files(root):
    """rel path -> bytes for every file under opt/set and the network file."""
    out = {}
    base = os.path.join(root, "opt", "set")
    for dirpath, _, files in os.walk(base):
        for f in files:
            p = os.path.join(dirpath, f)
            with open(p, "rb") as fh:
                out[os.path.relpath(p, root)] = fh.read()
    net = os.path.join(root, "etc", "network", "interfaces")
    if os.path.exists(net):
        with open(net, "rb") as fh:
            out["etc/network/interfaces"] = fh.read()
    return out


def read_journal(jdir):
    """(rel path -> set of versions the program installed, rel paths it removed); the
    journal's entries are consumed."""
    versions, removed = {}, set()
    for name in os.listdir(jdir):
        p = os.path.join(jdir, name)
        if name.endswith(".part"):
            os.unlink(p)  # a copy cut short by the kill: never renamed, never installed
            continue
        target = name.rsplit("@", 1)[0].replace("%", "/").lstrip("/")
        if name.endswith(".deleted"):
            removed.add(target)
        else:
            with open(p, "rb") as fh:
                versions.setdefault(target, set()).add(fh.read())
        os.unlink(p)
    return versions, removed


# ---- one lane: a root, its emulators, the controller restarted again and again ---------

class Lane:
    def __init__(self, idx, a, bins, work, rng_seed, log):
        self.idx, self.a, self.bins, self.log = idx, a, bins, log
        self.root = os.path.join(work, f"lane{idx}")
        self.jdir = os.path.join(work, f"journal{idx}")
        self.fail_dir = os.path.join(work, "failures")
        self.rng = random.Random(rng_seed)
        self.emus = []
        self.ready_s = []
        # The program's command line; --countdown-ms shortens its start-up pauses.
        self.program = [bins["paxion"], "--root", self.root]
        self.startup_s = STARTUP_S
        if a.countdown_ms is not None:
            self.program += ["--countdown-ms", str(a.countdown_ms)]
            self.startup_s = 3.0 + 3 * a.countdown_ms / 1000
        self.results = []  # (kill number, phase, scenario, findings, files being replaced)

    def sock(self, name):
        return os.path.join(self.root, "sim", name)

    def start(self, port):
        os.makedirs(self.jdir, exist_ok=True)
        r = subprocess.run([self.bins["sim"], "prepare", self.root], capture_output=True, text=True)
        if r.returncode != 0:
            raise RuntimeError(f"prepare {self.root}: {r.stderr}")
        # As ./run gives a fresh root: the sample band table and the tune key; a remote
        # port of the lane's own. The first start writes every other setting.
        shutil.copy(os.path.join(self.bins["repo"], "sim", "sample", "antenna.txt"),
                    os.path.join(self.root, "opt", "set"))
        with open(os.path.join(self.root, "opt", "set", "setup.txt"), "w") as f:
            f.write(f"EnablePwrPeak: 1\nAutoTuneMode: 1\nTcpPort: {port}\n")
        logf = open(os.path.join(self.root, "emulators.log"), "w")
        for exe, ready in ((self.bins["amp"], "dev/ttyAMA0"), (self.bins["panel"], "sim/gpio.sock"),
                           (self.bins["xcvr"], "dev/TARQSER")):
            p = subprocess.Popen([exe, "--root", self.root], cwd=self.root, stdout=logf, stderr=logf)
            self.emus.append(p)
            for _ in range(300):
                if os.path.exists(os.path.join(self.root, ready)):
                    break
                time.sleep(0.01)
            else:
                raise RuntimeError(f"{exe} did not come up in {self.root}")
        self.warm_up()

    def warm_up(self):
        """One start outside the count: the program fills setup.txt with every setting
        (F11 saves it) and shows that a restart finds the emulators ready."""
        errp = os.path.join(self.root, "warmup.err")
        with open(errp, "wb") as errf:
            proc = subprocess.Popen(self.program, cwd=self.root,
                                    stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errf)
        setup = os.path.join(self.root, "opt", "set", "setup.txt")
        try:
            t0 = time.time()
            while time.time() - t0 < 60:
                with open(errp, "rb") as f:
                    if READY in f.read():
                        break
                time.sleep(0.1)
            else:
                raise RuntimeError(f"warm-up: the program did not get ready in {self.root}")
            for _ in range(100):
                self.key("F11")
                time.sleep(0.1)
                with open(setup) as f:
                    if len(f.read().splitlines()) > 20:
                        break
            else:
                raise RuntimeError("warm-up: setup.txt was not written")
        finally:
            proc.kill()
            proc.wait()

    def stop(self):
        for p in self.emus:
            p.terminate()
        for p in self.emus:
            try:
                p.wait(timeout=5)
            except subprocess.TimeoutExpired:
                p.kill()
                p.wait()

    # Save-heavy scenarios; each runs until the kill ends the program.
    def press(self, n, ms=60, gap=0.09):
        control(self.sock("panel.sock"), f"hold {n} {ms}")
        time.sleep((ms / 1000) + gap)

    def key(self, name):
        control(self.sock("panel.sock"), f"key {name}")
        time.sleep(0.05)

    def sc_main_keys(self, alive):
        while alive():
            self.press(self.rng.choice([1, 2, 3, 6, 6, 3]))
            if self.rng.random() < 0.2:
                self.key("F11")

    def sc_tune(self, alive):
        amp = self.sock("amp.sock")
        control(amp, f"freq {self.rng.choice([3600000, 7050000, 14074000, 21074000, 28074000])}")
        control(amp, "drive 0.2")
        control(amp, "tx on")
        while alive():
            self.press(4)   # TUNE
            self.press(self.rng.choice([3, 3, 2]))  # TUNE C or TUNE F: stored when it ends (3-5 s)
            time.sleep(self.rng.uniform(3.5, 6))
            self.press(1)   # back once the tune let go
        control(amp, "tx off")

    def sc_menu(self, alive, lan):
        self.press(5)  # SET
        # The LAN items sit past the first 18 items of the list; other items are kept in
        # setup.txt.
        steps = 18 + self.rng.randrange(4) if lan else self.rng.randrange(1, 10)
        for _ in range(steps):
            if not alive():
                return
            self.press(4, gap=0.05)
        self.press(6)  # edit
        while alive():
            self.press(self.rng.choice([5, 4, 5]))  # + / - the value
            self.press(6)  # ENTER: saved
            self.press(6)  # edit again

    def sc_band_edit(self, alive):
        self.press(1, ms=900)  # the memory page (long press)
        self.press(6)  # band editor
        while alive():
            self.press(self.rng.choice([2, 3]))  # column
            self.press(self.rng.choice([4, 5]))  # value
            self.press(6)  # SAVE

    def sc_copy_bank(self, alive):
        self.press(1, ms=900)
        self.press(5)  # memory utilities
        self.press(2)  # copy
        while alive():
            self.press(self.rng.choice([2, 3]))
            self.press(6)  # copy now: tune memories and the band table of the target bank
            self.press(5)
            self.press(2)

    def run_one(self, number):
        before = watched_files(self.root)
        self.saves = {}
        for name in os.listdir(self.jdir):
            os.unlink(os.path.join(self.jdir, name))
        err_path = os.path.join(self.root, "controller.err")
        env = dict(os.environ, LD_PRELOAD=self.bins["journal"], PAXION_JOURNAL_WATCH=self.root + "/",
                   PAXION_JOURNAL_DIR=self.jdir)
        errf = open(err_path, "wb")
        proc = subprocess.Popen(self.program, cwd=self.root, env=env,
                                stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=errf)
        errf.close()
        killed = threading.Event()

        def alive():
            return not killed.is_set()

        startup = self.rng.random() < 0.1
        scenario = "startup"
        if startup:
            delay = self.rng.uniform(0, self.startup_s)
        else:
            t0 = time.time()
            ready = False
            while time.time() - t0 < 60 and proc.poll() is None:
                with open(err_path, "rb") as f:
                    if READY in f.read():
                        ready = True
                        break
                time.sleep(0.1)
            self.ready_s.append(time.time() - t0)
            if not ready:
                proc.kill()
                proc.wait()
                return self.record(number, "start", "none", [f"not ready (exit {proc.returncode})"], [], before)
            scenario = self.rng.choice(["main_keys", "main_keys", "tune", "tune", "setup_menu", "lan",
                                        "band_edit", "copy_bank"])
            # The kill falls anywhere in the time the scenario takes to reach its first saves
            # and a few more: a tune stores its result 4-5 s after the keys, the LAN item is
            # 2-3 s of key presses away.
            delay = self.rng.uniform(*{"tune": (0.5, 14.0), "lan": (2.0, 8.0)}.get(scenario, (0.2, 4.0)))
        timer = threading.Timer(delay, lambda: (proc.send_signal(signal.SIGKILL), killed.set()))
        timer.start()
        try:
            if scenario == "main_keys":
                self.sc_main_keys(alive)
            elif scenario == "tune":
                self.sc_tune(alive)
            elif scenario in ("setup_menu", "lan"):
                self.sc_menu(alive, scenario == "lan")
            elif scenario == "band_edit":
                self.sc_band_edit(alive)
            elif scenario == "copy_bank":
                self.sc_copy_bank(alive)
        finally:
            killed.wait()
            timer.join()
            proc.wait()
        control(self.sock("amp.sock"), "tx off")
        for b in range(1, 7):
            control(self.sock("panel.sock"), f"release {b}")
        if proc.returncode != -signal.SIGKILL:
            return self.record(number, "ended", scenario, [f"ended by itself ({proc.returncode}) before the kill"],
                               [], before)
        return self.check(number, "startup" if startup else "running", scenario, before)

    def check(self, number, phase, scenario, before):
        after = watched_files(self.root)
        written, removed = read_journal(self.jdir)
        for rel, v in written.items():
            if self.a.verbose:
                self.log(f"    {rel}: {len(v)} versions")
            self.saves[kind_of(rel)] = self.saves.get(kind_of(rel), 0) + len(v)
        for rel in removed:
            if not RE_TEMP.search(rel):
                self.saves["removed"] = self.saves.get("removed", 0) + 1
        findings = []
        in_flight = []
        temps = {}
        for rel, data in after.items():
            m = RE_TEMP.search(rel)
            base = rel[:m.start()] if m else None
            if base is not None and (base in before or base in written or base in after):
                # The temporary of a save this kill interrupted. One may stay until the
                # next save of the file clears it; more would pile up cut after cut.
                temps.setdefault(base, []).append(rel)
                if rel not in before:
                    in_flight.append(base)
                continue
            valid = set(written.get(rel, set()))
            if rel in before:
                valid.add(before[rel])
            if data not in valid:
                findings.append(f"corrupt {rel}: {len(data)} bytes, none of the {len(valid)} valid versions")
            err = parse_error(rel, data)
            if err:
                findings.append(f"unparsable {rel}: {err}")
        for base, names in temps.items():
            if len(names) > 1:
                findings.append(f"leftover temporaries of {base}: {len(names)}")
        for rel in before:
            if rel not in after and not RE_TEMP.search(rel) and rel not in removed:
                findings.append(f"lost {rel}")
        if findings:
            d = os.path.join(self.fail_dir, f"kill{number:04d}")
            os.makedirs(d, exist_ok=True)
            for rel in after:
                dst = os.path.join(d, "after", rel)
                os.makedirs(os.path.dirname(dst), exist_ok=True)
                shutil.copyfile(os.path.join(self.root, rel), dst)
            shutil.copyfile(os.path.join(self.root, "controller.err"), os.path.join(d, "controller.err"))
        return self.record(number, phase, scenario, findings, in_flight, before)

    def record(self, number, phase, scenario, findings, in_flight, before):
        self.results.append((number, phase, scenario, findings, in_flight, self.saves))
        if findings or self.a.verbose:
            self.log(f"kill {number} lane {self.idx} {phase}/{scenario}: " +
                     ("; ".join(findings) if findings else "ok"))
        return findings


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(repo, "build", "release"))
    ap.add_argument("--kills", type=int, default=1000)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--lanes", type=int, default=10, help="roots run side by side (default 10)")
    ap.add_argument("--work", default=None, help="work folder (default: a new one under /tmp)")
    ap.add_argument("--keep", action="store_true", help="keep the work folder")
    ap.add_argument("--verbose", action="store_true")
    ap.add_argument("--countdown-ms", type=int, default=None,
                    help="the program's start-up countdown in ms (default: its own 11 s)")
    a = ap.parse_args()

    b = os.path.abspath(a.build)
    bins = {
        "paxion": os.path.join(b, "paxion"),
        "sim": os.path.join(b, "sim", "front", "paxion-sim"),
        "amp": os.path.join(b, "sim", "amp", "paxion-amp-emu"),
        "panel": os.path.join(b, "sim", "panel", "paxion-panel-emu"),
        "xcvr": os.path.join(b, "sim", "xcvr", "paxion-xcvr-emu"),
        "journal": os.path.join(b, "tools", "reliability", "version_journal.so"),
    }
    bins["repo"] = repo
    for k, p in list(bins.items())[:-1]:
        if not os.path.exists(p):
            sys.exit(f"powercut: no {p} ({k}): build first")
    seed = a.seed if a.seed is not None else int.from_bytes(os.urandom(4), "little")
    work = os.path.abspath(a.work) if a.work else tempfile.mkdtemp(prefix="paxion-powercut-")
    os.makedirs(work, exist_ok=True)
    lock = threading.Lock()

    def log(msg):
        with lock:
            print(msg, flush=True)

    lanes_n = max(1, min(a.lanes, a.kills))
    log(f"powercut: seed {seed}, {a.kills} kills, {lanes_n} lanes, work {work}")
    master = random.Random(seed)
    lanes = [Lane(i, a, bins, work, master.getrandbits(32), log) for i in range(lanes_n)]
    t_start = time.time()
    counter = iter(range(1, a.kills + 1))
    errors = []

    def start_lane(lane, port):
        try:
            lane.start(port)
        except Exception as e:
            errors.append(f"lane {lane.idx} start: {e!r}")

    def worker(lane):
        try:
            while True:
                with lock:
                    n = next(counter, None)
                if n is None:
                    return
                lane.run_one(n)
        except Exception as e:  # the harness itself failed: reported, counted as a failure
            errors.append(f"lane {lane.idx}: {e!r}")
            log(f"lane {lane.idx} failed: {e!r}")

    try:
        ports = []
        for _ in lanes:
            with socket.socket() as s:
                s.bind(("127.0.0.1", 0))
                ports.append(s.getsockname()[1])
        # The lanes start side by side (each one's warm-up is a whole start-up).
        starts = [threading.Thread(target=start_lane, args=(lane, port)) for lane, port in zip(lanes, ports)]
        for t in starts:
            t.start()
        for t in starts:
            t.join()
        if errors:
            raise RuntimeError(f"lanes did not start: {errors}")
        threads = [threading.Thread(target=worker, args=(lane,)) for lane in lanes]
        for t in threads:
            t.start()
        last = time.time()
        while any(t.is_alive() for t in threads):
            time.sleep(1)
            if time.time() - last >= 60:
                last = time.time()
                done = sum(len(l.results) for l in lanes)
                log(f"  {done} kills, {time.time() - t_start:.0f} s")
        for t in threads:
            t.join()
    finally:
        for lane in lanes:
            lane.stop()

    results = [r for l in lanes for r in l.results]
    elapsed = time.time() - t_start
    bad = [r for r in results if r[3]]
    phases = {}
    for r in results:
        key = f"{r[1]}/{r[2]}"
        phases[key] = phases.get(key, 0) + 1
    in_flight = sum(1 for r in results if r[4])
    saves = {}
    for r in results:
        for k, n in r[5].items():
            saves[k] = saves.get(k, 0) + n
    kinds = {}
    for r in bad:
        for f in r[3]:
            k = f.split(" ")[0]
            kinds[k] = kinds.get(k, 0) + 1
    log(f"powercut: seed {seed}: {len(results)} kills in {elapsed:.0f} s "
        f"({elapsed / max(1, len(results)) * lanes_n:.1f} s a kill per lane, {lanes_n} lanes)")
    ready = [t for l in lanes for t in l.ready_s]
    if ready:
        log(f"  start to ready: mean {sum(ready) / len(ready):.1f} s, max {max(ready):.1f} s")
    log(f"  by phase/scenario: {sorted(phases.items())}")
    log(f"  versions installed (distinct, per kind): {sorted(saves.items())}")
    log(f"  kills that caught a save between its temporary file and the rename: {in_flight}")
    log(f"  kills with findings: {len(bad)} {sorted(kinds.items())}")
    if errors:
        log(f"  harness errors: {errors}")
    if not a.keep and not bad and not errors:
        shutil.rmtree(work, ignore_errors=True)
    elif bad:
        log(f"  failures kept in {os.path.join(work, 'failures')}")
    return 0 if not bad and not errors and len(results) == a.kills else 1


if __name__ == "__main__":
    sys.exit(main())
