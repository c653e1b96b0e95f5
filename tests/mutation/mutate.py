#!/usr/bin/env python3
"""Single-token mutation testing of flowforge (not run by CI).

Applies one mutation at a time to a source tree (an operator swapped for its
neighbour, an integer or floating constant moved by one in its last digit, two
adjacent call arguments or parameters swapped, a `!` dropped, true/false
flipped), rebuilds, and sorts the mutant:

  no-compile    the build fails: not counted
  same-output   the program writes the same SFF and info bytes as the
                unmutated build on a fixed set of runs: not counted (the
                mutant may still be wrong, but not in what a run writes)
  killed        the output changed and the test suite fails
  survived      the output changed and every test passes

and prints the share of output-changing mutants that are killed, with the
survivors (file:line, old -> new) so they can be read.

The tree is mutated in place and each file is restored after its mutant, also
on an interrupt: give it a tree of its own (a second git worktree), never one
someone edits. The build directory is separate from the normal one.

  tests/mutation/mutate.py --tree /work/wt/pins-mut --sample 300 --seed 1
  tests/mutation/mutate.py --tree DIR --list            # enumerate only
"""

import argparse
import hashlib
import json
import os
import random
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# A ctest summary line of a failed test: "  5 - name (Failed)".
FAILED_TEST = re.compile(r"^\s*\d+ - (\S+) \(", re.M)

HOT_UNITS = ["worker_type", "generation_type", "sff", "mtwist", "nrand", "ordered_output", "sff_output",
             "info_output"]
GENERATIONS = ["GS20", "FLX", "Ti", "Junior", "FLX+"]

# Odd inputs beside examples/small.fa: empty records, N's, lower case, a
# record longer than the flows reach, CRLF line ends, a run longer than 15.
ODD_FASTA = (
    ">empty\n\n>n_runs x\nACGTNNNNACGTNACGT\n>lower\nacgtacgtTTTTGGGGCCCCAAAA\n"
    ">crlf\r\nACGTACGTAC\r\n>long_run\n" + "A" * 40 + "C" * 17 + "\n>long\n"
    + ("ACGTTGCAAGCTTCGA" * 80) + "\n>after_empty\n\n>x\nTTTTTTTTTTTTTTTTTTTTGA\n"
)

TOKEN = re.compile(
    r"0[xX][0-9a-fA-F]+[uUlL]*"
    r"|(?:\d+\.\d*|\.\d+)(?:[eE][-+]?\d+)?[fFlL]?"
    r"|\d+[eE][-+]?\d+"
    r"|\d+[uUlL]*"
    r"|[A-Za-z_]\w*"
    r"|<<=|>>=|->|\+\+|--|<<|>>|<=|>=|==|!=|&&|\|\||\+=|-=|\*=|/=|%=|&=|\|=|\^=|::"
    r"|[-+*/%<>=!&|^~?:;,.(){}\[\]]"
)

OPERATOR_SWAPS = {
    "+": ["-"], "-": ["+"], "*": ["/"], "/": ["*"], "%": ["/"],
    "<": ["<="], "<=": ["<"], ">": [">="], ">=": [">"],
    "==": ["!="], "!=": ["=="], "&&": ["||"], "||": ["&&"],
    "&": ["|"], "|": ["&"], "^": ["|"], "<<": [">>"], ">>": ["<<"],
    "+=": ["-="], "-=": ["+="], "++": ["--"], "--": ["++"],
    "true": ["false"], "false": ["true"], "!": [""],
}

# Names after which `<` opens a template argument list, not a comparison.
TEMPLATE_NAMES = {
    "static_cast", "reinterpret_cast", "const_cast", "dynamic_cast", "vector", "array", "string",
    "numeric_limits", "min", "max", "unique_ptr", "shared_ptr", "pair", "map", "set", "template",
    "atomic", "lock_guard", "function", "size_t", "uint8_t", "uint16_t", "uint32_t",
    "uint64_t", "int64_t", "int32_t",
}
KEYWORDS_BEFORE_PAREN = {"if", "for", "while", "switch", "return", "sizeof", "catch", "defined"}


