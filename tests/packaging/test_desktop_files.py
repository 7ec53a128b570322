#!/usr/bin/env python3
"""The desktop entry, metainfo and icons pass the freedesktop validators and
agree with each other and with the project; the per-user menu entry of the
portable folder starts the right program whatever its path holds.

Usage: test_desktop_files.py SOURCE_DIR PROJECT_VERSION
"""
import os
import struct
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET

SOURCE = os.path.abspath(sys.argv.pop(1))
VERSION = sys.argv.pop(1)
APP_ID = "example.corvanel.Corvanel"
PACKAGING = os.path.join(SOURCE, "packaging")
DESKTOP = os.path.join(PACKAGING, APP_ID + ".desktop")
METAINFO = os.path.join(PACKAGING, APP_ID + ".metainfo.xml")
ICONS = os.path.join(SOURCE, "src", "resources", "icons", "hicolor")
SIZES = (16, 32, 48, 64, 128, 256)


def read_entry(path):
    """The [Desktop Entry] group as a dict of raw values."""
    entry = {}
    with open(path, encoding="utf-8") as f:
        for line in f:
            line = line.rstrip("\n")
            if line and not line.startswith(("#", "[")):
                key, _, value = line.partition("=")
                entry[key] = value
    return entry


def exec_argv(value):
    """Splits an Exec value as a launcher does: string escapes first, then
    quoted arguments with \\ " ` $ escaped, then %% as %."""
    unescaped, i = [], 0
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value):
            unescaped.append({"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
                             .get(value[i + 1], "\\" + value[i + 1]))
            i += 2
        else:
            unescaped.append(value[i])
            i += 1
    text = "".join(unescaped)
    args, current, quoted, in_arg, i = [], [], False, False, 0
    while i < len(text):
        c = text[i]
        if quoted:
            if c == "\\" and i + 1 < len(text) and text[i + 1] in '"`$\\':
                current.append(text[i + 1])
                i += 1
            elif c == '"':
                quoted = False
            else:
                current.append(c)
        elif c == '"':
            quoted, in_arg = True, True
        elif c == " ":
            if in_arg:
                args.append("".join(current))
                current, in_arg = [], False
        else:
            current.append(c)
            in_arg = True
        i += 1
    if in_arg:
        args.append("".join(current))
    return [a.replace("%%", "%") for a in args]


def png_size(path):
    with open(path, "rb") as f:
        head = f.read(24)
    assert head[:8] == b"\x89PNG\r\n\x1a\n", path
    return struct.unpack(">II", head[16:24])


class DesktopFiles(unittest.TestCase):
    def test_validators_pass(self):
        result = subprocess.run(["desktop-file-validate", DESKTOP],
                                capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        result = subprocess.run(["appstreamcli", "validate", "--no-net", METAINFO],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)

    def test_entry_names_the_program_in_english_and_chinese(self):
        entry = read_entry(DESKTOP)
        self.assertEqual(entry["Categories"], "Game;")
        for key in ("Name", "Comment", "Name[zh_CN]", "GenericName[zh_CN]", "Comment[zh_CN]"):
            self.assertTrue(entry.get(key), key)
        self.assertEqual(entry["Exec"], "corvanel")
        self.assertEqual(entry["Icon"], "corvanel")
        # The class of the windows' WM_CLASS, by which a dock under X finds
        # the entry of a window (test_package reads it off the program).
        self.assertEqual(entry["StartupWMClass"], "corvanel")

    def test_metainfo_matches_project(self):
        root = ET.parse(METAINFO).getroot()
        self.assertEqual(root.findtext("id"), APP_ID)
        self.assertEqual(root.findtext("launchable"), os.path.basename(DESKTOP))
        self.assertEqual(root.findtext("project_license"), "GPL-3.0-or-later")
        # The newest release is the version being built.
        self.assertEqual(root.find("releases/release").get("version"), VERSION)
        image = root.findtext("screenshots/screenshot/image")
        self.assertTrue(os.path.isfile(os.path.join(SOURCE, "docs", os.path.basename(image))), image)
        with open(os.path.join(SOURCE, "LICENSE"), encoding="utf-8") as f:
            licence = f.read()
        self.assertIn("GNU GENERAL PUBLIC LICENSE", licence)
        self.assertIn("Version 3, 29 June 2007", licence)

    def test_icons_in_every_size(self):
        for size in SIZES:
            path = os.path.join(ICONS, f"{size}x{size}", "apps", "corvanel.png")
            self.assertEqual(png_size(path), (size, size), path)

    def install_user_entry(self, program, env):
        subprocess.run(["bash", os.path.join(PACKAGING, "install-user-entry.sh"), program],
                       env=env, check=True)

    def check_user_entry(self, data, program):
        path = os.path.join(data, "applications", APP_ID + ".desktop")
        result = subprocess.run(["desktop-file-validate", path], capture_output=True, text=True)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ""))
        entry, source = read_entry(path), read_entry(DESKTOP)
        self.assertEqual(exec_argv(entry.pop("Exec")), [program])
        source.pop("Exec")
        self.assertEqual(entry, source)
        for size in SIZES:
            icon = os.path.join(data, "icons", "hicolor", f"{size}x{size}", "apps", "corvanel.png")
            self.assertEqual(png_size(icon), (size, size))

    def test_user_entry_starts_the_portable_program(self):
        folders = ["Corvanel", "my games/Corvanel", 'a "quoted" name', "cost $HOME `id` 100%",
                   "back\\slash\\\\twice", "纸娃娃 收藏", "semi;colon=equals#hash"]
        for folder in folders:
            with self.subTest(folder=folder), tempfile.TemporaryDirectory() as scratch:
                program = os.path.join(scratch, folder, "corvanel")
                env = dict(os.environ, XDG_DATA_HOME=os.path.join(scratch, "data"))
                self.install_user_entry(program, env)
                self.check_user_entry(os.path.join(scratch, "data"), program)

    def test_user_entry_defaults_to_home_and_replaces_an_old_one(self):
        with tempfile.TemporaryDirectory() as scratch:
            env = dict(os.environ, HOME=scratch)
            env.pop("XDG_DATA_HOME", None)
            data = os.path.join(scratch, ".local", "share")
            self.install_user_entry(os.path.join(scratch, "old", "corvanel"), env)
            program = os.path.join(scratch, "new", "corvanel")
            self.install_user_entry(program, env)
            self.check_user_entry(data, program)

    def test_user_entry_refuses_a_line_break(self):
        with tempfile.TemporaryDirectory() as scratch:
            env = dict(os.environ, XDG_DATA_HOME=scratch)
            result = subprocess.run(
                ["bash", os.path.join(PACKAGING, "install-user-entry.sh"), scratch + "/a\nb/corvanel"],
                env=env, capture_output=True)
            self.assertNotEqual(result.returncode, 0)
            self.assertFalse(os.path.exists(os.path.join(scratch, "applications", APP_ID + ".desktop")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
