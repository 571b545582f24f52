#!/usr/bin/env python3
"""Soak: the simulator with the controller for a set time under scripted activity.

    tools/reliability/soak.py [--build DIR] [--minutes M] [--out DIR] [--interval S]
                              [--seed N] [--port P] [--keep]

Starts paxion-sim headless on a fresh root (every emulator it finds), and while it
runs drives the station: transmit on and off, frequency and band changes, tunes,
button presses through the main screen, the setup menu, the tuner, the memory table
and the status page, a remote client connecting, streaming and leaving, the
transceiver link going silent and coming back. Every S seconds (default 10) it
samples the controller from /proc: resident memory, open descriptors, threads,
processor time, and the timer thread's wake-ups (the tick rate). Writes
OUT/soak.csv, OUT/summary.txt and, when the plotter is built, OUT/soak.png.
Exit status 0 when the controller lived to the end, 1 when it died or stalled.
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

HZ = os.sysconf("SC_CLK_TCK")
PAGE_KB = os.sysconf("SC_PAGE_SIZE") // 1024


def control(path, line, timeout=2.0):
    """One line to an emulator's control socket; its one-line answer (or '' on failure)."""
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


def find_controller(sim_pid, root, deadline):
    """The controller's pid: the child of the simulator running `paxion --root ROOT`."""
    while time.time() < deadline:
        for pid in os.listdir("/proc"):
            if not pid.isdigit():
                continue
            try:
                with open(f"/proc/{pid}/stat") as f:
                    st = f.read()
                ppid = int(st[st.rindex(")") + 2:].split()[1])
                if ppid != sim_pid:
                    continue
                with open(f"/proc/{pid}/cmdline", "rb") as f:
                    args = f.read().split(b"\0")
            except (OSError, ValueError):
                continue
            if len(args) >= 3 and os.path.basename(args[0]) == b"paxion" and args[2] == root.encode():
                return int(pid)
        time.sleep(0.1)
    return None


def read_sample(pid):
    """rss_kb, fds, threads, cpu ticks, timer wake-ups; None when the process is gone."""
    try:
        rss = threads = 0
        with open(f"/proc/{pid}/status") as f:
            for line in f:
                if line.startswith("VmRSS:"):
                    rss = int(line.split()[1])
                elif line.startswith("Threads:"):
                    threads = int(line.split()[1])
        fds = len(os.listdir(f"/proc/{pid}/fd"))
        with open(f"/proc/{pid}/stat") as f:
            st = f.read()
        fields = st[st.rindex(")") + 2:].split()
        ticks = int(fields[11]) + int(fields[12])
        timer = None
        names = {}
        for tid in os.listdir(f"/proc/{pid}/task"):
            try:
                with open(f"/proc/{pid}/task/{tid}/comm") as f:
                    name = f.read().strip()
                names[name] = names.get(name, 0) + 1
                if timer is None and "tim" in name.lower():
                    with open(f"/proc/{pid}/task/{tid}/status") as f:
                        for line in f:
                            if line.startswith("voluntary_ctxt_switches:"):
                                timer = int(line.split()[1])
            except OSError:
                pass
        return rss, fds, threads, ticks, timer, names
    except (OSError, ValueError):
        return None


