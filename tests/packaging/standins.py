"""Stand-in programs for the script tests: small shell scripts put on PATH
in place of what the project's scripts call."""
import os


def write_program(path, text):
    with open(path, "w") as f:
        f.write("#!/bin/sh\n" + text)
    os.chmod(path, 0o755)