def mask_text(text):
    """Copy of `text` with comments, string and character literals and
    preprocessor lines blanked (newlines kept), so offsets stay the same."""
    out = list(text)
    i, n = 0, len(text)
    at_line_start = True
    while i < n:
        c = text[i]
        if at_line_start and c in " \t":
            i += 1
            continue
        if at_line_start and c == "#":
            while i < n and text[i] != "\n":
                if text[i] == "\\" and i + 1 < n and text[i + 1] == "\n":
                    out[i] = " "
                    i += 2
                    continue
                out[i] = " "
                i += 1
            continue
        at_line_start = False
        if c == "\n":
            at_line_start = True
            i += 1
        elif text.startswith("//", i):
            while i < n and text[i] != "\n":
                out[i] = " "
                i += 1
        elif text.startswith("/*", i):
            end = text.find("*/", i + 2)
            end = n if end < 0 else end + 2
            for j in range(i, end):
                if text[j] != "\n":
                    out[j] = " "
            i = end
        elif c in "\"'":
            if c == "'" and i > 0 and text[i - 1].isalnum():
                i += 1  # a digit separator
                continue
            j = i + 1
            while j < n and text[j] != c:
                j += 2 if text[j] == "\\" else 1
            for k in range(i, min(j + 1, n)):
                if text[k] != "\n":
                    out[k] = " "
            i = j + 1
        else:
            i += 1
    return "".join(out)


def bump_number(token):
    """Constants moved by one: integers +-1, floating values +-1 in their
    last mantissa digit."""
    m = re.fullmatch(r"(0[xX])([0-9a-fA-F]+)([uUlL]*)", token)
    if m:
        v = int(m.group(2), 16)
        return [m.group(1) + format(w, "x") + m.group(3) for w in (v + 1, v - 1) if w >= 0]
    m = re.fullmatch(r"(\d+)([uUlL]*)", token)
    if m:
        v = int(m.group(1))
        return [str(w) + m.group(2) for w in (v + 1, v - 1) if w >= 0]
    m = re.fullmatch(r"([\d.]+)((?:[eE][-+]?\d+)?[fFlL]?)", token)
    if m and any(ch.isdigit() for ch in m.group(1)):
        mant = m.group(1)
        pos = max(i for i, ch in enumerate(mant) if ch.isdigit())
        out = []
        for d in (1, -1):
            digit = int(mant[pos]) + d
            if 0 <= digit <= 9:
                out.append(mant[:pos] + str(digit) + mant[pos + 1:] + m.group(2))
        return out
    return []


def argument_swaps(masked, tokens):
    """Swaps of adjacent top-level arguments of every parenthesised list."""
    swaps = []
    for t, (start, end, tok) in enumerate(tokens):
        if tok != "(" or t == 0:
            continue
        prev = tokens[t - 1][2]
        if not re.fullmatch(r"[A-Za-z_]\w*", prev) or prev in KEYWORDS_BEFORE_PAREN:
            continue
        depth, args, arg_start = 0, [], end
        for s, e, k in tokens[t + 1:]:
            if k in "([{":
                depth += 1
            elif k in ")]}":
                if depth == 0:
                    args.append((arg_start, s))
                    break
                depth -= 1
            elif k == "," and depth == 0:
                args.append((arg_start, s))
                arg_start = e
        for a, b in zip(args, args[1:]):
            first = masked[a[0]:a[1]].strip()
            second = masked[b[0]:b[1]].strip()
            if not first or not second or first == second or "\n\n" in masked[a[0]:b[1]]:
                continue
            swaps.append((a, b))
    return swaps


def enumerate_mutants(tree, files):
    mutants = []
    for rel in files:
        text = open(os.path.join(tree, rel), encoding="utf-8").read()
        masked = mask_text(text)
        tokens = [(m.start(), m.end(), m.group()) for m in TOKEN.finditer(masked)]
        for t, (start, end, tok) in enumerate(tokens):
            prev = tokens[t - 1][2] if t > 0 else ""
            nxt = tokens[t + 1][2] if t + 1 < len(tokens) else ""
            replacements = []
            if tok in OPERATOR_SWAPS:
                if tok in ("<", ">") and (prev in TEMPLATE_NAMES or nxt in ("(", "::", "*", "&", ">")):
                    continue
                if tok in ("*", "&") and (prev in ("(", ",", "const", "=", "return", ";", "{", "}") or
                                          re.fullmatch(r"[A-Za-z_]\w*", prev) and
                                          re.fullmatch(r"[A-Za-z_]\w*", nxt) and
                                          masked[start - 1] != " "):
                    continue  # a pointer or reference declarator, or a dereference
                replacements = OPERATOR_SWAPS[tok]
            elif tok[0].isdigit() or (tok[0] == "." and len(tok) > 1):
                replacements = bump_number(tok)
            for new in replacements:
                line = text.count("\n", 0, start) + 1
                mutants.append({"file": rel, "line": line, "kind": "token", "start": start,
                                "end": end, "old": tok, "new": new})
        for a, b in argument_swaps(masked, tokens):
            first = text[a[0]:a[1]]
            second = text[b[0]:b[1]]
            lead_a = first[:len(first) - len(first.lstrip())]
            lead_b = second[:len(second) - len(second.lstrip())]
            new = lead_a + second.strip() + first[len(first.rstrip()):] + "," + lead_b + \
                first.strip() + second[len(second.rstrip()):]
            line = text.count("\n", 0, a[0]) + 1
            mutants.append({"file": rel, "line": line, "kind": "swap", "start": a[0], "end": b[1],
                            "old": " ".join(text[a[0]:b[1]].split()),
                            "new": " ".join(new.split()), "text": new})
    return mutants