class Activity(threading.Thread):
    """The scripted operation, one step after the other until stopped."""

    def __init__(self, root, remote, port, seed, log):
        super().__init__(daemon=True)
        self.root, self.remote, self.port = root, remote, port
        self.rng = random.Random(seed)
        self.stop = threading.Event()
        self.log = log
        self.counts = {}
        self.frames = []  # (time, frames per second) of each remote session

    def amp(self, line):
        return control(self.root + "/sim/amp.sock", line)

    def panel(self, line):
        return control(self.root + "/sim/panel.sock", line)

    def xcvr(self, line):
        return control(self.root + "/sim/xcvr.sock", line)

    def press(self, n, ms=80, gap=0.25):
        self.panel(f"hold {n} {ms}")
        self.stop.wait(ms / 1000 + gap)

    def step(self, name):
        self.counts[name] = self.counts.get(name, 0) + 1
        getattr(self, "do_" + name)()

    # One scripted operation each.
    def do_transmit(self):
        self.amp(f"drive {self.rng.choice([5, 20, 60])}")
        self.amp("tx on")
        self.stop.wait(self.rng.uniform(1, 4))
        self.amp("tx off")

    def do_frequency(self):
        band = self.rng.choice([1840000, 3600000, 7050000, 10120000, 14074000, 18100000,
                                21074000, 24915000, 28074000, 50313000])
        f = band + self.rng.randrange(0, 30000, 10)
        self.amp(f"freq {f}")
        self.xcvr(f"freq {f}")
        self.stop.wait(1)

    def do_tune(self):
        # Keyed at low drive: TUNE, then TUNE C; back once the tune let go.
        self.amp("drive 0.2")
        self.amp("tx on")
        self.press(4)
        self.press(3)
        self.stop.wait(self.rng.uniform(3, 6))
        self.amp("tx off")
        self.stop.wait(1)
        self.press(1)
        self.press(1)

    def do_main_keys(self):
        for _ in range(self.rng.randint(1, 4)):
            self.press(self.rng.choice([2, 3, 6]))
        self.stop.wait(0.5)

    def do_bank(self):
        self.press(1)

    def do_menu(self):
        self.press(5)
        for _ in range(self.rng.randint(1, 8)):
            self.press(self.rng.choice([3, 4]))
        self.press(1)
        self.press(1)

    def do_memory_table(self):
        self.press(1, ms=1500)
        for _ in range(self.rng.randint(1, 4)):
            self.press(self.rng.choice([3, 4]))
        self.press(1)
        self.press(1)

    def do_status_page(self):
        self.press(6, ms=1500)
        self.stop.wait(2)
        self.press(1)

    def do_remote(self):
        if not self.remote:
            return
        secs = self.rng.randint(2, 6)
        try:
            out = subprocess.run([self.remote, "--port", str(self.port), "--seconds", str(secs),
                                  "-k", "TARQBANK"], capture_output=True, text=True, timeout=secs + 20).stdout
        except subprocess.TimeoutExpired:
            self.log("remote client did not finish")
            return
        for line in out.splitlines():
            if line.endswith(" frames"):
                try:
                    self.frames.append((time.time(), int(line.split()[0]) / secs))
                except ValueError:
                    pass

    def do_link_drop(self):
        self.xcvr("silence on")
        self.stop.wait(self.rng.uniform(3, 8))
        self.xcvr("silence off")
        self.stop.wait(3)

    def run(self):
        steps = ["transmit", "frequency", "tune", "main_keys", "bank", "menu", "memory_table",
                 "status_page", "remote", "link_drop", "frequency", "main_keys"]
        while not self.stop.is_set():
            try:
                self.step(self.rng.choice(steps))
            except Exception as e:  # keep the soak going; the error is in the log
                self.log(f"activity step failed: {e!r}")
            self.stop.wait(self.rng.uniform(0.2, 1.5))
        self.amp("tx off")


def errors_line(path):
    """The controller's error lines in the simulator's log: count and the commonest."""
    counts = {}
    try:
        with open(path, errors="replace") as f:
            for line in f:
                if "error" in line.lower():
                    key = re.sub(r"\d+", "N", line.strip())[:90]
                    counts[key] = counts.get(key, 0) + 1
    except OSError:
        return "error lines: log unreadable"
    top = sorted(counts.items(), key=lambda kv: -kv[1])[:8]
    return f"error lines: {sum(counts.values())}; commonest: {top}"


