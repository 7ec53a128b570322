#!/usr/bin/env python3
"""Builds the Debian package from this build folder, checks it with lintian
(not even a warning), its control and its contents, unpacks it with
dpkg-deb -x and runs the unpacked program with a scratch HOME on the X
display: an installed copy keeps its data in HOME/.local/share/Corvanel and
writes nothing beside itself; without the marker file it is a portable copy
again. Esc ends it with 0.

Usage: test_package.py BUILD_DIR PROJECT_VERSION   (needs DISPLAY)
"""
import ctypes
import ctypes.util
import os
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import time
import unittest

BUILD = os.path.abspath(sys.argv.pop(1))
VERSION = sys.argv.pop(1)
APP_ID = "example.corvanel.Corvanel"
MARKER = "corvanel-installed"
SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))

# ---------------------------------------------------------------- X input


class Display:
    """Real keyboard input through the XTEST extension of the X server."""

    def __init__(self):
        self.x11 = ctypes.CDLL("libX11.so.6")
        self.xtst = ctypes.CDLL("libXtst.so.6")
        self.x11.XOpenDisplay.restype = ctypes.c_void_p
        self.x11.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x11.XKeysymToKeycode.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.x11.XSetInputFocus.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int,
                                            ctypes.c_ulong]
        self.x11.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x11.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.xtst.XTestFakeKeyEvent.argtypes = [ctypes.c_void_p, ctypes.c_uint, ctypes.c_int,
                                                ctypes.c_ulong]
        self.display = self.x11.XOpenDisplay(None)
        if not self.display:
            raise RuntimeError("cannot open the X display " + os.environ.get("DISPLAY", ""))

    def close(self):
        self.x11.XCloseDisplay(self.display)

    def press_escape(self, window):
        """Gives `window` the keyboard focus, then presses and releases Esc."""
        revert_to_parent, current_time, xk_escape = 2, 0, 0xFF1B
        self.x11.XSetInputFocus(self.display, window, revert_to_parent, current_time)
        self.x11.XSync(self.display, 0)
        time.sleep(0.2)
        keycode = self.x11.XKeysymToKeycode(self.display, xk_escape)
        self.xtst.XTestFakeKeyEvent(self.display, keycode, 1, 0)
        self.xtst.XTestFakeKeyEvent(self.display, keycode, 0, 0)
        self.x11.XSync(self.display, 0)


def viewable_windows_of(pid):
    """Top-level windows that the process has mapped (no window manager runs,
    so they are children of the root window), largest first: a tooltip that
    pops up under the pointer is a top-level window too."""
    tree = subprocess.run(["xwininfo", "-root", "-children"], capture_output=True, text=True).stdout
    windows = []
    for window in re.findall(r"^\s+(0x[0-9a-f]+) ", tree, re.M):
        prop = subprocess.run(["xprop", "-id", window, "_NET_WM_PID"],
                              capture_output=True, text=True).stdout
        if prop.strip().endswith("= %d" % pid):
            info = subprocess.run(["xwininfo", "-id", window], capture_output=True, text=True).stdout
            if "Map State: IsViewable" in info:
                size = [int(v) for v in re.findall(r"(?:Width|Height): (\d+)", info)]
                windows.append((-size[0] * size[1] if len(size) == 2 else 0, int(window, 16)))
    return [window for _, window in sorted(windows)]


# ---------------------------------------------------------------- file watch

IN_OPEN, IN_NONBLOCK = 0x20, 0o4000


class OpenWatch:
    """The names of the files opened in one folder (inotify)."""

    def __init__(self, folder):
        self.libc = ctypes.CDLL(ctypes.util.find_library("c"), use_errno=True)
        self.fd = self.libc.inotify_init1(IN_NONBLOCK)
        if self.fd < 0 or self.libc.inotify_add_watch(self.fd, folder.encode(), IN_OPEN) < 0:
            raise OSError(ctypes.get_errno(), "inotify")
        self.opened = set()

    def collect(self):
        while True:
            try:
                data = os.read(self.fd, 65536)
            except BlockingIOError:
                return self.opened
            offset = 0
            while offset < len(data):
                _, mask, _, length = struct.unpack_from("iIII", data, offset)
                name = data[offset + 16:offset + 16 + length].rstrip(b"\0").decode()
                if mask & IN_OPEN and name:
                    self.opened.add(name)
                offset += 16 + length

    def close(self):
        os.close(self.fd)


# ---------------------------------------------------------------- helpers


