#!/usr/bin/env python3
"""scripts/setup.sh as a user who is not root runs it: with sudo it installs
the missing packages through sudo; without sudo it stops, naming the command
that root has to run. Neither installs anything here: dpkg-query and sudo
are stand-ins that report every package missing and record their call.

Usage: test_setup_script.py SOURCE_DIR
"""
import os
import pwd
import shutil
import stat
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # the source tree stays as it is
from standins import write_program  # noqa: E402

SOURCE = os.path.abspath(sys.argv.pop(1))


class SetupScript(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="corvanel-setup-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        os.chmod(self.scratch, 0o777)
        self.script = os.path.join(self.scratch, "setup.sh")
        shutil.copy(os.path.join(SOURCE, "scripts", "setup.sh"), self.script)
        os.chmod(self.script, 0o644)
        # The commands the script finds: its own few tools, no sudo unless a
        # test puts one there, a dpkg-query that knows no package.
        self.bin = os.path.join(self.scratch, "bin")
        os.mkdir(self.bin)
        for tool in ("grep", "id", "env"):
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))
        write_program(os.path.join(self.bin, "dpkg-query"), "exit 1\n")
        self.called = os.path.join(self.scratch, "called")

    def run_script(self):
        command = ["/bin/bash", self.script]
        if os.geteuid() == 0:
            nobody = pwd.getpwnam("nobody")
            command = [shutil.which("setpriv"), "--reuid=%d" % nobody.pw_uid, "--regid=%d" % nobody.pw_gid,
                       "--clear-groups", "--"] + command
        return subprocess.run(command, env={"PATH": self.bin, "LANG": "C.UTF-8"},
                              cwd=self.scratch, capture_output=True, text=True)

    def test_without_sudo_names_the_command_for_root(self):
        result = self.run_script()
        self.assertNotEqual(result.returncode, 0)
        self.assertNotIn("command not found", result.stderr)
        self.assertIn("no sudo", result.stderr)
        command = [line.strip() for line in result.stderr.splitlines()
                   if line.strip().startswith("apt-get install ")]
        self.assertEqual(len(command), 1, result.stderr)
        self.assertIn(" qt6-base-dev ", command[0] + " ")
        self.assertIn(" lintian ", command[0] + " ")

    def test_with_sudo_installs_through_it(self):
        write_program(os.path.join(self.bin, "sudo"), 'echo "$@" >> "%s"\n' % self.called)
        result = self.run_script()
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.called) as f:
            calls = f.read().splitlines()
        self.assertEqual(len(calls), 1, calls)
        self.assertTrue(calls[0].startswith(
            "env DEBIAN_FRONTEND=noninteractive apt-get install -y -q "), calls[0])
        self.assertIn(" qt6-base-dev ", calls[0] + " ")


if __name__ == "__main__":
    unittest.main(verbosity=2)