def apply(text, mutant):
    return text[:mutant["start"]] + mutant.get("text", mutant["new"]) + text[mutant["end"]:]


def run(cmd, timeout, cwd=None):
    try:
        p = subprocess.run(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                           timeout=timeout)
        return p.returncode, p.stdout.decode(errors="replace")
    except subprocess.TimeoutExpired:
        return None, "timeout"


def output_digest(tree, build, work):
    """SHA-256 over the SFF and info bytes (and exit statuses) of the fixed
    runs: every shipped generation on the example and on the odd inputs."""
    h = hashlib.sha256()
    inputs = [os.path.join(tree, "examples", "small.fa"), os.path.join(work, "odd.fa")]
    for g in GENERATIONS:
        for k, fasta in enumerate(inputs):
            for threads in (["1"] if k == 0 else ["1", "3"]):
                sff = os.path.join(work, "out.sff")
                info = os.path.join(work, "out.info")
                for f in (sff, info):
                    if os.path.exists(f):
                        os.remove(f)
                rc, _ = run([os.path.join(build, "flowforge"), "--quiet", "--seed", "1", "-a",
                             threads, "-g", g, "-d", os.path.join(tree, "gen"), "-o", sff,
                             "-i", info, fasta], timeout=20, cwd=work)
                if rc is None:
                    return "timeout"  # a hang changes the output; the other runs would hang too
                h.update(repr((g, k, threads, rc)).encode())
                for f in (sff, info):
                    if os.path.exists(f):
                        h.update(open(f, "rb").read())
                    h.update(b"|")
    return h.hexdigest()


def summarize(log_path, first, without):
    counts = {"no-compile": 0, "same-output": 0, "killed": 0, "survived": 0}
    killed_by = []
    for line in open(log_path):
        e = json.loads(line)
        if first and counts["killed"] + counts["survived"] >= first:
            break
        counts[e["result"]] += 1
        if e["result"] == "survived":
            print("survived %s:%d %s: %s -> %s" % (e["file"], e["line"], e["kind"], e["old"], e["new"]))
        if e["result"] == "killed":
            killed_by.append(e.get("failed", []))
    changed = counts["killed"] + counts["survived"]
    print("mutants tried %d: %d no-compile, %d same output, %d changed the output" % (
        sum(counts.values()), counts["no-compile"], counts["same-output"], changed))
    if changed:
        print("killed %d of %d output-changing mutants: %.1f %%" % (
            counts["killed"], changed, 100.0 * counts["killed"] / changed))
        for name in without:
            rest = sum(1 for failed in killed_by if [t for t in failed if t != name])
            print("killed without %s: %d of %d: %.1f %%" % (name, rest, changed, 100.0 * rest / changed))
    return 0


