#!/usr/bin/env python3
"""Measures the real program under a private Xvfb server (tools/measure.sh
builds what it needs and runs this):

    measure.py --binary BUILD/ondavi --first-frame BUILD/ondavi_first_frame [--runs N] [--seconds S]
               [--settle S]

start-up times over several runs, then CPU while the scene runs, frames
presented and peak memory of the last one. The CPU window opens --settle
seconds after the first frame (1 by default); the scroller's band fills over
its first ~6 s, so --settle 7 measures the steady scene. The X server and
the program's run directory (with stand-ins for the music player and the
emulator) come from the end-to-end harness, tests/e2e/run_case.py.
"""
import argparse
import os
import select
import signal
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "e2e"))
from run_case import TITLE, CaseFailure, Run, Xvfb, check  # noqa: E402


class MeasuredRun(Run):
    """One ondavi process started by the first-frame helper, which times
    the window and the first non-black frame from just before its fork."""

    def __init__(self, binary, display, first_frame):
        self.first_frame = first_frame
        super().__init__(binary, display)

    def start(self, binary):
        self.proc = subprocess.Popen([self.first_frame, TITLE, os.path.abspath(binary)], cwd=self.dir, env=self.env,
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=self.stderr, bufsize=0)
        self.pending = b""
        self.pid = int(self.answer("pid"))

    def answer(self, key, timeout=15):
        """The value of the helper's next line, which must be `key value`."""
        end = time.monotonic() + timeout
        while b"\n" not in self.pending:
            ready, _, _ = select.select([self.proc.stdout], [], [], max(end - time.monotonic(), 0))
            chunk = os.read(self.proc.stdout.fileno(), 4096) if ready else b""
            check(chunk, f"no {key} from the first-frame helper; its standard error: {self.stderr_text()!r}")
            self.pending += chunk
        line, self.pending = self.pending.split(b"\n", 1)
        words = line.decode().split()
        check(len(words) == 2 and words[0] == key, f"helper said {words}, expected {key}")
        return words[1]

    def milliseconds(self, key):
        value = self.answer(key)
        check(value != "none", f"{key}: not seen within 10 s")
        return float(value)

    def count_frames(self, ms):
        self.proc.stdin.write(f"count {ms}\n".encode())
        self.proc.stdin.flush()
        return int(self.answer("frames", ms / 1000 + 10))

    def finish(self):
        """Ends the helper's input and answers the program's exit status and peak RSS in KiB."""
        self.proc.stdin.close()
        status = self.answer("exit")
        return int(status), int(self.answer("maxrss_kb"))

    def cleanup(self):
        try:
            os.kill(self.pid, signal.SIGKILL)
        except (OSError, AttributeError):
            pass
        super().cleanup()


def thread_cpu_ns(pid):
    """CPU time of each thread so far, in ns (schedstat), keyed by thread id, with its name."""
    threads = {}
    for tid in os.listdir(f"/proc/{pid}/task"):
        try:
            with open(f"/proc/{pid}/task/{tid}/schedstat") as f:
                ns = int(f.read().split()[0])
            with open(f"/proc/{pid}/task/{tid}/comm") as f:
                name = f.read().strip()
        except (OSError, ValueError, IndexError):
            continue
        threads[tid] = ("(main) " + name if tid == str(pid) else name, ns)
    return threads


def process_cpu_s(pid):
    """User + system time of the whole process (all threads, live and ended), from /proc/<pid>/stat."""
    with open(f"/proc/{pid}/stat") as f:
        fields = f.read().rsplit(")", 1)[1].split()
    return (int(fields[11]) + int(fields[12])) / os.sysconf("SC_CLK_TCK")


def status_kb(pid, key):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith(key + ":"):
                return int(line.split()[1])
    return None


def median(values):
    ordered = sorted(values)
    return ordered[len(ordered) // 2]


def measure(binary, first_frame, runs, seconds, settle):
    """Start-up times over several runs, then CPU, frame rate and peak memory of the last one."""
    check(first_frame and os.access(first_frame, os.X_OK), "measure needs --first-frame (the helper ondavi_first_frame)")
    xvfb = Xvfb()
    windows, frames, cpus = [], [], []
    try:
        for i in range(runs):
            run = MeasuredRun(binary, xvfb.display, first_frame)
            try:
                windows.append(run.milliseconds("window_ms"))
                frames.append(run.milliseconds("frame_ms"))
                cpus.append(run.milliseconds("cpu_ms"))
                last = i == runs - 1
                if last:
                    time.sleep(settle)  # start-up over, the scene running
                    t0, c0, th0 = time.monotonic(), process_cpu_s(run.pid), thread_cpu_ns(run.pid)
                    time.sleep(seconds)
                    t1, c1, th1 = time.monotonic(), process_cpu_s(run.pid), thread_cpu_ns(run.pid)
                    shown = run.count_frames(1000)
                    hwm = status_kb(run.pid, "VmHWM")
                run.press("Escape")
                code, maxrss = run.finish()
                check(code == 0, f"exit code {code}")
            except CaseFailure as failure:
                raise CaseFailure(f"{failure}; its standard error: {run.stderr_text()!r}")
            finally:
                run.cleanup()
    finally:
        xvfb.stop()

    wall = t1 - t0
    print(f"runs                      {runs}")
    print(f"window viewable after     {median(windows):.1f} ms median (min {min(windows):.1f}, max {max(windows):.1f})")
    print(f"first frame shown after   {median(frames):.1f} ms median (min {min(frames):.1f}, max {max(frames):.1f})")
    print(f"CPU used by then          {median(cpus):.1f} ms median (min {min(cpus):.1f}, max {max(cpus):.1f})")
    print(f"scene CPU (user+sys)      {100 * (c1 - c0) / wall:.1f} % of one core over {wall:.1f} s, "
          f"from {settle:g} s after the first frame")
    by_name = {}
    for tid, (name, ns) in th1.items():
        before = th0.get(tid, (name, 0))[1]
        by_name.setdefault(name, [0, 0])
        by_name[name][0] += ns - before
        by_name[name][1] += 1
    idle = sum(count for ns, count in by_name.values() if ns / 1e9 / wall < 0.0005)
    for name, (ns, count) in sorted(by_name.items(), key=lambda item: -item[1][0]):
        if ns / 1e9 / wall < 0.0005:
            continue
        print(f"  thread {name:<16} x{count:<3} {100 * ns / 1e9 / wall:.1f} %")
    print(f"  threads idle throughout  {idle}")
    print(f"frames presented          {shown} in 1 s (sampled rows changing)")
    if shown:
        print(f"CPU per frame             {1000 * (c1 - c0) / wall / shown:.2f} ms")
    print(f"peak RSS                  {hwm / 1024:.1f} MiB VmHWM, {maxrss / 1024:.1f} MiB ru_maxrss")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--binary", required=True)
    parser.add_argument("--first-frame", required=True, help="the ondavi_first_frame helper")
    parser.add_argument("--runs", type=int, default=5, help="start-ups to time")
    parser.add_argument("--seconds", type=float, default=5.0, help="CPU sampling time")
    parser.add_argument("--settle", type=float, default=1.0, help="seconds from the first frame to the CPU window")
    args = parser.parse_args()
    try:
        measure(args.binary, args.first_frame, max(args.runs, 1), args.seconds, max(args.settle, 0.0))
    except (CaseFailure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED measure: {failure}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
