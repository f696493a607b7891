#!/usr/bin/python3
"""Installs the build into a temporary prefix and checks what the desktop needs to hand sign-in
callbacks to the client: the program, its desktop entry for the ostrevan scheme and its icon.

Exit status 77 (skipped) when desktop-file-validate is missing, after every other check passed.
"""

import argparse
import configparser
import os
import shlex
import shutil
import subprocess
import sys
import tempfile
import xml.etree.ElementTree as ElementTree

SCHEME_HANDLER = "x-scheme-handler/ostrevan"
SKIPPED = 77


def fail(message):
    print(f"FAIL: {message}", file=sys.stderr)
    sys.exit(1)


def install(cmake, build_dir, prefix):
    result = subprocess.run([cmake, "--install", build_dir, "--prefix", prefix],
                            stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True, timeout=120)
    if result.returncode != 0:
        fail(f"cmake --install exited with {result.returncode}:\n{result.stdout}")


def read_entry(path):
    # Desktop entries are key files: keep key case, and take values verbatim (no interpolation).
    parser = configparser.ConfigParser(interpolation=None, delimiters=("=",))
    parser.optionxform = str
    with open(path, encoding="utf-8") as entry:
        parser.read_file(entry)
    if "Desktop Entry" not in parser:
        fail(f"{path} has no [Desktop Entry] group")
    return parser["Desktop Entry"]


def split_list(value):
    return [item for item in value.split(";") if item]


def check_entry(entry, prefix):
    expected = {"Type": "Application", "Name": "Ostrevan", "Terminal": "false"}
    for key, value in expected.items():
        if entry.get(key) != value:
            fail(f"{key}={entry.get(key)!r}, expected {value!r}")
    if SCHEME_HANDLER not in split_list(entry.get("MimeType", "")):
        fail(f"MimeType={entry.get('MimeType')!r} does not declare {SCHEME_HANDLER}")
    if "Network" not in split_list(entry.get("Categories", "")):
        fail(f"Categories={entry.get('Categories')!r} lacks Network")

    # The URL must reach the program as one argument: the single-URL field code, once, on its own.
    exec_args = shlex.split(entry.get("Exec", ""))
    if not exec_args or exec_args[-1] != "%u" or exec_args.count("%u") != 1:
        fail(f"Exec={entry.get('Exec')!r} must end with one %u")
    if any(arg.startswith("%") and arg != "%u" for arg in exec_args):
        fail(f"Exec={entry.get('Exec')!r} holds another field code")
    program = exec_args[0]
    installed = os.path.join(prefix, "bin", os.path.basename(program))
    if not os.path.isfile(installed) or not os.access(installed, os.X_OK):
        fail(f"Exec names {program!r}, but {installed} is not an installed executable")

    icon = entry.get("Icon", "")
    if not icon or os.sep in icon:
        fail(f"Icon={icon!r} must be a theme icon name")
    return icon


def check_icon(prefix, icon):
    path = os.path.join(prefix, "share", "icons", "hicolor", "scalable", "apps", icon + ".svg")
    if not os.path.isfile(path):
        fail(f"icon {path} is not installed")
    root = ElementTree.parse(path).getroot()
    if root.tag != "{http://www.w3.org/2000/svg}svg":
        fail(f"{path} is not an SVG document (root {root.tag})")


def validate(path):
    validator = shutil.which("desktop-file-validate")
    if validator is None:
        return False
    result = subprocess.run([validator, path], stdout=subprocess.PIPE, stderr=subprocess.STDOUT, text=True,
                            timeout=30)
    if result.returncode != 0:
        fail(f"desktop-file-validate rejects {path}:\n{result.stdout}")
    if result.stdout.strip():
        print(result.stdout.strip())
    return True


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--cmake", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--bundle-identifier", required=True)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory(prefix="ostrevan-install-") as prefix:
        install(args.cmake, args.build_dir, prefix)
        entry_path = os.path.join(prefix, "share", "applications", args.bundle_identifier + ".desktop")
        if not os.path.isfile(entry_path):
            fail(f"desktop entry {entry_path} is not installed")
        icon = check_entry(read_entry(entry_path), prefix)
        check_icon(prefix, icon)
        if not validate(entry_path):
            print("SKIP: desktop-file-validate is not installed (Debian package desktop-file-utils); "
                  "every other check passed")
            return SKIPPED
    print("installed desktop entry, program and icon are in order")
    return 0


if __name__ == "__main__":
    sys.exit(main())
