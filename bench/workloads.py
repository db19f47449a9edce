"""Benchmark workloads of ORVEX: program generators and answer checks.

Every workload is a family of programs in the ORVEX language, one per size.
`generate(size, timed)` returns the program text and whatever the check needs
to know about the generated data; `check(expected, output)` reads what the
shell printed and returns a list of problems (empty when the answer is right).
The programs end with (exit) and are run with `orvex -f2 <file>`; rule
firings are read from the "N rules fired" lines of the statistics watch item.

With `timed` set, a program also prints "time-mark <phase> <seconds>" lines
from the `time` function, so the runner can show in-process phase times.
"""

import random
import re

FIRED_RE = re.compile(r"^(\d+) rules fired$", re.M)
MARK_RE = re.compile(r"^time-mark (\S+) (\S+)$", re.M)


def rules_fired(output):
    """Total firings over every run of the program, or None when no run reported."""
    counts = [int(n) for n in FIRED_RE.findall(output)]
    return sum(counts) if counts else None


def time_marks(output):
    marks = []
    for phase, value in MARK_RE.findall(output):
        try:
            marks.append((phase, float(value)))
        except ValueError:
            pass
    return marks


def mark(timed, phase):
    return f'(printout t "time-mark {phase} " (time) crlf)\n' if timed else ""


def peak_report(timed):
    """With `timed`, prints the peak resident memory of the shell's own process
    as the kernel counts it.  Programs read it before their answer checks, so
    that what the checks build does not count."""
    if not timed:
        return ""
    return ('(open "/proc/self/status" orvex-status "r")\n'
            '(while (neq (bind ?line (readline orvex-status)) EOF)\n'
            '   (if (eq (str-index "VmHWM:" ?line) 1) then (printout t "peak-memory " ?line crlf)))\n'
            '(close orvex-status)\n')


def finish(timed):
    """The end of every program: the peak memory if it was not read yet, then (exit)."""
    return peak_report(timed) + "(exit)\n"


PEAK_RE = re.compile(r"^peak-memory VmHWM:\s*(\d+) kB$", re.M)


def peak_kb(output):
    found = PEAK_RE.search(output)
    return int(found.group(1)) if found else None


def check_firings(output, expected, problems):
    fired = rules_fired(output)
    if fired is None:
        problems.append("no statistics line: the rules did not run")
    elif fired != expected:
        problems.append(f"{fired} rules fired, expected {expected}")


def grab_int(pattern, output, what, problems):
    found = re.search(pattern, output, re.M)
    if not found:
        problems.append(f"no {what} line in the output")
        return None
    return int(found.group(1))


# ---------------------------------------------------------------------------
# Seating guests along a dinner table: sexes alternate and every two
# neighbours share a hobby.  Each seating record carries a path (the guests
# seated so far) that is copied from its parent seating one guest per firing.

MANNERS_RULES = """\
(deftemplate guest (slot name) (slot sex) (slot hobby))
(deftemplate last-seat (slot seat))
(deftemplate seating
   (slot seat1) (slot name1) (slot name2) (slot seat2)
   (slot id) (slot pid) (slot path-done))
(deftemplate context (slot state))
(deftemplate path (slot id) (slot name) (slot seat))
(deftemplate chosen (slot id) (slot name) (slot hobby))
(deftemplate count (slot c))

(defrule assign-first-seat
   ?ctx <- (context (state start))
   (guest (name ?n))
   ?cnt <- (count (c ?c))
   =>
   (assert (seating (seat1 1) (name1 ?n) (name2 ?n) (seat2 1)
                    (id ?c) (pid 0) (path-done yes)))
   (assert (path (id ?c) (name ?n) (seat 1)))
   (modify ?cnt (c (+ ?c 1)))
   (printout t "trace seat 1 " ?n " id " ?c " pid 0" crlf)
   (modify ?ctx (state assign-seats)))

(defrule find-seating
   ?ctx <- (context (state assign-seats))
   (seating (seat2 ?s2) (name2 ?n2) (id ?id) (path-done yes))
   (guest (name ?n2) (sex ?sx1) (hobby ?h1))
   (guest (name ?g2) (sex ~?sx1) (hobby ?h1))
   ?cnt <- (count (c ?c))
   (not (path (id ?id) (name ?g2)))
   (not (chosen (id ?id) (name ?g2) (hobby ?h1)))
   =>
   (assert (seating (seat1 ?s2) (name1 ?n2) (name2 ?g2) (seat2 (+ ?s2 1))
                    (id ?c) (pid ?id) (path-done no)))
   (assert (path (id ?c) (name ?g2) (seat (+ ?s2 1))))
   (assert (chosen (id ?id) (name ?g2) (hobby ?h1)))
   (modify ?cnt (c (+ ?c 1)))
   (printout t "trace seat " (+ ?s2 1) " " ?g2 " id " ?c " pid " ?id crlf)
   (modify ?ctx (state make-path)))

(defrule make-path
   (context (state make-path))
   (seating (id ?id) (pid ?pid) (path-done no))
   (path (id ?pid) (name ?n1) (seat ?s))
   (not (path (id ?id) (name ?n1)))
   =>
   (assert (path (id ?id) (name ?n1) (seat ?s))))

(defrule path-done
   (declare (salience -10))
   ?ctx <- (context (state make-path))
   ?st <- (seating (path-done no))
   =>
   (modify ?st (path-done yes))
   (modify ?ctx (state check-done)))

(defrule are-we-done
   ?ctx <- (context (state check-done))
   (last-seat (seat ?l))
   (seating (seat2 ?l))
   =>
   (modify ?ctx (state print-results)))

(defrule continue
   (declare (salience -10))
   ?ctx <- (context (state check-done))
   =>
   (modify ?ctx (state assign-seats)))

(defrule print-results
   (context (state print-results))
   (last-seat (seat ?l))
   (seating (id ?id) (seat2 ?l))
   ?p <- (path (id ?id) (name ?n) (seat ?s))
   =>
   (retract ?p)
   (printout t "guest " ?n " seat " ?s crlf))

(defrule all-done
   (declare (salience -10))
   ?ctx <- (context (state print-results))
   =>
   (retract ?ctx))
"""