def snapshot(folder):
    """Every path below `folder` with its kind, size and modification time."""
    state = {}
    for base, dirs, files in os.walk(folder):
        for name in dirs + files:
            path = os.path.join(base, name)
            st = os.lstat(path)
            state[os.path.relpath(path, folder)] = (st.st_mode, st.st_size, st.st_mtime_ns)
    return state


def program_environment(home):
    env = dict(os.environ, HOME=home, QT_QPA_PLATFORM="xcb")
    for name in ("XDG_DATA_HOME", "XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME"):
        env.pop(name, None)
    return env


class Package(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.scratch = tempfile.mkdtemp(prefix="corvanel-package-")
        out = os.path.join(cls.scratch, "out")
        # cpack installs what this folder has built: no second compile.
        subprocess.run(["cpack", "--config", os.path.join(BUILD, "CPackConfig.cmake"), "-B", out],
                       cwd=BUILD, check=True, stdout=subprocess.DEVNULL)
        arch = subprocess.run(["dpkg", "--print-architecture"], capture_output=True, text=True,
                              check=True).stdout.strip()
        cls.deb = os.path.join(out, f"corvanel_{VERSION}_{arch}.deb")
        assert os.path.isfile(cls.deb), os.listdir(out)
        cls.root = os.path.join(cls.scratch, "root")
        subprocess.run(["dpkg-deb", "-x", cls.deb, cls.root], check=True)
        cls.lib = os.path.join(cls.root, "usr", "lib", "corvanel")
        cls.display = Display()

    @classmethod
    def tearDownClass(cls):
        cls.display.close()
        shutil.rmtree(cls.scratch, ignore_errors=True)

    # -- the package itself

    def test_lintian_reports_nothing(self):
        result = subprocess.run(["lintian", "--fail-on", "warning", "--display-info", self.deb],
                                capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
        self.assertNotRegex(result.stdout, r"(?m)^[EW]: ")
        # Of its notes, those about the package; this build's compiler flags
        # are not Debian's (scripts/package.sh uses those).
        self.assertNotIn("binary-has-unneeded-section", result.stdout)

    def control_field(self, name):
        return subprocess.run(["dpkg-deb", "-f", self.deb, name], capture_output=True,
                              text=True, check=True).stdout.strip()

    def test_control_of_a_game_without_maintainer_scripts(self):
        # The menu entry says Game and the manual page is in section 6.
        self.assertEqual(self.control_field("Section"), "games")
        # Without it a Wayland session without X cannot start the program.
        recommends = [r.strip() for r in self.control_field("Recommends").split(",")]
        self.assertIn("qt6-wayland", recommends)
        # No ldconfig for a private module; nothing left after apt remove.
        members = subprocess.run(["dpkg-deb", "--ctrl-tarfile", self.deb], capture_output=True,
                                 check=True).stdout
        names = subprocess.run(["tar", "-t"], input=members, capture_output=True,
                               check=True).stdout.decode().split()
        self.assertEqual(sorted(n.lstrip("./") for n in names if n.strip("./")),
                         ["control", "md5sums"])

    def test_contents_in_their_places(self):
        usr = os.path.join(self.root, "usr")
        for path in ["lib/corvanel/corvanel", "lib/corvanel/libcorvanel_pageview.so",
                     "lib/corvanel/libcorvanel_linkcheck.so",
                     "lib/corvanel/" + MARKER, f"share/applications/{APP_ID}.desktop",
                     f"share/metainfo/{APP_ID}.metainfo.xml", "share/doc/corvanel/copyright",
                     "share/doc/corvanel/changelog.gz", "share/man/man6/corvanel.6.gz"] + \
                [f"share/icons/hicolor/{s}x{s}/apps/corvanel.png" for s in (16, 32, 48, 64, 128, 256)]:
            self.assertTrue(os.path.isfile(os.path.join(usr, path)), path)
        link = os.path.join(usr, "games", "corvanel")
        self.assertTrue(os.path.islink(link))
        self.assertFalse(os.path.exists(os.path.join(usr, "bin")))
        self.assertEqual(os.path.realpath(link), os.path.join(self.lib, "corvanel"))
        self.assertTrue(os.access(link, os.X_OK))

    def test_dependencies_from_the_libraries(self):
        depends = subprocess.run(["dpkg-deb", "-f", self.deb, "Depends"], capture_output=True,
                                 text=True, check=True).stdout
        # From the program and from the page view module.
        self.assertIn("libqt6widgets6", depends)
        self.assertIn("libqt6webenginewidgets6", depends)
        self.assertIn("libminizip1", depends)
        self.assertIn("qt6-qpa-plugins", depends)

    # -- the unpacked program

    def run_program(self, program, home, expect_created, while_shown=None):
        """Starts the program, waits until its window shows and `expect_created`
        exists, calls while_shown(window), presses Esc and returns the exit
        code."""
        process = subprocess.Popen([program], env=program_environment(home),
                                   stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        try:
            deadline = time.monotonic() + 60
            windows = []
            while time.monotonic() < deadline and process.poll() is None:
                windows = viewable_windows_of(process.pid)
                if windows and os.path.isdir(expect_created):
                    break
                time.sleep(0.2)
            output = lambda: process.stdout.read().decode(errors="replace") \
                if process.poll() is not None else ""
            self.assertIsNone(process.poll(), "the program ended early: " + output())
            self.assertTrue(windows, "no window shown")
            self.assertTrue(os.path.isdir(expect_created), expect_created)
            if while_shown:
                while_shown(windows[0])
            # Esc once; again only if the first key got lost on its way.
            # A loaded machine may take a while to deliver it.
            for _ in range(12):
                self.display.press_escape(windows[0])
                try:
                    return process.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    windows = viewable_windows_of(process.pid) or windows
            process.kill()
            process.wait()
            self.fail("Esc did not end the program; windows %s; output: %s" %
                      ([hex(w) for w in windows], output()))
        finally:
            if process.poll() is None:
                process.kill()
                process.wait()
            process.stdout.close()

    def test_installed_program_keeps_data_under_home(self):
        home = os.path.join(self.scratch, "home-installed")
        os.mkdir(home)
        data = os.path.join(home, ".local", "share", "Corvanel")
        before = snapshot(self.root)

        # First start: the data folder does not exist yet. A dock under X
        # finds the menu entry of the window by the class of its WM_CLASS.
        entry = os.path.join(self.root, "usr", "share", "applications", APP_ID + ".desktop")
        with open(entry, encoding="utf-8") as f:
            wm_class = re.search(r"(?m)^StartupWMClass=(.*)$", f.read())
        self.assertTrue(wm_class, "no StartupWMClass in the entry")
        classes = []

        def read_wm_class(window):
            prop = subprocess.run(["xprop", "-id", str(window), "WM_CLASS"],
                                  capture_output=True, text=True).stdout
            classes.extend(re.findall(r'"([^"]*)"', prop))
        code = self.run_program(os.path.join(self.root, "usr", "games", "corvanel"), home,
                                os.path.join(data, "images"), read_wm_class)
        self.assertEqual(classes[1:], [wm_class.group(1)])
        self.assertEqual(code, 0)
        self.assertTrue(os.path.isdir(os.path.join(data, "images")))
        self.assertEqual(snapshot(self.root), before, "written beside the program")

        # Second start: the data file, the settings and the header picture
        # there are read, and left as they were.
        record = "红色战士|https://www.zarvik.example/avatar/?id=1\r\n".encode("gbk")
        settings = b"[Web]\r\ntop=-120\r\nleft=-35\r\n"
        with open(os.path.join(data, "AvatarDate.vrk"), "wb") as f:
            f.write(record)
        with open(os.path.join(data, "save.ini"), "wb") as f:
            f.write(settings)
        shutil.copy(os.path.join(SOURCE, "src", "resources", "pictures", "banner.jpg"),
                    os.path.join(data, "title.jpg"))
        watch = OpenWatch(data)
        try:
            code = self.run_program(os.path.join(self.root, "usr", "games", "corvanel"), home,
                                    os.path.join(data, "images"))
            opened = watch.collect()
        finally:
            watch.close()
        self.assertEqual(code, 0)
        self.assertLessEqual({"AvatarDate.vrk", "save.ini", "title.jpg"}, opened)
        with open(os.path.join(data, "AvatarDate.vrk"), "rb") as f:
            self.assertEqual(f.read(), record)
        with open(os.path.join(data, "save.ini"), "rb") as f:
            self.assertEqual(f.read(), settings)
        self.assertEqual(snapshot(self.root), before, "written beside the program")

    def test_without_marker_the_program_folder_is_the_run_directory(self):
        portable = os.path.join(self.scratch, "portable")
        shutil.copytree(self.lib, portable, symlinks=True)
        os.remove(os.path.join(portable, MARKER))
        home = os.path.join(self.scratch, "home-portable")
        os.mkdir(home)
        code = self.run_program(os.path.join(portable, "corvanel"), home,
                                os.path.join(portable, "images"))
        self.assertEqual(code, 0)
        self.assertFalse(os.path.exists(os.path.join(home, ".local", "share", "Corvanel")))


if __name__ == "__main__":
    unittest.main(verbosity=2)
