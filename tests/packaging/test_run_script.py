#!/usr/bin/env python3
"""scripts/run.sh and scripts/build.sh with stand-ins for what they call:
run.sh warns a root user that the page engine will not run, and build.sh
builds with the job count the user asked for. Nothing is built or installed:
cmake, nproc, id and the scripts run.sh calls record their call.

Usage: test_run_script.py SOURCE_DIR
"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.dont_write_bytecode = True  # the source tree stays as it is
from standins import write_program  # noqa: E402

SOURCE = os.path.abspath(sys.argv.pop(1))


class RunScripts(unittest.TestCase):
    def setUp(self):
        self.scratch = tempfile.mkdtemp(prefix="corvanel-run-")
        self.addCleanup(shutil.rmtree, self.scratch, ignore_errors=True)
        for folder in ("scripts", "packaging", "bin", "home"):
            os.mkdir(os.path.join(self.scratch, folder))
        for script in ("run.sh", "build.sh"):
            shutil.copy(os.path.join(SOURCE, "scripts", script),
                        os.path.join(self.scratch, "scripts", script))
        self.called = os.path.join(self.scratch, "called")
        record = 'echo "$(basename "$0") $*" >> "%s"\n' % self.called
        write_program(os.path.join(self.scratch, "scripts", "setup.sh"), record)
        write_program(os.path.join(self.scratch, "packaging", "install-user-entry.sh"), record)
        write_program(os.path.join(self.scratch, "home", "corvanel"), record)
        self.bin = os.path.join(self.scratch, "bin")
        write_program(os.path.join(self.bin, "cmake"), record)
        write_program(os.path.join(self.bin, "nproc"), "echo 7\n")
        for tool in ("bash", "dirname", "basename", "cat"):
            os.symlink(shutil.which(tool), os.path.join(self.bin, tool))

    def run_script(self, script, uid=1000, env=None):
        write_program(os.path.join(self.bin, "id"), "echo %d\n" % uid)
        environment = {"PATH": self.bin, "LANG": "C.UTF-8", "HOME": self.scratch,
                       "CORVANEL_HOME": os.path.join(self.scratch, "home")}
        environment.update(env or {})
        result = subprocess.run(["/bin/bash", os.path.join(self.scratch, "scripts", script)],
                                env=environment, cwd=self.scratch, capture_output=True, text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        with open(self.called) as f:
            return result, f.read().splitlines()

    def test_root_is_warned_before_the_build_and_at_the_start(self):
        for uid, warnings in ((0, 2), (1000, 0)):
            with self.subTest(uid=uid):
                if os.path.exists(self.called):
                    os.remove(self.called)
                result, calls = self.run_script("run.sh", uid)
                self.assertEqual(result.stderr.count("Warning: you are running this as root"), warnings, result.stderr)
                if warnings:
                    self.assertIn("normal user", result.stderr)
                # The program still starts: only its page engine will not.
                self.assertEqual(calls[-1], "corvanel ", calls)

    def test_build_jobs(self):
        cases = (({}, "-j7"),
                 ({"JOBS": "3"}, "-j3"),
                 ({"CMAKE_BUILD_PARALLEL_LEVEL": "2"}, "-j2"),
                 ({"JOBS": "3", "CMAKE_BUILD_PARALLEL_LEVEL": "2"}, "-j3"))
        for env, jobs in cases:
            with self.subTest(env=env):
                if os.path.exists(self.called):
                    os.remove(self.called)
                _, calls = self.run_script("build.sh", env=env)
                builds = [call for call in calls if call.startswith("cmake --build ")]
                self.assertEqual(len(builds), 1, calls)
                self.assertIn(" %s" % jobs, builds[0])


if __name__ == "__main__":
    unittest.main(verbosity=2)