def manners_guests(size):
    rng = random.Random(1000 + size)
    sexes = ["m"] * (size // 2) + ["f"] * (size - size // 2)
    rng.shuffle(sexes)
    guests = []
    for i in range(size):
        hobbies = sorted(rng.sample(range(1, 5), rng.randint(2, 4)))
        guests.append((f"n{i + 1}", sexes[i], [f"h{h}" for h in hobbies]))
    return guests


def manners_generate(size, timed):
    guests = manners_guests(size)
    lines = [f"; Seating {size} guests: sexes alternate, neighbours share a hobby.\n", MANNERS_RULES]
    lines.append("(deffacts guests\n")
    for name, sex, hobbies in guests:
        for hobby in hobbies:
            lines.append(f"   (guest (name {name}) (sex {sex}) (hobby {hobby}))\n")
    lines.append(f"   (last-seat (seat {size}))\n   (count (c 1))\n   (context (state start)))\n")
    lines.append(mark(timed, "loaded"))
    # The search extends the newest seating first: the order that compares
    # the recency of every fact of the activations gives exactly that.
    lines.append("(set-strategy lex)\n(reset)\n")
    lines.append(mark(timed, "reset"))
    lines.append("(watch statistics)\n(run)\n")
    lines.append(mark(timed, "ran"))
    lines.append(finish(timed))
    return "".join(lines), {"size": size, "guests": guests}


def manners_check(expected, output):
    problems = []
    size = expected["size"]
    sex = {name: s for name, s, _ in expected["guests"]}
    hobbies = {name: set(h) for name, _, h in expected["guests"]}
    seats = {}
    for name, seat in re.findall(r"^guest (\S+) seat (\d+)$", output, re.M):
        seat = int(seat)
        if seat in seats:
            problems.append(f"seat {seat} printed twice")
        seats[seat] = name
    if sorted(seats) != list(range(1, size + 1)):
        problems.append(f"seats printed: {len(seats)}, expected seats 1 to {size}")
        return problems
    names = list(seats.values())
    if sorted(names) != sorted(sex):
        problems.append("the seating does not hold every guest exactly once")
    for seat in range(1, size):
        left, right = seats[seat], seats[seat + 1]
        if sex.get(left) == sex.get(right):
            problems.append(f"seats {seat} and {seat + 1} hold the same sex")
        if not hobbies.get(left, set()) & hobbies.get(right, set()):
            problems.append(f"seats {seat} and {seat + 1} share no hobby")
    # Every seating record costs: the firing that made it, one make-path
    # firing per guest copied from its parent's path, path-done, and one of
    # are-we-done / continue; the first seat, the printing and the end add
    # the rest.  The trace lines name every seating, dead ends included.
    trace = [int(s) for s in re.findall(r"^trace seat (\d+) \S+ id \d+ pid \d+$", output, re.M)]
    if not trace or trace[0] != 1:
        problems.append("no trace of the first seat")
        return problems
    firings = 1 + sum(3 + (seat - 1) for seat in trace[1:]) + size + 1
    check_firings(output, firings, problems)
    return problems


# ---------------------------------------------------------------------------
# Line labelling of a scene of cubes drawn in isometric view.  Lines are
# split into directed edges, junctions are classified from the geometry of
# their edges (L, arrow, fork, tee), then labels spread from the one outer
# corner of each object that can be labelled at sight: boundary edges "B",
# convex edges "+".

WALTZ_RULES = """\
(deftemplate line (slot p1) (slot p2))
(deftemplate edge (slot p1) (slot p2) (slot label (default nil)))
(deftemplate junction
   (slot type) (slot base) (slot p1) (slot p2) (slot p3 (default 0))
   (slot done (default no)))
(deftemplate stage (slot name))

; A point is x * 10000 + y.
(deffunction px (?p) (div ?p 10000))
(deffunction py (?p) (mod ?p 10000))

; Twice the signed area of the turn from the ray b->p to the ray b->q.
(deffunction turn (?b ?p ?q)
   (- (* (- (px ?p) (px ?b)) (- (py ?q) (py ?b)))
      (* (- (py ?p) (py ?b)) (- (px ?q) (px ?b)))))

; True when the ray b->i lies inside the turn from b->j to b->k and that
; turn is less than half a circle.
(deffunction inside (?b ?j ?i ?k)
   (bind ?ji (turn ?b ?j ?i))
   (and (> (* ?ji (turn ?b ?i ?k)) 0) (> (* ?ji (turn ?b ?j ?k)) 0)))

; The kind of a three-line junction and its points in a fixed order:
; an arrow puts its shaft second, a tee its stem third.
(deffunction classify (?b ?p1 ?p2 ?p3)
   (if (inside ?b ?p1 ?p2 ?p3) then (create$ arrow ?p1 ?p2 ?p3)
    else (if (inside ?b ?p2 ?p1 ?p3) then (create$ arrow ?p2 ?p1 ?p3)
    else (if (inside ?b ?p1 ?p3 ?p2) then (create$ arrow ?p1 ?p3 ?p2)
    else (if (= (turn ?b ?p1 ?p2) 0) then (create$ tee ?p1 ?p2 ?p3)
    else (if (= (turn ?b ?p1 ?p3) 0) then (create$ tee ?p1 ?p3 ?p2)
    else (if (= (turn ?b ?p2 ?p3) 0) then (create$ tee ?p2 ?p3 ?p1)
    else (create$ fork ?p1 ?p2 ?p3))))))))

(defrule split-line
   (stage (name split))
   ?l <- (line (p1 ?a) (p2 ?b))
   =>
   (retract ?l)
   (assert (edge (p1 ?a) (p2 ?b)))
   (assert (edge (p1 ?b) (p2 ?a))))

(defrule make-3-junction
   (stage (name detect))
   (edge (p1 ?b) (p2 ?a1))
   (edge (p1 ?b) (p2 ?a2&~?a1))
   (edge (p1 ?b) (p2 ?a3&~?a1&~?a2))
   (not (junction (base ?b)))
   =>
   (bind ?j (classify ?b ?a1 ?a2 ?a3))
   (assert (junction (type (nth$ 1 ?j)) (base ?b)
                     (p1 (nth$ 2 ?j)) (p2 (nth$ 3 ?j)) (p3 (nth$ 4 ?j)))))

(defrule make-L
   (stage (name detect))
   (edge (p1 ?b) (p2 ?a1))
   (edge (p1 ?b) (p2 ?a2&~?a1))
   (not (edge (p1 ?b) (p2 ~?a1&~?a2)))
   (not (junction (base ?b)))
   =>
   (assert (junction (type L) (base ?b) (p1 ?a1) (p2 ?a2))))

; The leftmost corner of an object whose two lines both run to the right
; lies on the outline: both are boundary lines.
(defrule initial-boundary
   (stage (name label))
   ?j <- (junction (type L) (base ?b) (p1 ?a1) (p2 ?a2) (done no))
   (test (and (> (px ?a1) (px ?b)) (> (px ?a2) (px ?b))))
   ?e1 <- (edge (p1 ?b) (p2 ?a1) (label nil))
   ?r1 <- (edge (p1 ?a1) (p2 ?b))
   ?e2 <- (edge (p1 ?b) (p2 ?a2) (label nil))
   ?r2 <- (edge (p1 ?a2) (p2 ?b))
   =>
   (modify ?e1 (label B)) (modify ?r1 (label B))
   (modify ?e2 (label B)) (modify ?r2 (label B))
   (modify ?j (done yes)))

"""

WALTZ_LABEL_RULES = """\
(defrule label-L-first
   (stage (name label))
   ?j <- (junction (type L) (base ?b) (p1 ?a1) (p2 ?a2) (done no))
   (edge (p1 ?b) (p2 ?a1) (label B))
   ?e <- (edge (p1 ?b) (p2 ?a2))
   ?r <- (edge (p1 ?a2) (p2 ?b))
   =>
   (modify ?e (label B)) (modify ?r (label B))
   (modify ?j (done yes)))

(defrule label-L-second
   (stage (name label))
   ?j <- (junction (type L) (base ?b) (p1 ?a1) (p2 ?a2) (done no))
   (edge (p1 ?b) (p2 ?a2) (label B))
   ?e <- (edge (p1 ?b) (p2 ?a1))
   ?r <- (edge (p1 ?a1) (p2 ?b))
   =>
   (modify ?e (label B)) (modify ?r (label B))
   (modify ?j (done yes)))

; An arrow with a boundary barb is an outer corner: the other barb is a
; boundary line and the shaft a convex line.
(defrule label-arrow-first-barb
   (stage (name label))
   ?j <- (junction (type arrow) (base ?b) (p1 ?a1) (p2 ?a2) (p3 ?a3) (done no))
   (edge (p1 ?b) (p2 ?a1) (label B))
   ?e2 <- (edge (p1 ?b) (p2 ?a2))
   ?r2 <- (edge (p1 ?a2) (p2 ?b))
   ?e3 <- (edge (p1 ?b) (p2 ?a3))
   ?r3 <- (edge (p1 ?a3) (p2 ?b))
   =>
   (modify ?e2 (label +)) (modify ?r2 (label +))
   (modify ?e3 (label B)) (modify ?r3 (label B))
   (modify ?j (done yes)))

(defrule label-arrow-second-barb
   (stage (name label))
   ?j <- (junction (type arrow) (base ?b) (p1 ?a1) (p2 ?a2) (p3 ?a3) (done no))
   (edge (p1 ?b) (p2 ?a3) (label B))
   ?e1 <- (edge (p1 ?b) (p2 ?a1))
   ?r1 <- (edge (p1 ?a1) (p2 ?b))
   ?e2 <- (edge (p1 ?b) (p2 ?a2))
   ?r2 <- (edge (p1 ?a2) (p2 ?b))
   =>
   (modify ?e1 (label B)) (modify ?r1 (label B))
   (modify ?e2 (label +)) (modify ?r2 (label +))
   (modify ?j (done yes)))

(defrule label-arrow-shaft
   (stage (name label))
   ?j <- (junction (type arrow) (base ?b) (p1 ?a1) (p2 ?a2) (p3 ?a3) (done no))
   (edge (p1 ?b) (p2 ?a2) (label +))
   ?e1 <- (edge (p1 ?b) (p2 ?a1))
   ?r1 <- (edge (p1 ?a1) (p2 ?b))
   ?e3 <- (edge (p1 ?b) (p2 ?a3))
   ?r3 <- (edge (p1 ?a3) (p2 ?b))
   =>
   (modify ?e1 (label B)) (modify ?r1 (label B))
   (modify ?e3 (label B)) (modify ?r3 (label B))
   (modify ?j (done yes)))

; A fork with one convex line is the near corner of a solid: all convex.
(defrule label-fork
   (stage (name label))
   ?j <- (junction (type fork) (base ?b) (p1 ?a1) (p2 ?a2) (p3 ?a3) (done no))
   (edge (p1 ?b) (label +))
   ?e1 <- (edge (p1 ?b) (p2 ?a1))
   ?r1 <- (edge (p1 ?a1) (p2 ?b))
   ?e2 <- (edge (p1 ?b) (p2 ?a2))
   ?r2 <- (edge (p1 ?a2) (p2 ?b))
   ?e3 <- (edge (p1 ?b) (p2 ?a3))
   ?r3 <- (edge (p1 ?a3) (p2 ?b))
   =>
   (modify ?e1 (label +)) (modify ?r1 (label +))
   (modify ?e2 (label +)) (modify ?r2 (label +))
   (modify ?e3 (label +)) (modify ?r3 (label +))
   (modify ?j (done yes)))

; A tee's bar is the boundary of the occluding surface.
(defrule label-tee
   (stage (name label))
   ?j <- (junction (type tee) (base ?b) (p1 ?a1) (p2 ?a2) (done no))
   (edge (p1 ?b) (p2 ?a1) (label B))
   ?e <- (edge (p1 ?b) (p2 ?a2))
   ?r <- (edge (p1 ?a2) (p2 ?b))
   =>
   (modify ?e (label B)) (modify ?r (label B))
   (modify ?j (done yes)))

"""

WALTZ_REPORT_RULES = """\
(defrule report-line
   (stage (name report))
   (edge (p1 ?a) (p2 ?b) (label ?l))
   (test (< ?a ?b))
   =>
   (printout t "line " ?a " " ?b " " ?l crlf))

(defrule split-done   (declare (salience -10)) ?s <- (stage (name split))  => (modify ?s (name detect)))
(defrule detect-done  (declare (salience -10)) ?s <- (stage (name detect)) => (modify ?s (name label)))
(defrule label-done   (declare (salience -10)) ?s <- (stage (name label))  => (modify ?s (name report)))
(defrule report-done  (declare (salience -10)) ?s <- (stage (name report)) => (retract ?s))
"""

# The same labelling, driven by a table of junction labellings held as facts:
# one row per junction kind, known line position and known label gives the
# labels of all its lines.  Fewer rules, more joins.
WALTZDB_LABEL_RULES = """\
(deftemplate labelling
   (slot type) (slot position) (slot label) (slot l1) (slot l2) (slot l3 (default nil)))

(deffacts labelling-table
   (labelling (type L) (position 1) (label B) (l1 B) (l2 B))
   (labelling (type L) (position 2) (label B) (l1 B) (l2 B))
   (labelling (type arrow) (position 1) (label B) (l1 B) (l2 +) (l3 B))
   (labelling (type arrow) (position 2) (label +) (l1 B) (l2 +) (l3 B))
   (labelling (type arrow) (position 3) (label B) (l1 B) (l2 +) (l3 B))
   (labelling (type fork) (position 1) (label +) (l1 +) (l2 +) (l3 +))
   (labelling (type fork) (position 2) (label +) (l1 +) (l2 +) (l3 +))
   (labelling (type fork) (position 3) (label +) (l1 +) (l2 +) (l3 +))
   (labelling (type tee) (position 1) (label B) (l1 B) (l2 B) (l3 nil))
   (labelling (type tee) (position 2) (label B) (l1 B) (l2 B) (l3 nil)))

(deffunction relabel (?e ?r ?label)
   (if (neq ?label nil) then
      (modify ?e (label ?label))
      (modify ?r (label ?label))))
"""


def waltzdb_junction_rule(name, known, points):
    """A table-driven labelling rule for a junction whose line `known` (1-based) is labelled."""
    slots = " ".join(f"(p{i} ?a{i})" for i in range(1, points + 1))
    kind = "(type L)" if points == 2 else "(type ?t&~L)"
    lines = [f"(defrule {name}",
             "   (stage (name label))",
             f"   ?j <- (junction {kind} (base ?b) {slots} (done no))",
             f"   (edge (p1 ?b) (p2 ?a{known}) (label ?l&~nil))",
             f"   (labelling (type {'L' if points == 2 else '?t'}) (position {known}) (label ?l) "
             + " ".join(f"(l{i} ?x{i})" for i in range(1, points + 1)) + ")"]
    for i in range(1, points + 1):
        lines.append(f"   ?e{i} <- (edge (p1 ?b) (p2 ?a{i}))")
        lines.append(f"   ?r{i} <- (edge (p1 ?a{i}) (p2 ?b))")
    lines.append("   =>")
    for i in range(1, points + 1):
        lines.append(f"   (relabel ?e{i} ?r{i} ?x{i})")
    lines.append("   (modify ?j (done yes)))")
    return "\n".join(lines) + "\n"


WALTZDB_JUNCTION_RULES = "".join(
    [waltzdb_junction_rule(f"label-L-from-{k}", k, 2) for k in (1, 2)]
    + [waltzdb_junction_rule(f"label-3-from-{k}", k, 3) for k in (1, 2, 3)])


# Corners of a cube seen along its long diagonal: a hexagon around the near
# corner; spokes run from the near corner to every second hexagon corner.
CUBE_CORNERS = [(10, 0), (5, 9), (-5, 9), (-10, 0), (-5, -9), (5, -9)]


def waltz_scene(size):
    """Lines of the scene of `size` regions of nine cubes, with their labels."""
    cubes = size * 9
    per_row = max(1, int(cubes**0.5))
    lines = []
    for c in range(cubes):
        cx, cy = 20 + 30 * (c % per_row), 20 + 30 * (c // per_row)

        def point(dx, dy):
            return (cx + dx) * 10000 + (cy + dy)

        centre = point(0, 0)
        ring = [point(dx, dy) for dx, dy in CUBE_CORNERS]
        for k in range(6):
            lines.append((ring[k], ring[(k + 1) % 6], "B"))
        for k in (0, 2, 4):
            lines.append((centre, ring[k], "+"))
    return lines


def waltz_generate(size, timed, label_rules=None):
    rng = random.Random(2000 + size)
    lines = waltz_scene(size)
    order = list(lines)
    rng.shuffle(order)
    label_rules = label_rules or WALTZ_LABEL_RULES
    text = [f"; Line labelling of a scene of {size * 9} cubes ({len(lines)} lines).\n", WALTZ_RULES,
            label_rules, WALTZ_REPORT_RULES]
    text.append("(deffacts scene\n   (stage (name split))\n")
    for a, b, _ in order:
        if rng.random() < 0.5:
            a, b = b, a
        text.append(f"   (line (p1 {a}) (p2 {b}))\n")
    text.append(")\n")
    text.append(mark(timed, "loaded"))
    text.append("(reset)\n")
    text.append(mark(timed, "reset"))
    text.append("(watch statistics)\n(run)\n")
    text.append(mark(timed, "ran"))
    text.append(finish(timed))
    return "".join(text), {"lines": lines}


def waltzdb_generate(size, timed):
    return waltz_generate(size, timed, WALTZDB_LABEL_RULES + WALTZDB_JUNCTION_RULES)


def waltz_check(expected, output):
    problems = []
    want = {(min(a, b), max(a, b)): label for a, b, label in expected["lines"]}
    seen = {}
    for a, b, label in re.findall(r"^line (\d+) (\d+) (\S+)$", output, re.M):
        seen[(int(a), int(b))] = label
    if len(seen) != len(want):
        problems.append(f"{len(seen)} lines reported, expected {len(want)}")
    wrong = [k for k, label in want.items() if seen.get(k) != label]
    if wrong:
        problems.append(f"{len(wrong)} lines without their right label, e.g. {wrong[0]} "
                        f"labelled {seen.get(wrong[0])} instead of {want[wrong[0]]}")
    points = {p for a, b, _ in expected["lines"] for p in (a, b)}
    # split every line, classify every point, label every junction once,
    # report every line, and four changes of stage.
    check_firings(output, 2 * len(want) + 2 * len(points) + 4, problems)
    return problems


# ---------------------------------------------------------------------------
# Micro workloads.

def assert_retract_generate(size, timed, rhs="(retract ?f)", label="assert and retract"):
    text = [
        f"; {label} {size} facts through one rule.\n",
        "(deftemplate item (slot n))\n",
        f"(defrule take ?f <- (item (n ?)) => {rhs})\n",
        "(deffunction fill (?n) (loop-for-count (?i 1 ?n) (assert (item (n ?i)))))\n",
        mark(timed, "loaded"),
        f"(fill {size})\n",
        mark(timed, "asserted"),
        "(watch statistics)\n(run)\n",
        mark(timed, "ran"),
        peak_report(timed),
        '(printout t "facts-after " (length$ (get-fact-list)) crlf)\n',
        "(exit)\n",
    ]
    return "".join(text), {"size": size, "retracts": rhs.startswith("(retract")}


def assert_retract_check(expected, output):
    problems = []
    # One activation per asserted fact; the rule that retracts leaves none.
    after = grab_int(r"^facts-after (\d+)$", output, "facts-after", problems)
    left = 0 if expected["retracts"] else expected["size"]
    if after is not None and after != left:
        problems.append(f"{after} facts left after the run, expected {left}")
    check_firings(output, expected["size"], problems)
    return problems


def fire_trivial_generate(size, timed):
    return assert_retract_generate(size, timed, rhs="", label="fire a trivial rule on")


def assert_only_generate(size, timed):
    text = [
        f"; Assert {size} five-slot facts into a template no rule uses.\n",
        "(deftemplate point (slot a) (slot b) (slot c) (slot d) (slot e))\n",
        "(deffunction fill (?n)\n"
        "   (loop-for-count (?i 1 ?n) (assert (point (a ?i) (b red) (c 2.5) (d \"text\") (e (- 0 ?i))))))\n",
        mark(timed, "loaded"),
        f"(fill {size})\n",
        mark(timed, "asserted"),
        peak_report(timed),
        '(printout t "facts " (length$ (get-fact-list)) crlf)\n',
        "(exit)\n",
    ]
    return "".join(text), {"size": size}


def assert_only_check(expected, output):
    problems = []
    count = grab_int(r"^facts (\d+)$", output, "facts", problems)
    if count is not None and count != expected["size"]:
        problems.append(f"{count} facts, expected {expected['size']}")
    return problems


def join_generate(size, timed):
    rng = random.Random(3000 + size)
    a_values = [rng.randrange(10) for _ in range(size)]
    b_values = [rng.randrange(10) for _ in range(size)]
    text = [
        f"; Join {size} x {size} facts on an equal field of 10 values.\n",
        "(deftemplate a (slot id) (slot v))\n",
        "(deftemplate b (slot id) (slot v))\n",
        "(defglobal ?*pairs* = 0)\n",
        "(defrule pair (a (id ?i) (v ?v)) (b (id ?j) (v ?v)) => (bind ?*pairs* (+ ?*pairs* 1)))\n",
        "(deffacts sets\n",
    ]
    text += [f"   (a (id {i}) (v {v}))\n" for i, v in enumerate(a_values)]
    text += [f"   (b (id {i}) (v {v}))\n" for i, v in enumerate(b_values)]
    text += [")\n", mark(timed, "loaded"), "(reset)\n", mark(timed, "reset"),
             "(watch statistics)\n(run)\n", mark(timed, "ran"),
             '(printout t "pairs " ?*pairs* crlf)\n', finish(timed)]
    pairs = sum(a_values.count(v) * b_values.count(v) for v in range(10))
    return "".join(text), {"pairs": pairs}


def join_check(expected, output):
    problems = []
    pairs = grab_int(r"^pairs (\d+)$", output, "pairs", problems)
    if pairs is not None and pairs != expected["pairs"]:
        problems.append(f"{pairs} pairs counted, expected {expected['pairs']}")
    check_firings(output, expected["pairs"], problems)
    return problems


def many_rules_generate(size, timed):
    text = [
        f"; {size} rules sharing their patterns, then one fact asserted.\n",
        "(deftemplate control (slot phase))\n",
        "(deftemplate signal (slot kind) (slot n))\n",
        "(defglobal ?*hits* = 0)\n",
        mark(timed, "start"),
    ]
    for i in range(1, size + 1):
        text.append(f"(defrule r{i} (control (phase go)) (signal (kind red) (n {i % 100})) "
                    f"=> (bind ?*hits* (+ ?*hits* {i})))\n")
    text += [mark(timed, "loaded"),
             '(printout t "rules " (length$ (get-defrule-list)) crlf)\n',
             "(assert (control (phase go)))\n",
             "(assert (signal (kind red) (n 7)))\n",
             mark(timed, "asserted"),
             "(watch statistics)\n(run)\n", mark(timed, "ran"),
             '(printout t "hits " ?*hits* crlf)\n', finish(timed)]
    fired = [i for i in range(1, size + 1) if i % 100 == 7]
    return "".join(text), {"rules": size, "fired": len(fired), "hits": sum(fired)}


def many_rules_check(expected, output):
    problems = []
    rules = grab_int(r"^rules (\d+)$", output, "rules", problems)
    if rules is not None and rules != expected["rules"]:
        problems.append(f"{rules} rules defined, expected {expected['rules']}")
    hits = grab_int(r"^hits (\d+)$", output, "hits", problems)
    if hits is not None and hits != expected["hits"]:
        problems.append(f"hits {hits}, expected {expected['hits']}")
    check_firings(output, expected["fired"], problems)
    return problems


NEGATION_SIZES = {"small": (10, 100, 20), "large": (30, 5000, 100)}


def negation_generate(size, timed):
    depth, stop, blockers = NEGATION_SIZES[size]
    nots = "".join(f"   (not (block (level {j}) (k ?k)))\n" for j in range(1, depth + 1))
    text = [
        f"; A token moved {stop} times past {depth} negated patterns.\n",
        "(deftemplate token (slot k))\n",
        "(deftemplate block (slot level) (slot k))\n",
        "(defrule step\n   ?t <- (token (k ?k))\n", nots, "   =>\n   (modify ?t (k (+ ?k 1))))\n",
        "(defrule report (declare (salience -10)) (token (k ?k)) => (printout t \"token \" ?k crlf))\n",
        "(deffacts start\n   (token (k 0))\n",
    ]
    # Blocks past the stop value never meet the token; the one at the stop
    # value, on the deepest level, ends the walk there.
    for j in range(1, depth + 1):
        for b in range(blockers):
            text.append(f"   (block (level {j}) (k {stop + 1 + b}))\n")
    text.append(f"   (block (level {depth}) (k {stop})))\n")
    text += [mark(timed, "loaded"), "(reset)\n", mark(timed, "reset"),
             "(watch statistics)\n(run)\n", mark(timed, "ran"), finish(timed)]
    return "".join(text), {"stop": stop}


def negation_check(expected, output):
    problems = []
    token = grab_int(r"^token (\d+)$", output, "token", problems)
    if token is not None and token != expected["stop"]:
        problems.append(f"token stopped at {token}, expected {expected['stop']}")
    check_firings(output, expected["stop"] + 1, problems)
    return problems


def deffunction_generate(size, timed):
    loops = size * 4000
    text = [
        f"; Recursive and looping deffunction calls: fib {size}, {loops} squares.\n",
        "(deffunction fib (?n) (if (< ?n 2) then ?n else (+ (fib (- ?n 1)) (fib (- ?n 2)))))\n",
        "(deffunction square (?x) (* ?x ?x))\n",
        "(deffunction sum-squares (?n)\n"
        "   (bind ?total 0)\n"
        "   (loop-for-count (?i 1 ?n) (bind ?total (+ ?total (square (mod ?i 100)))))\n"
        "   ?total)\n",
        mark(timed, "loaded"),
        f'(printout t "fib " (fib {size}) crlf)\n',
        mark(timed, "fib"),
        f'(printout t "squares " (sum-squares {loops}) crlf)\n',
        mark(timed, "squares"),
        finish(timed),
    ]
    a, b = 0, 1
    for _ in range(size):
        a, b = b, a + b
    return "".join(text), {"fib": a, "squares": sum((i % 100) ** 2 for i in range(1, loops + 1))}


def deffunction_check(expected, output):
    problems = []
    fib = grab_int(r"^fib (\d+)$", output, "fib", problems)
    if fib is not None and fib != expected["fib"]:
        problems.append(f"fib {fib}, expected {expected['fib']}")
    squares = grab_int(r"^squares (\d+)$", output, "squares", problems)
    if squares is not None and squares != expected["squares"]:
        problems.append(f"squares {squares}, expected {expected['squares']}")
    return problems


# ---------------------------------------------------------------------------
# Memory that comes back.  Both workloads print (mem-used) after (release-mem)
# has returned the free pooled blocks to the system heap, so the figure is
# the memory the engine holds: once at the start and again after everything
# made since has been retracted or cleared.  The figures may differ by the
# few small blocks that belong to the moment, not to the data: the values of
# the printout that reports the figure, a global's current value, the atoms
# the last commands left for the next collection -- tens of bytes.  The
# margin of 1 KB allows those and nothing that grows with the work: a leak
# of a few bytes per fact or per rule exceeds it at the test sizes already,
# by far at the larger ones.
MEMORY_MARGIN_BYTES = 1024

MEM_RE = re.compile(r"^mem (\S+) (-?\d+)$", re.M)


def mem_report(label):
    return f'(release-mem)\n(printout t "mem {label} " (mem-used) crlf)\n'


def mem_figures(output):
    return [(label, int(value)) for label, value in MEM_RE.findall(output)]


def check_memory_returns(output, expected_labels, problems):
    figures = mem_figures(output)
    labels = [label for label, _ in figures]
    if labels != expected_labels:
        problems.append(f"memory figures {labels}, expected {expected_labels}")
        return
    start = figures[0][1]
    for label, value in figures[1:]:
        if abs(value - start) > MEMORY_MARGIN_BYTES:
            problems.append(f"mem-used {value} {label}, {value - start:+d} bytes from the start ({start}); "
                            f"allowed {MEMORY_MARGIN_BYTES}")


# Orders asserted in rounds through rules over three templates: per kind of
# order a constant test on a slot, a join with the customer, a join with
# the customer and a promotion, and a negated join.  Every match fires once,
# then a sweep rule of lower salience retracts the orders; the customers and
# promotions are retracted at the end.  Sizes: (orders, rules, orders per round).
FACT_CHURN_SIZES = {"2k": (2000, 100, 1000), "100k": (100000, 1000, 50000), "1m": (1000000, 1000, 100000)}
FACT_CHURN_CUSTOMERS = 200
FACT_CHURN_TIERS = ("gold", "silver", "bronze")


def fact_churn_order(i, kinds):
    return (i * 7 + i // 13) % kinds, (i * 13) % FACT_CHURN_CUSTOMERS, (i * 31) % 100


def fact_churn_rules(rules):
    """(name, shape, kind, number) of every counting rule; ten rules per kind."""
    kinds = rules // 10
    return [(f"r{r}", r % 4, r // 10 % kinds if kinds else 0, r % 10) for r in range(rules)], kinds


def fact_churn_generate(size, timed):
    orders, rule_count, per_round = FACT_CHURN_SIZES[size]
    rules, kinds = fact_churn_rules(rule_count)
    tiers = FACT_CHURN_TIERS
    text = [
        f"; {orders} orders asserted and retracted in rounds of {per_round} through {rule_count} rules.\n",
        "(deftemplate order (slot id) (slot kind) (slot customer) (slot qty))\n",
        "(deftemplate customer (slot id) (slot tier))\n",
        "(deftemplate promo (slot kind) (slot tier))\n",
        "(defglobal ?*hits* = 0)\n",
    ]
    count = "(bind ?*hits* (+ ?*hits* 1))"
    for name, shape, kind, number in rules:
        tier = tiers[number % 3]
        if shape == 0:
            lhs = f"(order (kind {kind}) (qty ?q&:(>= ?q {number * 10})))"
        elif shape == 1:
            lhs = f"(order (kind {kind}) (customer ?c)) (customer (id ?c) (tier {tier}))"
        elif shape == 2:
            lhs = f"(order (kind {kind}) (customer ?c) (qty ?q&:(< ?q {number * 10 + 10}))) " \
                  f"(customer (id ?c) (tier ?t)) (promo (kind ?k&:(= ?k (mod {kind} 5))) (tier ?t))"
        else:
            lhs = f"(order (kind {kind}) (customer ?c)) (not (customer (id ?c) (tier {tier})))"
        text.append(f"(defrule {name} {lhs} => {count})\n")
    rule_count += 1
    text += [
        "(defrule sweep (declare (salience -100)) ?o <- (order) => (retract ?o))\n",
        f"(deffunction customers () (loop-for-count (?c 0 {FACT_CHURN_CUSTOMERS - 1})\n"
        "   (assert (customer (id ?c) (tier (nth$ (+ (mod ?c 3) 1) (create$ " + " ".join(tiers) + ")))))))\n",
        "(deffunction promos () (loop-for-count (?k 0 4)\n"
        "   (assert (promo (kind ?k) (tier (nth$ (+ (mod ?k 3) 1) (create$ " + " ".join(tiers) + ")))))))\n",
        f"(deffunction orders (?from ?to) (loop-for-count (?i ?from ?to)\n"
        f"   (assert (order (id ?i) (kind (mod (+ (* ?i 7) (div ?i 13)) {kinds}))\n"
        f"                  (customer (mod (* ?i 13) {FACT_CHURN_CUSTOMERS})) (qty (mod (* ?i 31) 100))))))\n",
        "(reset)\n",
        f'(printout t "rules " (length$ (get-defrule-list)) crlf)\n',
        mem_report("start"),
        mark(timed, "loaded"),
        "(customers)\n(promos)\n(watch statistics)\n",
    ]
    labels = ["start"]
    rounds = 0
    for first in range(0, orders, per_round):
        last = min(orders, first + per_round) - 1
        rounds += 1
        text.append(f"(orders {first} {last})\n(run)\n")
        text.append('(printout t "facts-after-round " (length$ (get-fact-list)) crlf)\n')
    text += [
        "(unwatch statistics)\n",
        mark(timed, "ran"),
        '(printout t "hits " ?*hits* crlf)\n',
        "(retract *)\n",
        '(printout t "facts-left " (length$ (get-fact-list)) crlf)\n',
        "(bind ?*hits* 0)\n",
        # Back to the state of the start: only the initial fact.
        "(reset)\n",
        mem_report("retracted"),
        mark(timed, "retracted"),
    ]
    labels.append("retracted")
    text.append(finish(timed))
    # The answer: every order against the ten rules of its kind.
    tier_of = [tiers[c % 3] for c in range(FACT_CHURN_CUSTOMERS)]
    promo_tier = {k: tiers[k % 3] for k in range(5)}
    by_kind = {}
    for name, shape, kind, number in rules:
        by_kind.setdefault(kind, []).append((shape, number))
    seen = {}
    for i in range(orders):
        key = fact_churn_order(i, kinds)
        seen[key] = seen.get(key, 0) + 1
    hits = 0
    for (kind, customer, qty), times in seen.items():
        tier = tier_of[customer]
        for shape, number in by_kind.get(kind, []):
            wanted = tiers[number % 3]
            if shape == 0:
                matched = qty >= number * 10
            elif shape == 1:
                matched = tier == wanted
            elif shape == 2:
                matched = qty < number * 10 + 10 and promo_tier[kind % 5] == tier
            else:
                matched = tier != wanted
            hits += times * matched
    return "".join(text), {"rules": rule_count, "hits": hits, "orders": orders, "rounds": rounds,
                           "labels": labels}


def fact_churn_check(expected, output):
    problems = []
    rules = grab_int(r"^rules (\d+)$", output, "rules", problems)
    if rules is not None and rules != expected["rules"]:
        problems.append(f"{rules} rules defined, expected {expected['rules']}")
    # The sweep leaves the customers and the promotions.
    left = [int(n) for n in re.findall(r"^facts-after-round (\d+)$", output, re.M)]
    kept = FACT_CHURN_CUSTOMERS + 5 + 1  # and the initial fact
    if left != [kept] * expected["rounds"]:
        problems.append(f"facts after the rounds: {left}, expected {kept} after each of {expected['rounds']}")
    hits = grab_int(r"^hits (\d+)$", output, "hits", problems)
    if hits is not None and hits != expected["hits"]:
        problems.append(f"hits {hits}, expected {expected['hits']}")
    facts = grab_int(r"^facts-left (\d+)$", output, "facts-left", problems)
    if facts is not None and facts != 0:
        problems.append(f"{facts} facts left after (retract *)")
    check_firings(output, expected["hits"] + expected["orders"], problems)
    check_memory_returns(output, expected["labels"], problems)
    return problems


# A rule base written to a file by the program, loaded, run on a few facts
# and cleared, twice over.  Sizes: (rules, times loaded).
RULE_CHURN_SIZES = {"200": (200, 2), "1000": (1000, 2), "10000": (10000, 2)}
RULE_CHURN_SIGNALS = [("red", 7), ("red", 61), ("blue", 3), ("green", 42), ("blue", 9)]
RULE_CHURN_LEVELS = [(7, 4), (61, 1), (7, 9)]
RULE_CHURN_BLOCKS = [2]


def rule_churn_hits(rules):
    hits = 0
    for i in range(rules):
        shape, k = i % 5, i % 100
        reds = [n for kind, n in RULE_CHURN_SIGNALS if kind == "red"]
        if shape == 0:
            hits += reds.count(k)
        elif shape == 1:
            hits += sum(1 for n in reds for ln, v in RULE_CHURN_LEVELS if ln == n and v == k % 10)
        elif shape == 2:
            blues = [n for kind, n in RULE_CHURN_SIGNALS if kind == "blue"]
            hits += 0 if (k % 7) in RULE_CHURN_BLOCKS else blues.count(k)
        elif shape == 3:
            greens = [n for kind, n in RULE_CHURN_SIGNALS if kind == "green"]
            hits += greens.count(k) + reds.count((k + 50) % 100)
        else:
            hits += sum(1 for n in reds if n > k)
    return hits


def rule_churn_generate(size, timed):
    rules, loads = RULE_CHURN_SIZES[size]
    file_name = f"rule-churn-{size}.clp"
    count = "(bind ?*hits* (+ ?*hits* 1))"
    shapes = [
        '"(defrule r" ?i " (signal (kind red) (n " ?k ")) => {c})"',
        '"(defrule r" ?i " (signal (kind red) (n ?n)) (level (n ?n) (v " (mod ?k 10) ")) => {c})"',
        '"(defrule r" ?i " (signal (kind blue) (n " ?k ")) (not (block (n " (mod ?k 7) "))) => {c})"',
        '"(defrule r" ?i " (or (signal (kind green) (n " ?k ")) (signal (kind red) (n " (mod (+ ?k 50) 100) '
        '"))) => {c})"',
        '"(defrule r" ?i " (signal (kind red) (n ?n&:(> ?n " ?k "))) => {c})"',
    ]
    writes = "\n".join(f"      (if (= ?s {s}) then (printout rules {shape.format(c=count)} crlf))"
                       for s, shape in enumerate(shapes))
    facts = [f"(signal (kind {kind}) (n {n}))" for kind, n in RULE_CHURN_SIGNALS]
    facts += [f"(level (n {n}) (v {v}))" for n, v in RULE_CHURN_LEVELS]
    facts += [f"(block (n {n}))" for n in RULE_CHURN_BLOCKS]
    text = [
        f"; {rules} rules loaded from a file, run and cleared, {loads} times.\n",
        "(deffunction write-rules (?count)\n"
        f'   (open "{file_name}" rules "w")\n'
        '   (printout rules "(deftemplate signal (slot kind) (slot n))" crlf)\n'
        '   (printout rules "(deftemplate level (slot n) (slot v))" crlf)\n'
        '   (printout rules "(deftemplate block (slot n))" crlf)\n'
        '   (printout rules "(defglobal ?*hits* = 0)" crlf)\n'
        '   (printout rules "(deffacts world ' + " ".join(facts) + ')" crlf)\n'
        "   (loop-for-count (?i 0 (- ?count 1))\n"
        "      (bind ?s (mod ?i 5))\n"
        "      (bind ?k (mod ?i 100))\n"
        f"{writes})\n"
        "   (close rules))\n",
        f"(write-rules {rules})\n",
        "(clear)\n",
        mem_report("start"),
        mark(timed, "start"),
    ]
    labels = ["start"]
    for n in range(1, loads + 1):
        text += [
            f'(load* "{file_name}")\n',
            mark(timed, f"loaded-{n}"),
            '(printout t "rules " (length$ (get-defrule-list)) crlf)\n',
            "(reset)\n(watch statistics)\n(run)\n(unwatch statistics)\n",
            '(printout t "hits " ?*hits* crlf)\n',
            "(clear)\n",
            mark(timed, f"cleared-{n}"),
            '(printout t "rules-after-clear " (length$ (get-defrule-list)) crlf)\n',
            mem_report(f"cleared-{n}"),
        ]
        labels.append(f"cleared-{n}")
    text.append(finish(timed))
    return "".join(text), {"rules": rules, "loads": loads, "hits": rule_churn_hits(rules), "labels": labels}


def rule_churn_check(expected, output):
    problems = []
    loads = expected["loads"]
    rules = [int(n) for n in re.findall(r"^rules (\d+)$", output, re.M)]
    if rules != [expected["rules"]] * loads:
        problems.append(f"rules defined after each load: {rules}, expected {expected['rules']} {loads} times")
    after = [int(n) for n in re.findall(r"^rules-after-clear (\d+)$", output, re.M)]
    if after != [0] * loads:
        problems.append(f"rules left after each clear: {after}, expected none")
    hits = [int(n) for n in re.findall(r"^hits (\d+)$", output, re.M)]
    if hits != [expected["hits"]] * loads:
        problems.append(f"hits after each run: {hits}, expected {expected['hits']} {loads} times")
    check_firings(output, expected["hits"] * loads, problems)
    check_memory_returns(output, expected["labels"], problems)
    return problems


class Workload:
    def __init__(self, name, generate, check, test_size, bench_sizes, fires=True):
        self.name = name
        self.generate = generate
        self.check = check
        self.test_size = test_size
        self.bench_sizes = bench_sizes
        self.fires = fires


WORKLOADS = [
    Workload("manners", manners_generate, manners_check, 16, [16, 32, 64, 128]),
    Workload("waltz", waltz_generate, waltz_check, 12, [12, 25, 50]),
    Workload("waltzdb", waltzdb_generate, waltz_check, 4, [4, 16, 50]),
    Workload("assert-retract", assert_retract_generate, assert_retract_check, 1000, [100000, 1000000]),
    Workload("fire-trivial", fire_trivial_generate, assert_retract_check, 1000, [1000000]),
    Workload("assert-only", assert_only_generate, assert_only_check, 1000, [10000, 100000, 1000000], fires=False),
    Workload("join", join_generate, join_check, 30, [300]),
    Workload("many-rules", many_rules_generate, many_rules_check, 200, [10000]),
    Workload("negation", negation_generate, negation_check, "small", ["large"]),
    Workload("deffunction", deffunction_generate, deffunction_check, 15, [25], fires=False),
    Workload("fact-churn", fact_churn_generate, fact_churn_check, "2k", ["100k", "1m"]),
    Workload("rule-churn", rule_churn_generate, rule_churn_check, "200", ["1000", "10000"]),
]


def find(name):
    for workload in WORKLOADS:
        if workload.name == name:
            return workload
    raise KeyError(name)
