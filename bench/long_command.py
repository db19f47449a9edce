#!/usr/bin/env python3
"""Times one very long command given to the shell at its prompt.

The command loop reads a command one character at a time and decides after
each one whether the command is complete; this measures how the time grows
with the length of the command.  Each shape is run at every size given (in
megabytes of command text), piped into the prompt, read from a batch file
(-f, echoed) and from a silent batch file (-f2), and its answer checked.

    bench/long_command.py --shell build/orvex            1, 2, 4 and 10 MB
    bench/long_command.py --shell build/orvex --mb 0.25 0.5 --ways pipe

Between two sizes a linear reader's time grows by the ratio of the sizes;
a quadratic one's by its square.
"""

import argparse
import os
import subprocess
import sys
import tempfile
import time

WORD = "abcdefghi"  # with its separator, ten bytes per element


def many_lines(n):
    return "(printout t (length$ (create$\n" + (WORD + "\n") * n + ")) crlf)\n", str(n)


def one_line(n):
    return "(printout t (length$ (create$ " + (WORD + " ") * n + ")) crlf)\n", str(n)


def long_string(n):
    return '(printout t (str-length "' + "x" * (10 * n) + '") crlf)\n', str(10 * n)


def long_comment(n):
    return "(printout t (+ 1 ; " + "c" * (10 * n) + "\n 2) crlf)\n", "3"


SHAPES = {"lines": many_lines, "one-line": one_line, "string": long_string, "comment": long_comment}


def run(shell, way, text, work):
    path = os.path.join(work, "command.bat")
    if way == "pipe":
        stdin_data = text + "(exit)\n"
        argv = [shell]
    else:
        with open(path, "w") as f:
            f.write(text + "(exit)\n")
        stdin_data = ""
        argv = [shell, "-f" if way == "batch" else "-f2", path]
    start = time.perf_counter()
    done = subprocess.run(argv, input=stdin_data.encode(), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          cwd=work)
    return time.perf_counter() - start, done.stdout.decode("utf-8", "replace")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--shell", required=True)
    parser.add_argument("--mb", type=float, nargs="+", default=[1, 2, 4, 10])
    parser.add_argument("--shapes", nargs="+", default=list(SHAPES), choices=list(SHAPES))
    parser.add_argument("--ways", nargs="+", default=["pipe", "batch", "silent"], choices=["pipe", "batch", "silent"])
    args = parser.parse_args()
    shell = os.path.abspath(args.shell)
    failed = False
    print(f"{'shape':<10} {'way':<7} {'MB':>6} {'seconds':>9}  check")
    with tempfile.TemporaryDirectory() as work:
        for shape in args.shapes:
            for way in args.ways:
                for mb in args.mb:
                    text, answer = SHAPES[shape](int(mb * 100000))
                    seconds, output = run(shell, way, text, work)
                    # The answer is printed on a line of its own (after the
                    # prompt when the command was typed).
                    lines = [line.rsplit("ORVEX> ", 1)[-1] for line in output.splitlines()]
                    ok = answer in lines
                    failed = failed or not ok
                    print(f"{shape:<10} {way:<7} {len(text) / 1e6:>6.2f} {seconds:>9.3f}  {'ok' if ok else 'WRONG'}",
                          flush=True)
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
