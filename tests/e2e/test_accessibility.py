#!/usr/bin/env python3
"""The installed program read and driven through the accessibility bus, as a
screen reader does it.

The program is installed with cmake --install into a fresh folder and runs
as a user runs it: a process of its own with a clean environment (DISPLAY,
HOME, PATH and LANG) and, when the tests run as root, as the unprivileged
user nobody. It runs on a private session bus (dbus-run-session) with the
accessibility bus launched and switched on as a desktop does when a screen
reader starts; this script, in a second part run on that bus, reads the
program with pyatspi: the list's items, a selection made through the list
that the status bar follows, the events a client hears, buttons pressed
through their actions, the names and descriptions of the controls, the
keyboard focus on the owners of the two pop-up menus, and the gallery: a
window of its own, its tiles and controls named, opened from the keyboard.

Usage: test_accessibility.py BUILD_DIR CMAKE_COMMAND   (needs DISPLAY)
"""
import os
import pwd
import shutil
import signal
import subprocess
import sys
import tempfile
import time
import unittest

SOURCE = os.path.abspath(os.path.join(os.path.dirname(__file__), "..", ".."))
RECORDS = ["甲", "乙", "丙"]


# ------------------------------------------------------------ the outer part


def run_outer(build, cmake):
    scratch = tempfile.mkdtemp(prefix="corvanel-a11y-")
    try:
        os.chmod(scratch, 0o755)
        program = os.path.join(scratch, "program")
        home = os.path.join(scratch, "home")
        os.mkdir(home)
        subprocess.run([cmake, "--install", build, "--prefix", program], check=True,
                       stdout=subprocess.DEVNULL)
        lines = "".join("%s|127.0.0.1:9/avatar?id=%d\r\n" % (name, i)
                        for i, name in enumerate(RECORDS))
        with open(os.path.join(program, "AvatarDate.vrk"), "wb") as f:
            f.write(lines.encode("gbk"))
        # 乙 has a picture; the others show the placeholder.
        os.makedirs(os.path.join(program, "images"), exist_ok=True)
        shutil.copy(os.path.join(SOURCE, "src", "resources", "pictures", "banner.jpg"),
                    os.path.join(program, "images", "乙.jpg"))
        script = os.path.join(scratch, "test_accessibility.py")
        shutil.copy(os.path.abspath(__file__), script)
        authority = os.environ.get("XAUTHORITY")
        if authority and os.path.exists(authority):
            shutil.copy(authority, os.path.join(home, ".Xauthority"))

        command = ["env", "-i", "DISPLAY=" + os.environ["DISPLAY"], "HOME=" + home,
                   "PATH=/usr/local/bin:/usr/bin:/bin", "LANG=C.UTF-8",
                   "dbus-run-session", "--", "/usr/bin/python3", script, "--inner", program]
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            for folder, dirs, files in os.walk(scratch):
                for name in [folder] + [os.path.join(folder, n) for n in dirs + files]:
                    os.lchown(name, nobody.pw_uid, nobody.pw_gid)
            command = ["setpriv", "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                       "--clear-groups", "--"] + command
        # The session's own services (the accessibility bus, its registry)
        # would outlive it and hold the test's output open: the program's
        # process group ends with it.
        log = os.path.join(scratch, "output.txt")
        with open(log, "wb") as output:
            inner = subprocess.Popen(command, cwd=home, stdout=output, stderr=subprocess.STDOUT,
                                     start_new_session=True)
            try:
                code = inner.wait(timeout=240)
            except subprocess.TimeoutExpired:
                code = "timeout"
            try:
                os.killpg(inner.pid, signal.SIGKILL)
            except ProcessLookupError:
                pass
            inner.wait()
        with open(log, "rb") as output:
            sys.stdout.write(output.read().decode("utf-8", "replace"))
        return 0 if code == 0 else 1
    finally:
        shutil.rmtree(scratch, ignore_errors=True)


# ------------------------------------------------------------ the inner part

PROGRAM = None


def wait_for(check, timeout=10.0, step=0.1):
    """The first true result of check() within timeout seconds, or None."""
    end = time.monotonic() + timeout
    while True:
        try:
            result = check()
        except Exception:  # the tree changes under the walk
            result = None
        if result:
            return result
        if time.monotonic() > end:
            return None
        time.sleep(step)


def switch_accessibility_on():
    """What a desktop does when a screen reader starts."""
    for prop in ("IsEnabled", "ScreenReaderEnabled"):
        subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                        "/org/a11y/bus", "org.freedesktop.DBus.Properties.Set",
                        "string:org.a11y.Status", "string:" + prop, "variant:boolean:true"],
                       check=True, stdout=subprocess.DEVNULL)


