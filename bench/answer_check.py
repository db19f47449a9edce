#!/usr/bin/env python3
"""Runs the smallest size of one benchmark workload in the shell and checks its answer.

Exit status 0 when the answer is right, 1 when it is wrong, and 77 (reported
as skipped by CTest) when the shell does not yet know a construct or function
the workload needs.
"""

import argparse
import os
import re
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import workloads  # noqa: E402

SKIPPED = 77
MISSING_RE = re.compile(r"Missing function declaration for (\S+?)\.?$", re.M)


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--shell", required=True, help="the orvex executable")
    parser.add_argument("--workload", required=True)
    parser.add_argument("--work-dir", required=True, help="folder for the generated program and its output")
    parser.add_argument("--size", help="size to run instead of the workload's test size")
    args = parser.parse_args()

    workload = workloads.find(args.workload)
    size = workload.test_size
    if args.size is not None:
        size = type(workload.test_size)(args.size)
    program, expected = workload.generate(size, False)
    os.makedirs(args.work_dir, exist_ok=True)
    program_path = os.path.join(args.work_dir, f"{workload.name}-{size}.bat")
    with open(program_path, "w") as f:
        f.write(program)
    done = subprocess.run([os.path.abspath(args.shell), "-f2", program_path], stdin=subprocess.DEVNULL,
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT, cwd=args.work_dir)
    output = done.stdout.decode("utf-8", "replace")
    with open(program_path[:-4] + ".out", "w") as f:
        f.write(output)

    missing = sorted(set(MISSING_RE.findall(output)))
    if missing:
        print(f"skipped: the shell does not know {', '.join(missing)} yet")
        return SKIPPED
    problems = workload.check(expected, output)
    if done.returncode != 0:
        problems.append(f"the shell ended with status {done.returncode}")
    if problems:
        print(f"{workload.name} {size}: wrong answer (program {program_path}):")
        for problem in problems:
            print("  " + problem)
        print("--- first lines of the output ---")
        print("\n".join(output.splitlines()[:40]))
        return 1
    print(f"{workload.name} {size}: answer checked, {workloads.rules_fired(output) or 0} rules fired")
    return 0


if __name__ == "__main__":
    sys.exit(main())
