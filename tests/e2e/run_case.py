#!/usr/bin/env python3
"""End-to-end cases of the real ondavi program under a private Xvfb server.

Every case runs build/ondavi in a fresh temporary directory that holds
stand-ins for the music player ("vsid.exe") and the emulator ("x64.exe"):
small shell scripts that record their arguments; the music player also
records its process id and then sleeps, so that its killing can be seen.
Each case starts its own Xvfb, which picks a free display number itself
(-displayfd), so cases run in parallel.

    run_case.py CASE --binary build/ondavi --send-close build/.../ondavi_send_close

The classes here (Xvfb, Weston, Run) also serve tools/measure.py and the
package test.
"""
import argparse
import os
import re
import select
import shutil
import signal
import subprocess
import sys
import tempfile
import time

TITLE = "Ondavi V0.9"
MUSIC_ARGS = ["-soundvolume", "80", "Rambo_First_Blood_Part_II.sid"]
FULL_SCREEN_ARGS = ["-fullscreen", "-autostart", "rambo2.d64"]
WINDOWED_ARGS = ["-autostart", "rambo2.d64"]
CLEAR_RGB = (4, 0, 15)

# The stand-ins find their own tools whatever PATH the case gives the program.
VSID_SCRIPT = """#!/bin/sh
PATH=/usr/bin:/bin
for a in "$@"; do printf '%s\\n' "$a"; done > vsid.args
printf '%s\\n' "$$" > vsid.pid.tmp
mv vsid.pid.tmp vsid.pid
exec sleep 120
"""

# Notes whether the music player was still running when the emulator came:
# gone, a zombie, or with SIGKILL pending (killed, not yet scheduled) all
# count as stopped.
X64_SCRIPT = """#!/bin/sh
PATH=/usr/bin:/bin
state=gone
pid=$(cat vsid.pid 2>/dev/null)
if [ -n "$pid" ] && [ -r /proc/$pid/status ]; then
    s=$(awk '/^State:/ {print $2}' /proc/$pid/status)
    pending=$(awk '/^ShdPnd:/ {print $2}' /proc/$pid/status)
    if [ "$s" != Z ] && [ "$s" != X ] && [ $(( 0x${pending:-0} & 0x100 )) -eq 0 ]; then state=running; fi
fi
for a in "$@"; do printf '%s\\n' "$a"; done > x64.args.tmp
echo "$state" > x64.vsid
mv x64.args.tmp x64.args
"""


class CaseFailure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise CaseFailure(message)


def wait_for(predicate, timeout, step=0.05):
    end = time.monotonic() + timeout
    while True:
        value = predicate()
        if value:
            return value
        if time.monotonic() >= end:
            return value
        time.sleep(step)


def process_alive(pid):
    """True while the process exists and is not a zombie."""
    try:
        with open(f"/proc/{pid}/stat") as f:
            stat = f.read()
    except OSError:
        return False
    return stat[stat.rindex(")") + 2] != "Z"


class Server:
    """A server process of a case's own (an X server, a compositor)."""

    def kill(self):
        """Ends the server at once, as a crash would."""
        self.proc.kill()
        self.proc.wait()

    def stop(self):
        if self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()