def walk(node, depth=0):
    yield node
    if depth > 40:
        return
    for i in range(node.childCount):
        child = node.getChildAtIndex(i)
        if child is not None:
            yield from walk(child, depth + 1)


class ScreenReaderTest(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        import pyatspi
        cls.pyatspi = pyatspi
        cls.launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher",
                                         "--launch-immediately"])
        if not wait_for(lambda: subprocess.run(
                ["dbus-send", "--session", "--print-reply", "--dest=org.a11y.Bus",
                 "/org/a11y/bus", "org.a11y.Bus.GetAddress"],
                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL).returncode == 0):
            raise RuntimeError("the accessibility bus did not start")
        switch_accessibility_on()
        cls.process = subprocess.Popen([os.path.join(PROGRAM, "corvanel")], cwd=os.environ["HOME"],
                                       stdout=subprocess.PIPE, stderr=subprocess.STDOUT)
        cls.app = wait_for(cls.find_application, timeout=60)
        if cls.app is None:
            cls.tearDownClass()
            raise RuntimeError("the program did not appear on the accessibility bus")
        cls.window = wait_for(lambda: next(
            (c for c in cls.app if c is not None and c.getRole() == pyatspi.ROLE_FRAME
             and c.name.startswith("Corvanel")), None), timeout=30)

    @classmethod
    def find_application(cls):
        desktop = cls.pyatspi.Registry.getDesktop(0)
        for app in desktop:
            if app is not None and app.get_process_id() == cls.process.pid:
                return app
        return None

    @classmethod
    def tearDownClass(cls):
        if cls.process.poll() is None:
            cls.process.kill()
        output = cls.process.communicate()[0]
        if output:
            sys.stderr.write("The program's output:\n" + output.decode("utf-8", "replace")[-4000:])
        cls.launcher.terminate()
        cls.launcher.wait()

    # -------------------------------------------------------------- helpers

    def find(self, role, name=None, root=None, showing=None):
        pyatspi = self.pyatspi
        for node in walk(root or self.window):
            if node.getRole() != role or (name is not None and node.name != name):
                continue
            if showing is not None and node.getState().contains(pyatspi.STATE_SHOWING) != showing:
                continue
            return node
        return None

    def listen(self, kind):
        """Keeps (source name, detail1) of every event of `kind` from now on,
        and for a change of children (source name, the child's name)."""
        heard = []

        def on_event(event):
            try:
                if event.type.startswith("object:children-changed"):
                    heard.append((event.source.name, event.any_data.name))
                else:
                    heard.append((event.source.name, event.detail1))
            except Exception:
                heard.append((None, event.detail1))
        self.pyatspi.Registry.registerEventListener(on_event, kind)
        self.addCleanup(self.pyatspi.Registry.deregisterEventListener, on_event, kind)
        return heard

    def hears(self, heard, event, timeout=10.0):
        """Lets the events come in until `event` is among them."""
        from gi.repository import GLib
        context = GLib.MainContext.default()
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            while context.iteration(False):
                pass
            if event in heard:
                return True
            time.sleep(0.05)
        return False

    def name_list(self):
        return self.find(self.pyatspi.ROLE_LIST, "记录列表")

    def items(self):
        names = self.name_list()
        return [names.getChildAtIndex(i) for i in range(names.childCount)
                if names.getChildAtIndex(i).getRole() == self.pyatspi.ROLE_LIST_ITEM]

    def label_texts(self):
        return [n.name for n in walk(self.window) if n.getRole() == self.pyatspi.ROLE_LABEL]

    def press(self, button):
        action = button.queryAction()
        names = [action.getName(i) for i in range(action.nActions)]
        self.assertIn("Press", names)
        action.doAction(names.index("Press"))

    def focus_window(self):
        """Gives the main window the X input focus (no window manager runs),
        which makes it the active window."""
        window = subprocess.run(["xdotool", "search", "--onlyvisible", "--pid",
                                 str(self.process.pid), "--name", "^Corvanel"],
                                capture_output=True, text=True)
        ids = window.stdout.split()
        self.assertTrue(ids, "no window of the program")
        subprocess.run(["xdotool", "windowfocus", "--sync", ids[-1]], check=True)

    # ---------------------------------------------------------------- tests

    def test_1_list_items_are_the_records(self):
        pyatspi = self.pyatspi
        self.assertIsNotNone(self.window, "no main window on the bus")
        names = self.name_list()
        self.assertIsNotNone(names, "no list named 记录列表")
        self.assertIsNotNone(names.queryTable())
        self.assertEqual(names.queryTable().nRows, len(RECORDS))
        items = self.items()
        self.assertEqual([item.name for item in items], RECORDS)
        for row, item in enumerate(items):
            self.assertEqual(item.getIndexInParent(), row)
            states = item.getState()
            self.assertTrue(states.contains(pyatspi.STATE_SELECTABLE))
            self.assertFalse(states.contains(pyatspi.STATE_SELECTED))

    def test_1_nothing_selected_the_status_bar_reads_no_colon(self):
        # Its tip is the colon alone then; a screen reader has nothing to say.
        status = self.find(self.pyatspi.ROLE_STATUS_BAR)
        self.assertIsNotNone(status)
        self.assertEqual(status.name, "状态栏")
        self.assertEqual(status.description, "")

    def test_2_selecting_an_item_selects_the_record(self):
        pyatspi = self.pyatspi
        names = self.name_list()
        selected = self.listen("object:state-changed:selected")
        self.assertTrue(names.queryTable().addRowSelection(1))
        self.assertTrue(wait_for(lambda: "标题:乙" in self.label_texts()),
                        "the status bar shows %s" % self.label_texts())
        self.assertIn("地址:127.0.0.1:9/avatar?id=1", self.label_texts())
        self.assertTrue(self.items()[1].getState().contains(pyatspi.STATE_SELECTED))
        self.assertFalse(self.items()[0].getState().contains(pyatspi.STATE_SELECTED))
        self.assertEqual(list(names.queryTable().getSelectedRows()), [1])
        self.assertTrue(self.hears(selected, ("乙", 1)), selected)
        status = self.find(pyatspi.ROLE_STATUS_BAR)
        self.assertEqual(status.description, "乙：127.0.0.1:9/avatar?id=1")
        # Its picture, named after it.
        picture = self.find(pyatspi.ROLE_IMAGE, "“乙”的预览图", showing=True)
        self.assertIsNotNone(picture, "no picture named after the record")

        # Through the item's own action: 丙 has no picture.
        action = self.items()[2].queryAction()
        action.doAction(0)
        self.assertTrue(wait_for(lambda: "标题:丙" in self.label_texts()))
        self.assertIsNotNone(self.find(pyatspi.ROLE_IMAGE, "暂无预览图", showing=True))
        self.assertTrue(self.hears(selected, ("乙", 0)), selected)
        self.assertTrue(self.hears(selected, ("丙", 1)), selected)

    def test_3_buttons_press_through_their_actions(self):
        pyatspi = self.pyatspi
        names = self.name_list()
        names.queryTable().addRowSelection(0)
        self.assertTrue(wait_for(lambda: "标题:甲" in self.label_texts()))
        # 选中项下移 moves 甲 below 乙; the list's items follow.
        self.press(self.find(pyatspi.ROLE_PUSH_BUTTON, "选中项下移"))
        self.assertTrue(wait_for(lambda: [i.name for i in self.items()] == ["乙", "甲", "丙"]),
                        [i.name for i in self.items()])
        self.assertTrue(wait_for(lambda: self.items()[1].getState().contains(
            pyatspi.STATE_SELECTED)))
        # 新增记录 opens the add window, whose boxes are named; filled in
        # and confirmed, the record joins the list, and the client hears so.
        added = self.listen("object:children-changed:add")
        self.press(self.find(pyatspi.ROLE_PUSH_BUTTON, "新增记录"))
        dialog = wait_for(lambda: next(
            (c for c in self.app if c is not None and c.name == "新增"
             and c.getState().contains(pyatspi.STATE_SHOWING)), None))
        self.assertIsNotNone(dialog, "no add window: %s" % [c.name for c in self.app])
        fields = [n for n in walk(dialog) if n.getRole() == pyatspi.ROLE_TEXT]
        self.assertEqual([f.name for f in fields], ["名称", "网址"])
        self.assertTrue(fields[0].queryEditableText().setTextContents("丁"))
        self.assertTrue(fields[1].queryEditableText().setTextContents("127.0.0.1:9/avatar?id=3"))
        self.press(self.find(pyatspi.ROLE_PUSH_BUTTON, "确定", root=dialog))
        self.assertTrue(wait_for(lambda: "丁" in [i.name for i in self.items()]),
                        [i.name for i in self.items()])
        self.assertTrue(self.hears(added, ("记录列表", "丁")), added)
        self.assertEqual(self.items()[3].name, "丁")
        # 删除记录 asks first; the record goes, and the client hears so.
        removed = self.listen("object:children-changed:remove")
        names.queryTable().addRowSelection(3)
        self.assertTrue(wait_for(lambda: "标题:丁" in self.label_texts()))
        self.press(self.find(pyatspi.ROLE_PUSH_BUTTON, "删除记录"))
        question = wait_for(lambda: next(
            (c for c in self.app if c is not None and c.getRole() != pyatspi.ROLE_FRAME
             and c.getState().contains(pyatspi.STATE_SHOWING)), None))
        self.assertIsNotNone(question, "no question before the record goes")
        buttons = [n for n in walk(question) if n.getRole() == pyatspi.ROLE_PUSH_BUTTON]
        self.press(next(b for b in buttons if b.name in ("确定", "是", "OK", "&OK", "Yes", "&Yes")))
        self.assertTrue(wait_for(lambda: [i.name for i in self.items()] == ["乙", "甲", "丙"]),
                        [i.name for i in self.items()])
        # The item is gone by the time a client would ask its name.
        self.assertTrue(self.hears(removed, ("记录列表", "")), removed)

    def test_4_every_control_is_named(self):
        pyatspi = self.pyatspi
        unnamed = [(n.getRoleName(), n.getIndexInParent()) for n in walk(self.window)
                   if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_IMAGE,
                                      pyatspi.ROLE_TEXT, pyatspi.ROLE_LIST) and not n.name]
        self.assertEqual(unnamed, [])
        for name in ("页面上移", "页面右移", "页面左移", "页面下移", "调整间距：1像素",
                     "下载图片", "本地图片", "复制地址", "打开地址或动画地址"):
            self.assertIsNotNone(self.find(pyatspi.ROLE_PUSH_BUTTON, name), name)
        self.assertIsNotNone(self.find(pyatspi.ROLE_IMAGE, "顶部图"))
        self.assertIsNotNone(self.find(pyatspi.ROLE_TEXT, "查找记录"))
        # The step button says its step as it changes.
        self.press(self.find(pyatspi.ROLE_PUSH_BUTTON, "调整间距：1像素"))
        self.assertTrue(wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "调整间距：10像素")))
        self.press(self.find(pyatspi.ROLE_PUSH_BUTTON, "调整间距：10像素"))
        step = wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "调整间距：100像素"))
        self.assertIsNotNone(step, "no step of 100")
        self.press(step)
        self.assertTrue(wait_for(lambda: self.find(pyatspi.ROLE_PUSH_BUTTON, "调整间距：1像素")))
        # Tooltips are descriptions.
        up = self.find(pyatspi.ROLE_PUSH_BUTTON, "选中项上移")
        self.assertEqual(up.description, "选中项上移\n快捷键:Ctrl+U")

    def test_5_keyboard_focus(self):
        # The header picture and 打开 take the keyboard focus, from which
        # Shift+F10 or the menu key and Space bring up "顶部图" and "打开项"
        # (the keys themselves are pressed in the widget tests).
        pyatspi = self.pyatspi
        self.name_list().queryTable().addRowSelection(0)
        self.assertTrue(wait_for(lambda: "标题:乙" in self.label_texts()))
        self.focus_window()
        for role, name in ((pyatspi.ROLE_IMAGE, "顶部图"),
                           (pyatspi.ROLE_PUSH_BUTTON, "打开地址或动画地址")):
            control = self.find(role, name)
            self.assertTrue(control.getState().contains(pyatspi.STATE_FOCUSABLE), name)
            self.assertTrue(control.queryComponent().grabFocus(), name)
            self.assertTrue(wait_for(lambda: control.getState().contains(pyatspi.STATE_FOCUSED)),
                            name)

        # The list takes the focus: the client hears that its current record
        # has it.
        focused = self.listen("object:state-changed:focused")
        self.assertTrue(self.name_list().queryComponent().grabFocus())
        self.assertTrue(self.hears(focused, ("乙", 1)), focused)
        self.assertTrue(self.items()[0].getState().contains(pyatspi.STATE_FOCUSED))


    def test_6_gallery_is_a_window(self):
        pyatspi = self.pyatspi
        # 甲's picture cannot be read; 乙 has one, 丙 none.
        with open(os.path.join(PROGRAM, "images", "甲.jpg"), "wb") as f:
            f.write(b"not a picture")
        # Ctrl+G from the keyboard, the G held on after Ctrl comes up: the
        # key repeats in the window it opened (as when a synthetic Ctrl+G
        # sends its release to the main window, where it went down).
        self.focus_window()
        subprocess.run(["xdotool", "keydown", "ctrl+g"], check=True)
        self.addCleanup(subprocess.run, ["xdotool", "keyup", "ctrl+g"])
        gallery = wait_for(lambda: next(
            (c for c in self.app if c is not None and c.name == "图片一览"
             and c.getState().contains(pyatspi.STATE_SHOWING)), None), timeout=30)
        self.assertIsNotNone(gallery, "no gallery: %s" % [c.name for c in self.app])
        subprocess.run(["xdotool", "keyup", "ctrl"], check=True)
        filter_box = self.find(pyatspi.ROLE_TEXT, "筛选名称或地址", root=gallery)
        self.assertIsNotNone(filter_box)
        time.sleep(1.5)
        subprocess.run(["xdotool", "keyup", "g"], check=True)
        text = filter_box.queryText()
        self.assertEqual(text.getText(0, -1), "")

        # A window of its own, as the main window is.
        self.assertEqual(gallery.getRole(), pyatspi.ROLE_FRAME)

        # A key held down in the filter repeats there.
        self.assertTrue(filter_box.queryComponent().grabFocus())
        self.assertTrue(wait_for(lambda: filter_box.getState().contains(pyatspi.STATE_FOCUSED)))
        subprocess.run(["xdotool", "keydown", "a"], check=True)
        self.addCleanup(subprocess.run, ["xdotool", "keyup", "a"])
        self.assertTrue(wait_for(lambda: len(text.getText(0, -1)) >= 3, timeout=10),
                        text.getText(0, -1))
        subprocess.run(["xdotool", "keyup", "a"], check=True)
        self.assertEqual(set(text.getText(0, -1)), {"a"})
        self.assertTrue(filter_box.queryEditableText().setTextContents(""))

        # The tiles are the records, each saying what shows instead of its
        # picture.
        tiles = self.find(pyatspi.ROLE_LIST, "图片一览", root=gallery)
        self.assertIsNotNone(tiles)

        def read_tiles():
            items = [tiles.getChildAtIndex(i) for i in range(tiles.childCount)]
            return [(item.name, item.description) for item in items]
        expected = [("乙", ""), ("甲", "无法显示"), ("丙", "无图片")]
        self.assertTrue(wait_for(lambda: read_tiles() == expected), read_tiles())

        # Every control says what it does.
        unnamed = [(n.getRoleName(), n.getIndexInParent()) for n in walk(gallery)
                   if n.getRole() in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_CHECK_BOX,
                                      pyatspi.ROLE_TEXT, pyatspi.ROLE_LIST) and not n.name]
        self.assertEqual(unnamed, [])
        self.assertIsNotNone(self.find(pyatspi.ROLE_PUSH_BUTTON, "清除筛选", root=gallery))
        self.assertIsNotNone(self.find(pyatspi.ROLE_CHECK_BOX, "只看缺少图片", root=gallery))


def run_inner(program):
    global PROGRAM
    PROGRAM = program
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(ScreenReaderTest)
    result = unittest.TextTestRunner(verbosity=2).run(suite)
    return 0 if result.wasSuccessful() else 1


if __name__ == "__main__":
    if len(sys.argv) == 3 and sys.argv[1] == "--inner":
        sys.exit(run_inner(sys.argv[2]))
    if len(sys.argv) != 3:
        sys.exit(__doc__)
    sys.exit(run_outer(sys.argv[1], sys.argv[2]))