def main():
    here = os.path.dirname(os.path.abspath(__file__))
    repo = os.path.dirname(os.path.dirname(here))
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--build", default=os.path.join(repo, "build", "release"))
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--out", default=None, help="output folder (default BUILD/soak)")
    ap.add_argument("--interval", type=float, default=10)
    ap.add_argument("--seed", type=int, default=None)
    ap.add_argument("--port", type=int, default=None, help="remote TCP port (default: a free one)")
    ap.add_argument("--keep", action="store_true", help="keep the root folder")
    a = ap.parse_args()

    build = os.path.abspath(a.build)
    out = os.path.abspath(a.out or os.path.join(build, "soak"))
    os.makedirs(out, exist_ok=True)
    sim = os.path.join(build, "sim", "front", "paxion-sim")
    remote = os.path.join(build, "tools", "remote_client", "paxion-remote")
    plot = os.path.join(build, "tools", "reliability", "soak_plot")
    if not os.access(sim, os.X_OK):
        sys.exit(f"no {sim}: build first")
    seed = a.seed if a.seed is not None else int.from_bytes(os.urandom(4), "little")
    port = a.port
    if port is None:
        with socket.socket() as s:
            s.bind(("127.0.0.1", 0))
            port = s.getsockname()[1]

    root = tempfile.mkdtemp(prefix="paxion-soak-")
    logf = open(os.path.join(out, "soak.log"), "w")

    def log(msg):
        line = f"{time.strftime('%H:%M:%S')} {msg}"
        print(line, flush=True)
        logf.write(line + "\n")
        logf.flush()

    log(f"soak: {a.minutes} min, seed {seed}, root {root}, remote port {port}, out {out}")
    subprocess.run([sim, "prepare", root], check=True, capture_output=True)
    # As ./run gives a fresh root: the sample band table, the peak needles, the tune key,
    # the simulated sound devices and the remote's streams; and a port of its own.
    shutil.copy(os.path.join(repo, "sim", "sample", "antenna.txt"), os.path.join(root, "opt", "set"))
    with open(os.path.join(root, "opt", "set", "setup.txt"), "w") as f:
        f.write("EnablePwrPeak: 1\nAutoTuneMode: 1\nAudioIn: paxrx\nAudioOut: paxtx\nEnableRead: 1\n"
                f"EnableWrite: 1\nEnableFFT: 1\nTcpPort: {port}\n")

    simlog = open(os.path.join(out, "sim.log"), "w")
    simp = subprocess.Popen([sim, "--headless", "--period", "0", root], cwd=root, stdout=simlog,
                            stderr=subprocess.STDOUT)
    pid = find_controller(simp.pid, root, time.time() + 30)
    if pid is None:
        simp.terminate()
        sys.exit("the controller did not start")
    log(f"controller pid {pid}")

    activity = Activity(root, remote if os.access(remote, os.X_OK) else None, port, seed, log)
    # The start-up countdown: activity starts once the keys are read.
    time.sleep(15)
    activity.start()

    csv_path = os.path.join(out, "soak.csv")
    csv = open(csv_path, "w")
    csv.write("seconds,rss_kb,fds,threads,cpu_s,cpu_pct,timer_wakeups_per_s,remote_frames_per_s\n")
    start = time.time()
    end = start + a.minutes * 60
    prev = None
    alive = True
    first_names = None
    rows = []
    next_t = start
    while time.time() < end:
        next_t += a.interval
        time.sleep(max(0.0, next_t - time.time()))
        s = read_sample(pid)
        now = time.time()
        if s is None:
            log("the controller is gone")
            alive = False
            break
        rss, fds, threads, ticks, timer, names = s
        if first_names is None:
            first_names = names
        cpu_pct = wake = ""
        if prev is not None:
            dt = now - prev[0]
            cpu_pct = f"{100.0 * (ticks - prev[1]) / HZ / dt:.2f}"
            if timer is not None and prev[2] is not None:
                wake = f"{(timer - prev[2]) / dt:.1f}"
        prev = (now, ticks, timer)
        fr = [f for (t, f) in activity.frames if t > now - a.interval]
        frames = f"{sum(fr) / len(fr):.1f}" if fr else ""
        row = (now - start, rss, fds, threads, ticks / HZ, cpu_pct, wake, frames)
        rows.append(row)
        csv.write("%.0f,%d,%d,%d,%.2f,%s,%s,%s\n" % row)
        csv.flush()
        if names != first_names:
            gone = sorted(set(first_names) - set(names))
            new = sorted(set(names) - set(first_names))
            log("threads: " + " ".join(["-" + n for n in gone] + ["+" + n for n in new]) +
                f" ({sum(names.values())})")
            first_names = names
    activity.stop.set()
    activity.join(timeout=30)
    final = read_sample(pid)
    csv.close()

    # Shutdown through the normal path; the time it takes is part of the result.
    t0 = time.time()
    simp.send_signal(signal.SIGTERM)
    try:
        simp.wait(timeout=30)
    except subprocess.TimeoutExpired:
        simp.kill()
        simp.wait()
    stop_s = time.time() - t0

    def fig(col):
        vals = [r[col] for r in rows if r[col] != ""]
        return (vals[0], vals[-1], min(vals), max(vals)) if vals else (0, 0, 0, 0)

    rss, fds, thr = fig(1), fig(2), fig(3)
    cpu = [float(r[5]) for r in rows if r[5] != ""]
    wake = [float(r[6]) for r in rows if r[6] != ""]
    # Growth: the last quarter against the samples from minute 3 on.
    settled = [r for r in rows if r[0] >= 180]
    summary = [
        f"seed {seed}, {len(rows)} samples over {rows[-1][0] if rows else 0:.0f} s, interval {a.interval} s",
        f"controller alive at the end: {alive and final is not None}",
        "rss kB: start %d end %d min %d max %d" % rss,
        "fds: start %d end %d min %d max %d" % fds,
        "threads: start %d end %d min %d max %d" % thr,
        f"cpu %: mean {sum(cpu) / len(cpu):.2f} max {max(cpu):.2f}" if cpu else "cpu %: -",
        f"timer wake-ups/s: min {min(wake):.1f} mean {sum(wake) / len(wake):.1f} max {max(wake):.1f}"
        if wake else "timer wake-ups/s: -",
        f"remote sessions: {len(activity.frames)}, status frames/s min "
        f"{min(f for _, f in activity.frames):.1f} max {max(f for _, f in activity.frames):.1f}"
        if activity.frames else "remote sessions: 0",
        f"rss after minute 3: min {min(r[1] for r in settled)} max {max(r[1] for r in settled)} kB"
        if settled else "",
        f"activity steps: {sorted(activity.counts.items())}",
        errors_line(os.path.join(out, "sim.log")),
        f"shutdown: {stop_s:.2f} s, simulator exit {simp.returncode}",
    ]
    with open(os.path.join(out, "summary.txt"), "w") as f:
        f.write("\n".join(summary) + "\n")
    for line in summary:
        log(line)
    if os.access(plot, os.X_OK):
        r = subprocess.run([plot, csv_path, os.path.join(out, "soak.png")], capture_output=True, text=True)
        log(f"plot: {os.path.join(out, 'soak.png')}" if r.returncode == 0 else f"plot failed: {r.stderr}")
    else:
        log(f"no plotter at {plot}: no PNG")
    if not a.keep:
        shutil.rmtree(root, ignore_errors=True)
    stalled = any(w < 1 for w in wake)
    return 0 if alive and final is not None and not stalled else 1


if __name__ == "__main__":
    sys.exit(main())