class Xvfb(Server):
    def __init__(self):
        read_end, write_end = os.pipe()
        self.proc = subprocess.Popen(
            ["Xvfb", "-displayfd", str(write_end), "-screen", "0", "1280x800x24", "-nolisten", "tcp"],
            pass_fds=(write_end,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        os.close(write_end)
        number = b""
        end = time.monotonic() + 10
        while not number.endswith(b"\n") and time.monotonic() < end:
            ready, _, _ = select.select([read_end], [], [], 0.2)
            if ready:
                chunk = os.read(read_end, 16)
                if not chunk:
                    break
                number += chunk
        os.close(read_end)
        if not number.strip():
            self.stop()
            raise CaseFailure("Xvfb did not start")
        self.display = ":" + number.decode().strip()


class Weston(Server):
    """A Wayland compositor of its own, shown as a window on an X server."""

    def __init__(self, xvfb):
        self.runtime = tempfile.mkdtemp(prefix="ondavi-e2e-wayland-")
        os.chmod(self.runtime, 0o700)
        self.socket = "wayland-ondavi"
        env = dict(os.environ, DISPLAY=xvfb.display, XDG_RUNTIME_DIR=self.runtime)
        env.pop("WAYLAND_DISPLAY", None)
        self.proc = subprocess.Popen(
            # --debug offers the scene-graph stream that shows whether a
            # client's window is on screen.
            ["weston", "--backend=x11-backend.so", f"--socket={self.socket}", "--idle-time=0", "--no-config",
             "--debug"],
            env=env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        path = os.path.join(self.runtime, self.socket)
        if not wait_for(lambda: os.path.exists(path), 10):
            self.stop()
            raise CaseFailure("weston did not start")
        time.sleep(0.3)  # its shell and seat

    def shows_window(self, pid, width, height):
        """Whether the process `pid` has a top-level window named TITLE with a
        content area of width x height on the compositor's screen."""
        env = dict(os.environ, XDG_RUNTIME_DIR=self.runtime, WAYLAND_DISPLAY=self.socket)
        try:
            dump = subprocess.run(["weston-debug", "scene-graph"], env=env, capture_output=True, text=True,
                                  timeout=5).stdout
        except subprocess.TimeoutExpired:
            return False
        view = re.compile(r"role xdg_toplevel, PID (\d+),.*top-level window '([^']*)'.*\n"
                          r"\s*position: \((-?\d+), (-?\d+)\) -> \((-?\d+), (-?\d+)\)")
        for m in view.finditer(dump):
            x0, y0, x1, y1 = map(int, m.group(3, 4, 5, 6))
            if int(m.group(1)) == pid and m.group(2) == TITLE and (x1 - x0, y1 - y0) == (width, height):
                return True
        return False

    def stop(self):
        super().stop()
        shutil.rmtree(self.runtime, ignore_errors=True)


class Run:
    """One ondavi process in its own directory with the stand-in programs.

    By default the stand-ins are "vsid.exe" and "x64.exe" in that directory;
    a case's `setup(run)` lays out its own instead (it may change run.env,
    run.args, and run.records: the directory the programs run in, where
    their records appear)."""

    def __init__(self, binary, display, wayland=None, setup=None):
        self.dir = tempfile.mkdtemp(prefix="ondavi-e2e-")
        self.cwd = self.records = self.dir
        self.args = []
        self.env = dict(os.environ)
        if setup:
            setup(self)
        else:
            self.install("vsid.exe", VSID_SCRIPT)
            self.install("x64.exe", X64_SCRIPT)
        for name in ("DISPLAY", "WAYLAND_DISPLAY"):
            self.env.pop(name, None)
        if display:
            self.env["DISPLAY"] = display
        if wayland:
            self.env.update(WAYLAND_DISPLAY=wayland.socket, XDG_RUNTIME_DIR=wayland.runtime, SDL_VIDEODRIVER="wayland")
        self.stdout = open(os.path.join(self.dir, "stdout.txt"), "w+")
        self.stderr = open(os.path.join(self.dir, "stderr.txt"), "w+")
        self.window = None
        self.start(binary)

    def start(self, binary):
        self.proc = subprocess.Popen([os.path.abspath(binary)] + self.args, cwd=self.cwd, env=self.env,
                                     stdin=subprocess.DEVNULL, stdout=self.stdout, stderr=self.stderr)

    def tool_env(self):
        """The environment for the test's own tools: the program's display,
        this process's PATH, nothing preloaded."""
        env = dict(self.env, PATH=os.environ.get("PATH", "/usr/bin:/bin"))
        for name in ("LD_PRELOAD", "ONDAVI_PAD_FILE"):
            env.pop(name, None)
        return env

    def install(self, relative, text, mode=0o755):
        """Writes a file (a stand-in program by default) under the run's directory."""
        path = os.path.join(self.dir, relative)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w") as f:
            f.write(text)
        os.chmod(path, mode)
        return path

    def path(self, name):
        return os.path.join(self.records, name)

    def read_lines(self, name):
        try:
            with open(self.path(name)) as f:
                return f.read().splitlines()
        except OSError:
            return None

    def music_pid(self):
        lines = wait_for(lambda: self.read_lines("vsid.pid"), 5)
        check(lines, "the music player was not started")
        return int(lines[0])

    def x(self, *args, timeout=5, check_rc=True):
        result = subprocess.run(list(args), env=self.tool_env(), capture_output=True, text=True, timeout=timeout)
        if check_rc and result.returncode != 0:
            raise CaseFailure(f"{args[0]} failed: {result.stderr.strip()}")
        return result

    def find_window(self, timeout=8):
        def search():
            r = self.x("xdotool", "search", "--onlyvisible", "--name", f"^{TITLE}$", check_rc=False)
            ids = r.stdout.split()
            return ids[0] if ids else None
        self.window = wait_for(search, timeout, 0.05)
        check(self.window, "the window did not appear")
        return self.window

    def screenshot(self):
        r = subprocess.run(["import", "-window", self.window, "-depth", "8", "ppm:-"], env=self.tool_env(), capture_output=True, timeout=10)
        if r.returncode != 0:
            return None
        return Picture.from_ppm(r.stdout)

    def wait_first_frame(self, timeout=8):
        """Waits until the window shows something other than black."""
        self.find_window()

        def drawn():
            shot = self.screenshot()
            return shot if shot and shot.any_not_black() else None
        shot = wait_for(drawn, timeout, 0.02)
        check(shot, "no frame was presented")
        return shot

    def press(self, key, hold=0.3):
        # Held long enough for several passes of the main loop to see it.
        self.x("xdotool", "keydown", key)
        time.sleep(hold)
        self.x("xdotool", "keyup", key, check_rc=False)

    def wait_exit(self, timeout=6):
        try:
            return self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            raise CaseFailure("ondavi did not end")

    def stdout_text(self):
        self.stdout.flush()
        self.stdout.seek(0)
        return self.stdout.read()

    def window_property(self, name):
        """xprop's answer for the window's property `name` (its value after " = ")."""
        r = self.x("xprop", "-id", self.window, name, check_rc=False)
        line = r.stdout.strip()
        check(" = " in line, f"the window has no {name}: {line!r}")
        return line.split(" = ", 1)[1]

    def stderr_text(self):
        self.stderr.flush()
        self.stderr.seek(0)
        return self.stderr.read()

    def cleanup(self):
        if self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()
        lines = self.read_lines("vsid.pid")
        if lines:
            try:
                os.kill(int(lines[0]), signal.SIGKILL)
            except (OSError, ValueError):
                pass
        self.stdout.close()
        self.stderr.close()
        shutil.rmtree(self.dir, ignore_errors=True)


class Picture:
    def __init__(self, width, height, rgb):
        self.width, self.height, self.rgb = width, height, rgb

    @staticmethod
    def from_ppm(data):
        fields, pos = [], 0
        while len(fields) < 4:
            while data[pos:pos + 1].isspace():
                pos += 1
            if data[pos:pos + 1] == b"#":
                pos = data.index(b"\n", pos) + 1
                continue
            start = pos
            while not data[pos:pos + 1].isspace():
                pos += 1
            fields.append(data[start:pos])
        check(fields[0] == b"P6" and fields[3] == b"255", "unexpected screenshot format")
        width, height = int(fields[1]), int(fields[2])
        return Picture(width, height, data[pos + 1:pos + 1 + width * height * 3])

    def pixel(self, x, y):
        i = (y * self.width + x) * 3
        return self.rgb[i], self.rgb[i + 1], self.rgb[i + 2]

    def any_not_black(self):
        return any(self.rgb[i] > 8 for i in range(0, len(self.rgb), 97))

    def save(self, name):
        out = os.environ.get("ONDAVI_TEST_OUTPUT_DIR")
        if not out:
            return None
        os.makedirs(out, exist_ok=True)
        path = os.path.join(out, name + ".ppm")
        with open(path, "wb") as f:
            f.write(b"P6\n%d %d\n255\n" % (self.width, self.height))
            f.write(self.rgb)
        return path


# ---- checks -------------------------------------------------------------------------------------


def expect_music_started(run):
    pid = run.music_pid()
    check(run.read_lines("vsid.args") == MUSIC_ARGS, f"music player arguments {run.read_lines('vsid.args')}")
    return pid


def expect_music_killed(pid):
    check(wait_for(lambda: not process_alive(pid), 3), "the music player was not killed")


def expect_emulator(run, args):
    lines = wait_for(lambda: run.read_lines("x64.args"), 4)
    check(lines is not None, "the emulator was not started")
    check(lines == args, f"emulator arguments {lines}, expected {args}")
    check(run.read_lines("x64.vsid") == ["gone"], "the emulator started while the music player was running")


def expect_no_emulator(run):
    time.sleep(0.5)
    check(run.read_lines("x64.args") is None, "the emulator was started")


def check_scene(shot, name):
    """The title scene: scan lines over a picture that is not the clear colour."""
    try:
        check((shot.width, shot.height) == (1000, 504), f"window of {shot.width} x {shot.height}")
        even = odd = darker = pairs = clear = samples = 0
        for y in range(0, 504 - 1, 2):
            for x in range(3, 1000, 11):
                e, o = sum(shot.pixel(x, y)), sum(shot.pixel(x, y + 1))
                even += e
                odd += o
                darker += e < o
                pairs += 1
        for y in range(0, 504, 5):
            for x in range(0, 1000, 5):
                samples += 1
                clear += shot.pixel(x, y) == CLEAR_RGB
        check(even < odd * 0.85 and darker > pairs // 2,
              f"no scan lines: even rows {even}, odd rows {odd}, darker pairs {darker}/{pairs}")
        check(clear < samples // 10, f"{clear}/{samples} samples show the clear colour")
        centre = {shot.pixel(x, y) for y in range(200, 300, 4) for x in range(450, 550, 4)}
        check(len(centre) > 20, "the middle of the window is plain")
    except CaseFailure:
        path = shot.save(name)
        raise CaseFailure(f"{sys.exc_info()[1]} (screenshot: {path})")


# ---- cases ----------------------------------------------------------------------------------------


def key_case(key, emulator_args):
    def case(run):
        pid = expect_music_started(run)
        run.wait_first_frame()
        run.press(key)
        check(run.wait_exit() == 0, "exit code not 0")
        expect_music_killed(pid)
        if emulator_args:
            expect_emulator(run, emulator_args)
        else:
            expect_no_emulator(run)
    return case


def close_case(run, send_close):
    pid = expect_music_started(run)
    run.wait_first_frame()
    result = subprocess.run([send_close, TITLE], env=run.tool_env(), capture_output=True, text=True, timeout=5)
    check(result.returncode == 0, f"close request not sent: {result.stderr.strip()}")
    check(run.wait_exit() == 0, "exit code not 0")
    expect_music_killed(pid)
    expect_no_emulator(run)


def check_window_identity(run):
    """The desktop entry's StartupWMClass is the window's class, and the
    window carries the 64-pixel icon."""
    wm_class = run.window_property("WM_CLASS")
    check(wm_class == '"ondavi", "ondavi"', f"WM_CLASS {wm_class}")
    r = run.x("xprop", "-id", run.window, "-notype", "32c", "_NET_WM_ICON", check_rc=False)
    values = r.stdout.split("=", 1)[1].replace(",", " ").split() if "=" in r.stdout else []
    check(len(values) >= 2, f"no _NET_WM_ICON: {r.stdout.strip()[:200]!r}")
    width, height = int(values[0]), int(values[1])
    check((width, height) == (64, 64), f"window icon of {width} x {height}")
    check(len(values) == 2 + width * height, f"_NET_WM_ICON holds {len(values) - 2} pixels")
    opaque = sum(1 for v in values[2:] if (int(v) >> 24) == 0xFF)
    check(opaque > width * height // 2 and (int(values[2]) >> 24) == 0, "the icon is not the rounded tile")


def scene_case(run):
    expect_music_started(run)
    run.wait_first_frame()
    time.sleep(0.5)  # a few frames on
    shot = run.screenshot()
    check(shot is not None, "no screenshot")
    check_scene(shot, "e2e_scene")
    check_window_identity(run)
    run.press("Escape")
    check(run.wait_exit() == 0, "exit code not 0")
    check(run.stderr_text() == "", f"standard error: {run.stderr_text()!r}")


# ---- installed programs, the data directory, a word when a program cannot start -----------------

NO_EMULATOR_LINE = "ondavi: cannot start x64.exe: not found in . or PATH (also tried x64, x64sc)\n"
NO_MUSIC_LINE = "ondavi: cannot start vsid.exe: not found in . or PATH (also tried vsid)\n"


def only_path(run, *folders):
    """The program's PATH is these folders of the run alone (created empty)."""
    paths = []
    for folder in folders:
        path = os.path.join(run.dir, folder)
        os.makedirs(path, exist_ok=True)
        paths.append(path)
    run.env["PATH"] = ":".join(paths)


def setup_distribution(run):
    """The emulator as current distributions install it: vsid and x64sc on PATH."""
    only_path(run, "bin")
    run.install("bin/vsid", VSID_SCRIPT)
    run.install("bin/x64sc", X64_SCRIPT)


def setup_no_emulator(run):
    only_path(run, "bin")
    run.install("vsid.exe", VSID_SCRIPT)


def setup_no_music(run):
    only_path(run, "bin")
    run.install("x64.exe", X64_SCRIPT)


def setup_bad_inputs(run):
    """A data directory that is a file, PATH entries that are empty or
    relative (one leading to an emulator that must not be used), and files
    of the emulator's names that are no programs."""
    run.install("share/ondavi", "not a directory\n", 0o644)
    run.env["XDG_DATA_HOME"] = os.path.join(run.dir, "share")
    run.env["PATH"] = "::rel:./rel:"
    run.install("rel/x64sc", X64_SCRIPT)
    run.install("vsid.exe", VSID_SCRIPT)
    os.makedirs(os.path.join(run.dir, "x64.exe"))
    run.install("x64", X64_SCRIPT, 0o644)


def setup_data_directory(run):
    """Started from the menu, in a home without the game files; the files
    in $XDG_DATA_HOME/ondavi, the programs on PATH."""
    setup_distribution(run)
    run.cwd = os.path.join(run.dir, "home")
    os.makedirs(run.cwd)
    run.records = os.path.join(run.dir, "share", "ondavi")
    run.install("share/ondavi/Rambo_First_Blood_Part_II.sid", "tune\n", 0o644)
    run.install("share/ondavi/rambo2.d64", "disk\n", 0o644)
    run.env["XDG_DATA_HOME"] = os.path.join(run.dir, "share")


def distribution_case(run):
    pid = expect_music_started(run)
    run.wait_first_frame()
    run.press("1")
    check(run.wait_exit() == 0, "exit code not 0")
    expect_music_killed(pid)
    expect_emulator(run, FULL_SCREEN_ARGS)
    check(run.stderr_text() == "", f"standard error: {run.stderr_text()!r}")


def no_emulator_case(run):
    pid = expect_music_started(run)
    run.wait_first_frame()
    run.press("1")
    check(run.wait_exit() == 0, "exit code not 0")
    expect_music_killed(pid)
    check(run.stderr_text() == NO_EMULATOR_LINE, f"standard error: {run.stderr_text()!r}")


def no_music_case(run):
    # The line comes before the window opens.
    check(wait_for(lambda: run.stderr_text() == NO_MUSIC_LINE, 5), f"standard error: {run.stderr_text()!r}")
    shot = run.wait_first_frame()
    time.sleep(0.3)
    check_scene(run.screenshot() or shot, "e2e_no_music")
    run.press("2")
    check(run.wait_exit() == 0, "exit code not 0")
    expect_emulator(run, WINDOWED_ARGS)
    check(run.stderr_text() == NO_MUSIC_LINE, f"standard error: {run.stderr_text()!r}")


def bad_inputs_case(run):
    pid = expect_music_started(run)
    run.wait_first_frame()
    run.press("1")
    check(run.wait_exit() == 0, "exit code not 0")
    expect_music_killed(pid)
    expect_no_emulator(run)
    expected = NO_EMULATOR_LINE.rstrip("\n") + "; ./x64.exe is a directory, ./x64 is not executable\n"
    check(run.stderr_text() == expected, f"standard error: {run.stderr_text()!r}")


def data_directory_case(run):
    pid = expect_music_started(run)
    run.wait_first_frame()
    run.press("2")
    check(run.wait_exit() == 0, "exit code not 0")
    expect_music_killed(pid)
    expect_emulator(run, WINDOWED_ARGS)
    check(os.listdir(run.cwd) == [], f"written in the start directory: {os.listdir(run.cwd)}")
    check(run.stderr_text() == "", f"standard error: {run.stderr_text()!r}")


def answer_case(argument, expect_stdout):
    """--help / --version: the answer, exit 0, no window and no program."""
    def setup(run):
        run.install("vsid.exe", VSID_SCRIPT)
        run.install("x64.exe", X64_SCRIPT)
        run.args = ["extra", argument, "ignored"]

    def case(run):
        # Without the answer the program would wait for a key in its window.
        check(run.wait_exit(5) == 0, "exit code not 0")
        out = run.stdout_text()
        check(expect_stdout(out), f"standard output: {out!r}")
        check(run.stderr_text() == "", f"standard error: {run.stderr_text()!r}")
        time.sleep(0.3)  # a music player started would have written its pid by now
        check(run.read_lines("vsid.pid") is None, "the music player was started")
    return setup, case


# ---- the gamepad -------------------------------------------------------------------------------

def setup_gamepad(preload):
    """SDL's virtual gamepad inside the program (virtual_pad_preload.c): the
    buttons named in pad.txt are held."""
    def setup(run):
        check(preload and os.path.exists(preload), "the gamepad cases need --pad-preload")
        run.install("vsid.exe", VSID_SCRIPT)
        run.install("x64.exe", X64_SCRIPT)
        run.pad_file = run.install("pad.txt", "\n", 0o644)
        run.env.update(LD_PRELOAD=os.path.abspath(preload), ONDAVI_PAD_FILE=run.pad_file,
                       # No joystick device node here: SDL is asked to look anyway.
                       SDL_JOYSTICK_DEVICE="/dev/null")
    return setup


def hold_pad(run, buttons, seconds):
    with open(run.pad_file, "w") as f:
        f.write(" ".join(buttons) + "\n")
    time.sleep(seconds)
    with open(run.pad_file, "w") as f:
        f.write("\n")


def gamepad_case(button, emulator_args):
    def case(run):
        pid = expect_music_started(run)
        run.wait_first_frame()
        hold_pad(run, [button], 0.3)
        check(run.wait_exit() == 0, "exit code not 0")
        expect_music_killed(pid)
        if emulator_args:
            expect_emulator(run, emulator_args)
        else:
            expect_no_emulator(run)
        check(run.stderr_text() == "", f"standard error: {run.stderr_text()!r}")
    return case


def gamepad_other_button_case(run):
    expect_music_started(run)
    run.wait_first_frame()
    hold_pad(run, ["b"], 0.3)
    check(run.proc.poll() is None, "button B ended the program")
    run.press("Escape")
    check(run.wait_exit() == 0, "exit code not 0")
    expect_no_emulator(run)


def expect_display_lost_line(run):
    lines = run.stderr_text().splitlines()
    check(len(lines) <= 1, f"more than one line on standard error: {lines}")
    check(not lines or "lost the connection to the display" in lines[0], f"standard error: {lines}")


def display_lost_case(run, xvfb):
    """The X server goes away under the running program."""
    pid = expect_music_started(run)
    run.wait_first_frame()
    xvfb.kill()
    code = run.wait_exit()
    check(code == 0, f"exit code {code}")
    expect_music_killed(pid)
    expect_display_lost_line(run)
    check(run.stderr_text().strip(), "nothing said the display was lost")
    expect_no_emulator(run)


def hangup_case(run):
    """The terminal it was started from closes (SIGHUP)."""
    pid = expect_music_started(run)
    run.wait_first_frame()
    run.proc.send_signal(signal.SIGHUP)
    code = run.wait_exit()
    check(code == 0, f"exit code {code}")
    expect_music_killed(pid)
    check(run.stderr_text() == "", f"standard error: {run.stderr_text()!r}")
    expect_no_emulator(run)


def wayland_lost_case(run, compositor):
    """The Wayland compositor goes away under the running program."""
    pid = expect_music_started(run)
    # The compositor is killed once the window is on its screen and the
    # program has had time to draw: a compositor lost while the window is
    # still being made is another case (it takes SDL's window creation down).
    check(wait_for(lambda: compositor.shows_window(run.proc.pid, 1000, 504) or run.proc.poll() is not None, 20),
          "the window did not appear on the compositor's screen")
    check(run.proc.poll() is None, f"ondavi ended early: {run.stderr_text()!r}")
    time.sleep(0.5)
    check(run.stderr_text() == "", f"standard error: {run.stderr_text()!r}")
    compositor.kill()
    code = run.wait_exit()
    check(code == 0, f"exit code {code}")
    expect_music_killed(pid)
    expect_display_lost_line(run)
    expect_no_emulator(run)


def no_display_case(run):
    code = run.wait_exit(10)
    check(code == 0, f"exit code {code}")
    err = run.stderr_text()
    check("Error" in err and "Shice - da geht was nicht" in err, f"error box text not on stderr: {err!r}")
    pid = expect_music_started(run)
    check(process_alive(pid), "the music player was stopped")
    expect_no_emulator(run)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("case")
    parser.add_argument("--binary", required=True)
    parser.add_argument("--send-close")
    parser.add_argument("--pad-preload", help="gamepad cases: the virtual gamepad library to preload")
    args = parser.parse_args()

    answers = {
        "help": answer_case("--help", lambda out: out.startswith("Usage: ondavi") and "rambo2.d64" in out),
        "version": answer_case("--version", lambda out: out == "ondavi 0.9\n"),
    }
    setups = {
        "x64sc": setup_distribution,
        "no_emulator": setup_no_emulator,
        "no_music": setup_no_music,
        "bad_inputs": setup_bad_inputs,
        "data_directory": setup_data_directory,
        "help": answers["help"][0],
        "version": answers["version"][0],
    }
    for name in ("gamepad_a", "gamepad_start", "gamepad_back", "gamepad_other_button"):
        setups[name] = setup_gamepad(args.pad_preload)
    cases = {
        "key_1": key_case("1", FULL_SCREEN_ARGS),
        "keypad_1": key_case("87", FULL_SCREEN_ARGS),  # KP_1's key code (evdev 79 + 8)
        "key_2": key_case("2", WINDOWED_ARGS),
        "keypad_2": key_case("88", WINDOWED_ARGS),     # KP_2's key code (evdev 80 + 8)
        "escape": key_case("Escape", None),
        "close": lambda run: close_case(run, args.send_close),
        "scene": scene_case,
        "no_display": no_display_case,
        "display_lost": lambda run: display_lost_case(run, xvfb),
        "hangup": hangup_case,
        "wayland_lost": lambda run: wayland_lost_case(run, weston),
        "x64sc": distribution_case,
        "no_emulator": no_emulator_case,
        "no_music": no_music_case,
        "bad_inputs": bad_inputs_case,
        "data_directory": data_directory_case,
        "help": answers["help"][1],
        "version": answers["version"][1],
        "gamepad_a": gamepad_case("a", FULL_SCREEN_ARGS),
        "gamepad_start": gamepad_case("start", FULL_SCREEN_ARGS),
        "gamepad_back": gamepad_case("back", None),
        "gamepad_other_button": gamepad_other_button_case,
    }
    if args.case not in cases:
        print(f"unknown case {args.case}", file=sys.stderr)
        return 2
    xvfb = weston = run = None
    try:
        xvfb = Xvfb() if args.case != "no_display" else None
        weston = Weston(xvfb) if args.case == "wayland_lost" else None
        # On Wayland the program sees no X display at all.
        run = Run(args.binary, xvfb.display if xvfb and not weston else None, weston, setups.get(args.case))
        cases[args.case](run)
    except (CaseFailure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED {args.case}: {failure}", file=sys.stderr)
        if run:
            print(run.stderr_text(), file=sys.stderr)
        return 1
    finally:
        if run:
            run.cleanup()
        if weston:
            weston.stop()
        if xvfb:
            xvfb.stop()
    print(f"passed {args.case}")
    return 0


if __name__ == "__main__":
    sys.exit(main())