def main():
    ap = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    ap.add_argument("--tree", required=True, help="source tree mutated in place (its own worktree)")
    ap.add_argument("--build", help="build directory (default TREE/build-mut)")
    ap.add_argument("--files", nargs="*", help="files under TREE to mutate (default: the hot units)")
    ap.add_argument("--sample", type=int, default=300, help="output-changing mutants to test")
    ap.add_argument("--seed", type=int, default=1, help="seed of the sample order")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--log", help="JSON lines, one per mutant tried (default BUILD/mutants.jsonl)")
    ap.add_argument("--list", action="store_true", help="print the mutants and stop")
    ap.add_argument("--without", action="append", default=[], metavar="TEST",
                    help="also print the share killed by the other tests (repeatable)")
    ap.add_argument("--summarize", metavar="LOG",
                    help="print the figures of a log written before (also of a run cut short) and stop")
    ap.add_argument("--first", type=int, default=0, metavar="N",
                    help="with --summarize: only the first N output-changing mutants (to compare two "
                         "runs of the same seed over the same sources)")
    args = ap.parse_args()
    if args.summarize:
        return summarize(args.summarize, args.first, args.without)

    tree = os.path.abspath(args.tree)
    build = os.path.abspath(args.build or os.path.join(tree, "build-mut"))
    files = args.files
    if not files:
        files = []
        for unit in HOT_UNITS:
            for ext in (".cpp", ".h"):
                rel = os.path.join("src", unit + ext)
                if os.path.exists(os.path.join(tree, rel)):
                    files.append(rel)
    mutants = enumerate_mutants(tree, files)
    if args.list:
        for m in mutants:
            print("%s:%d %s: %s -> %s" % (m["file"], m["line"], m["kind"], m["old"], m["new"]))
        print("%d mutants" % len(mutants))
        return 0
    random.Random(args.seed).shuffle(mutants)

    originals = {rel: open(os.path.join(tree, rel), encoding="utf-8").read() for rel in files}

    def restore_all(*_):
        for rel, text in originals.items():
            path = os.path.join(tree, rel)
            if open(path, encoding="utf-8").read() != text:
                open(path, "w", encoding="utf-8").write(text)
        if _:
            sys.exit(130)

    signal.signal(signal.SIGINT, restore_all)
    signal.signal(signal.SIGTERM, restore_all)

    jobs = str(args.jobs)
    rc, out = run(["cmake", "-S", tree, "-B", build, "-DCMAKE_BUILD_TYPE=RelWithDebInfo",
                   "-DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON"], timeout=300)
    if rc != 0:
        sys.stderr.write(out + "\nERROR: configure failed\n")
        return 2
    rc, out = run(["cmake", "--build", build, "-j", jobs], timeout=1200)
    if rc != 0:
        sys.stderr.write(out + "\nERROR: the unmutated tree does not build\n")
        return 2
    rc, out = run(["ctest", "--test-dir", build, "-j", jobs, "--timeout", "60"], timeout=600)
    if rc != 0:
        sys.stderr.write(out + "\nERROR: the unmutated tree fails its tests\n")
        return 2
    work = tempfile.mkdtemp(prefix="flowforge-mut-")
    open(os.path.join(work, "odd.fa"), "w").write(ODD_FASTA)
    reference = output_digest(tree, build, work)
    if output_digest(tree, build, work) != reference:
        sys.stderr.write("ERROR: the unmutated build does not repeat its own output\n")
        return 2

    log_path = args.log or os.path.join(build, "mutants.jsonl")
    log = open(log_path, "w")
    counts = {"no-compile": 0, "same-output": 0, "killed": 0, "survived": 0}
    survivors = []
    killed_by = []  # per killed mutant, the tests that failed (empty: a test did not build)
    started = time.time()
    try:
        for m in mutants:
            if counts["killed"] + counts["survived"] >= args.sample:
                break
            path = os.path.join(tree, m["file"])
            open(path, "w", encoding="utf-8").write(apply(originals[m["file"]], m))
            failed = []
            try:
                rc, _ = run(["cmake", "--build", build, "--target", "flowforge", "-j", jobs],
                            timeout=600)
                if rc != 0:
                    result = "no-compile"
                elif output_digest(tree, build, work) == reference:
                    result = "same-output"
                else:
                    rc, out = run(["cmake", "--build", build, "-j", jobs], timeout=900)
                    if rc != 0:
                        result = "killed"  # a test no longer compiles against the mutant
                    else:
                        rc, out = run(["ctest", "--test-dir", build, "-j", jobs, "--timeout",
                                       "30"], timeout=900)
                        result = "survived" if rc == 0 else "killed"
                        failed = sorted(set(FAILED_TEST.findall(out)))
            finally:
                open(path, "w", encoding="utf-8").write(originals[m["file"]])
            counts[result] += 1
            entry = {k: m[k] for k in ("file", "line", "kind", "old", "new")}
            entry["result"] = result
            if result == "killed":
                entry["failed"] = failed
                killed_by.append(failed)
            log.write(json.dumps(entry) + "\n")
            log.flush()
            if result == "survived":
                survivors.append(m)
            changed = counts["killed"] + counts["survived"]
            sys.stdout.write("\r[%d/%d changed, %d killed, %d same, %d no-compile, %.0fs]" % (
                changed, args.sample, counts["killed"], counts["same-output"],
                counts["no-compile"], time.time() - started))
            sys.stdout.flush()
    finally:
        restore_all()
        # Leave the build matching the restored tree.
        run(["cmake", "--build", build, "-j", jobs], timeout=1200)
        shutil.rmtree(work, ignore_errors=True)
    changed = counts["killed"] + counts["survived"]
    print()
    for m in survivors:
        print("survived %s:%d %s: %s -> %s" % (m["file"], m["line"], m["kind"], m["old"], m["new"]))
    print("mutants tried %d: %d no-compile, %d same output, %d changed the output" % (
        sum(counts.values()), counts["no-compile"], counts["same-output"], changed))
    if changed:
        print("killed %d of %d output-changing mutants: %.1f %%" % (
            counts["killed"], changed, 100.0 * counts["killed"] / changed))
        for name in args.without:
            rest = sum(1 for failed in killed_by if [t for t in failed if t != name])
            print("killed without %s: %d of %d: %.1f %%" % (name, rest, changed, 100.0 * rest / changed))
    return 0


if __name__ == "__main__":
    sys.exit(main())
