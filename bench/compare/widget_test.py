"""Runs one widget test of corvane_gui_tests that leaves its files in a folder, for the check
scripts that read those files with other libraries."""

import os
import subprocess


def run_widget_test(build_dir, test_filter, keep_variable, folder, timeout_s=300):
    """Runs the tests matching test_filter offscreen with keep_variable=folder; raises
    RuntimeError unless exactly one test ran and passed."""
    program = os.path.join(build_dir, "tests", "corvane_gui_tests")
    if not os.access(program, os.X_OK):
        raise RuntimeError("no test program at " + program)
    env = dict(os.environ, QT_QPA_PLATFORM="offscreen")
    env[keep_variable] = folder
    done = subprocess.run([program, "--gtest_filter=" + test_filter], env=env, stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT, text=True, timeout=timeout_s)
    if done.returncode != 0 or "[  PASSED  ] 1 test" not in done.stdout:
        raise RuntimeError("the widget test failed:\n" + done.stdout[-4000:])
