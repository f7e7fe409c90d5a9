#!/usr/bin/env python3
"""Builds the Debian package from a finished build tree and checks it as a
user's system would see it: its control fields and exact file list, the
desktop entry (desktop-file-validate), the AppStream metadata (appstreamcli
validate --no-net), the manual page (man --warnings), the icons, and the
unpacked program itself, which must show the title scene under a private
Xvfb (the end-to-end suite's scene check, with its stand-in programs).

    check_package.py --build-dir build --e2e-dir tests/e2e [--keep DIR]
"""
import argparse
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time

APP_ID = "io.github.ondavi.Ondavi"
ICON_SIZES = (48, 64, 128, 256)
EXPECTED_FILES = sorted(
    ["usr/bin/ondavi",
     f"usr/share/applications/{APP_ID}.desktop",
     f"usr/share/metainfo/{APP_ID}.metainfo.xml",
     "usr/share/man/man6/ondavi.6.gz"] +
    [f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png" for n in ICON_SIZES])
# Libraries the program links, each of which must come back as a dependency.
EXPECTED_DEPENDS = ("libc6", "libsdl2-2.0-0", "libx11-6", "libjpeg62-turbo", "libpng16-16", "libfreetype6",
                    "libfontconfig1", "libstdc++6")
TOOLS = ("cpack", "dpkg-deb", "desktop-file-validate", "appstreamcli", "man", "Xvfb")


class Failure(Exception):
    pass


def check(condition, message):
    if not condition:
        raise Failure(message)


def run(args, **kwargs):
    start = time.monotonic()
    result = subprocess.run(args, capture_output=True, text=True, timeout=120, **kwargs)
    return result, time.monotonic() - start


def report(title, result):
    """Prints a validator's exact answer, for the log."""
    print(f"-- {title}: exit {result.returncode}")
    for stream in (result.stdout, result.stderr):
        if stream.strip():
            print(stream.rstrip())


def build_package(build_dir, out_dir):
    result, seconds = run(["cpack", "-G", "DEB", "-B", out_dir, "--config",
                           os.path.join(build_dir, "CPackConfig.cmake")], cwd=build_dir)
    check(result.returncode == 0, f"cpack failed:\n{result.stdout}{result.stderr}")
    debs = [f for f in os.listdir(out_dir) if f.endswith(".deb")]
    check(len(debs) == 1, f"cpack made {debs}")
    print(f"-- cpack: {debs[0]} in {seconds:.1f} s")
    return os.path.join(out_dir, debs[0])


def control_fields(deb):
    result, _ = run(["dpkg-deb", "-f", deb])
    check(result.returncode == 0, f"dpkg-deb -f failed: {result.stderr}")
    fields, key = {}, None
    for line in result.stdout.splitlines():
        if line.startswith(" ") and key:
            fields[key] += "\n" + line
        elif ":" in line:
            key, value = line.split(":", 1)
            fields[key] = value.strip()
    return fields


def check_control(deb):
    fields = control_fields(deb)
    print("-- control fields")
    for key in ("Package", "Version", "Architecture", "Section", "Depends", "Installed-Size"):
        print(f"   {key}: {fields.get(key)}")
    check(fields.get("Package") == "ondavi", f"package name {fields.get('Package')}")
    check(fields.get("Version") == "0.9", f"version {fields.get('Version')}")
    check(fields.get("Section") == "games", f"section {fields.get('Section')}")
    depends = {re.split(r"[ (]", d.strip())[0] for d in fields.get("Depends", "").split(",") if d.strip()}
    missing = [d for d in EXPECTED_DEPENDS if d not in depends]
    check(not missing, f"dependencies missing {missing} (Depends: {fields.get('Depends')})")


def check_file_list(deb):
    result, _ = run(["dpkg-deb", "-c", deb])
    check(result.returncode == 0, f"dpkg-deb -c failed: {result.stderr}")
    files = sorted(line.split()[-1].lstrip("./") for line in result.stdout.splitlines()
                   if not line.startswith("d"))
    print("-- files")
    for line in result.stdout.splitlines():
        if not line.startswith("d"):
            print("   " + line)
    check(files == EXPECTED_FILES, f"package files {files}, expected {EXPECTED_FILES}")


def desktop_entry(path):
    entry = {}
    with open(path) as f:
        for line in f:
            if "=" in line and not line.startswith("#"):
                key, value = line.rstrip("\n").split("=", 1)
                entry[key] = value
    return entry


def check_desktop_entry(root):
    path = os.path.join(root, f"usr/share/applications/{APP_ID}.desktop")
    result, _ = run(["desktop-file-validate", path])
    report("desktop-file-validate", result)
    check(result.returncode == 0 and not result.stdout.strip() and not result.stderr.strip(),
          "desktop-file-validate complained")
    entry = desktop_entry(path)
    check(entry.get("Exec", "").split()[0] == "ondavi", f"Exec={entry.get('Exec')}")
    check(entry.get("Icon") == APP_ID, f"Icon={entry.get('Icon')}")
    check(entry.get("StartupWMClass") == "ondavi", f"StartupWMClass={entry.get('StartupWMClass')}")
    check("Game" in entry.get("Categories", "").split(";"), f"Categories={entry.get('Categories')}")


def check_metainfo(root):
    path = os.path.join(root, f"usr/share/metainfo/{APP_ID}.metainfo.xml")
    result, _ = run(["appstreamcli", "validate", "--no-net", "--explain", path])
    report("appstreamcli validate --no-net", result)
    check(result.returncode == 0, "appstreamcli validate failed")
    with open(path) as f:
        text = f.read()
    check(f"<id>{APP_ID}</id>" in text, "metadata id differs from the application id")
    check(f'<launchable type="desktop-id">{APP_ID}.desktop</launchable>' in text,
          "metadata does not launch the desktop entry")
    check(re.search(r"<caption>[^<]+</caption>", text), "no screenshot caption")


def check_manual(root):
    path = os.path.join(root, "usr/share/man/man6/ondavi.6.gz")
    env = dict(os.environ, MANWIDTH="80", LC_ALL="C.UTF-8")
    result, _ = run(["man", "--warnings", "-l", path], env=env)
    print(f"-- man --warnings -l: exit {result.returncode}, {len(result.stdout.splitlines())} lines, "
          f"warnings: {result.stderr.strip() or 'none'}")
    check(result.returncode == 0 and not result.stderr.strip(), "the manual page has warnings")
    text = result.stdout
    for heading in ("NAME", "SYNOPSIS", "DESCRIPTION", "KEYS", "PROGRAMS", "FILES", "EXIT STATUS"):
        check(re.search(rf"^{heading}$", text, re.M), f"the manual page has no {heading} section")


def check_icons(root):
    for n in ICON_SIZES:
        path = os.path.join(root, f"usr/share/icons/hicolor/{n}x{n}/apps/{APP_ID}.png")
        with open(path, "rb") as f:
            head = f.read(26)
        check(head[:8] == b"\x89PNG\r\n\x1a\n" and head[12:16] == b"IHDR", f"{path} is not a PNG")
        width, height, depth, colour = struct.unpack(">IIBB", head[16:26])
        check((width, height) == (n, n), f"{n}x{n} icon is {width} x {height}")
        check(colour == 6 and depth == 8, f"{n}x{n} icon is not 8-bit RGBA")


def check_program(root, e2e_dir):
    binary = os.path.join(root, "usr/bin/ondavi")
    result, _ = run(["readelf", "-d", binary])
    check(result.returncode == 0, f"readelf failed: {result.stderr}")
    check("RPATH" not in result.stdout and "RUNPATH" not in result.stdout, "the program keeps a library path")
    result, _ = run(["ldd", binary])
    check(result.returncode == 0 and "not found" not in result.stdout, f"unresolved libraries:\n{result.stdout}")
    # The unpacked program under Xvfb, in a directory with the stand-in
    # programs: its window must show the title scene, and Escape end it.
    sys.path.insert(0, e2e_dir)
    import run_case
    xvfb = run_case.Xvfb()
    started = run_case.Run(binary, xvfb.display)
    try:
        run_case.scene_case(started)
    except run_case.CaseFailure as failure:
        raise Failure(f"the unpacked program: {failure}; its standard error: {started.stderr_text()!r}")
    finally:
        started.cleanup()
        xvfb.stop()
    print("-- the unpacked program showed the title scene and quit on Escape")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--e2e-dir", required=True)
    parser.add_argument("--keep", help="copy the package here")
    args = parser.parse_args()
    missing = [tool for tool in TOOLS if not shutil.which(tool)]
    if missing:
        print(f"FAILED: missing {' '.join(missing)} (scripts/setup.sh --tests installs them)", file=sys.stderr)
        return 1
    work = tempfile.mkdtemp(prefix="ondavi-package-")
    try:
        deb = build_package(os.path.abspath(args.build_dir), os.path.join(work, "out"))
        print(f"-- package size: {os.path.getsize(deb)} bytes")
        check_control(deb)
        check_file_list(deb)
        root = os.path.join(work, "root")
        result, _ = run(["dpkg-deb", "-x", deb, root])
        check(result.returncode == 0, f"dpkg-deb -x failed: {result.stderr}")
        check_desktop_entry(root)
        check_metainfo(root)
        check_manual(root)
        check_icons(root)
        check_program(root, os.path.abspath(args.e2e_dir))
        if args.keep:
            os.makedirs(args.keep, exist_ok=True)
            shutil.copy(deb, args.keep)
    except (Failure, subprocess.TimeoutExpired) as failure:
        print(f"FAILED: {failure}", file=sys.stderr)
        return 1
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("passed package")
    return 0


if __name__ == "__main__":
    sys.exit(main())
