#!/usr/bin/env python3
"""Checks a run's truth alignment, truth table and FASTQ with readers nobody
here wrote (pysam, samtools, Biopython) against the run's info file and its
template FASTA.

  check_truth.py --truth FILE --info FILE --fasta FILE --key KEY
                 [--table FILE] [--fastq FILE [--untrimmed]]

For every read of the info file, in order:
  - the truth record (pysam) holds the called bases and qualities rebuilt from
    the info file's flows, the flow values as FZ, and the CIGAR and position
    that follow from the flows: per flow, min(true, called) matches, the
    excess called bases insertions, the missing template bases deletions, an
    'N' call a mismatch on a missing template base of its flow (else an
    insertion), the key and adapter bases and everything outside the clip
    bounds soft clipped. (Templates of A, C, G and T only: the walk then
    steps over no character, and the true bases of the flows spell key,
    adapter and template.)
  - samtools quickcheck accepts the file, and samtools calmd against the
    FASTA recomputes the same NM and MD;
  - the truth table line agrees with the record: span, read length, clip
    points, substitutions, insertions and deletions counted from the CIGAR,
    homopolymer errors from the flows, N calls between the clip points;
  - the FASTQ record (Biopython) holds the clipped (or whole) read.
Exit status 0 when every check holds, 1 when one fails, 2 when a reader is
missing.
"""

import argparse
import re
import subprocess
import sys

try:
    import pysam
    from Bio import SeqIO
except ImportError as error:
    sys.stderr.write("ERROR: pysam or Biopython cannot be imported by %s: %s\n" % (sys.executable, error))
    sys.exit(2)


def read_info(path):
    reads = []
    with open(path) as handle:
        block = None
        for line in handle:
            line = line.rstrip("\n")
            if line.startswith(">"):
                fields = dict(f.split("=", 1) for f in line.split(" ")[1:] if "=" in f)
                start, end = fields["bounds"].split("..")
                block = {"name": line[1:].split(" ")[0], "start": int(start), "end": int(end),
                         "adapter": int(fields["adapter-length"]), "flows": []}
                reads.append(block)
            elif line and not line.startswith("#"):
                f, pos, nucl, true, called, peak, qual = line.split("\t")
                block["flows"].append((nucl, int(true), int(called), int(round(float(peak) * 100)),
                                       None if pos == "-" else int(pos), int(qual)))
    return reads


def called_read(read):
    bases, quals, origin = {}, {}, {}
    for f, (nucl, _, called, _, pos, qual) in enumerate(read["flows"]):
        if pos is None:
            continue
        if called > 0:
            for k in range(called):
                bases[pos + k], quals[pos + k], origin[pos + k] = nucl, qual, f
        else:  # an N after four empty flows, from the largest of them
            peaks = [read["flows"][g][3] for g in range(f - 3, f + 1)]
            bases[pos], quals[pos], origin[pos] = "N", 0, f - 3 + peaks.index(max(peaks))
    n = len(bases)
    assert sorted(bases) == list(range(n)), "bases of %s do not tile the read" % read["name"]
    return "".join(bases[i] for i in range(n)), [quals[i] for i in range(n)]


def expected_alignment(read, key, template):
    """(cigar, pos, end, homopolymer errors), or None when unmapped."""
    key_length, adapter = len(key), read["adapter"]
    elements = []  # [op, read index or None, template index or None, flow]
    true_seen = 0
    i = 0
    spelled = []
    for f, (nucl, true, called, _, pos, _) in enumerate(read["flows"]):
        where = []
        for _ in range(true):
            j = true_seen - key_length - adapter
            where.append(j if j >= 0 else None)
            true_seen += 1
            spelled.append(nucl)
        for k in range(called):
            if k < true and where[k] is not None:
                elements.append(["=", i, where[k], f])
            else:
                elements.append(["I", i, None, f])
            i += 1
        for k in range(called, true):
            if where[k] is not None:
                elements.append(["D", None, where[k], f])
        if called == 0 and pos is not None:
            peaks = [read["flows"][g][3] for g in range(f - 3, f + 1)]
            m = f - 3 + peaks.index(max(peaks))
            e = len(elements)
            while e > 0 and elements[e - 1][1] is None:
                e -= 1
            while e < len(elements) and not (elements[e][3] == m and elements[e][0] == "D"):
                e += 1
            if e < len(elements):
                elements[e][0], elements[e][1] = "X", i
            else:
                elements.append(["I", i, None, m])
            i += 1
    truth = key + "?" * adapter + template
    spelled = "".join(spelled)
    if not spelled.startswith(key):
        return "skip"  # flows too few for the key: its last run may hold template bases
    assert all(a == b or b == "?" for a, b in zip(spelled, truth)) and len(spelled) <= len(truth), \
        "%s: the flows do not spell key, adapter and template" % read["name"]
    lo, hi = read["start"], read["end"]
    aligned = [k for k, e in enumerate(elements) if e[2] is not None and e[1] is not None and lo <= e[1] <= hi]
    if not aligned:
        return None
    first, last = aligned[0], aligned[-1]
    ops = [("S", elements[first][1])] + [(e[0], 1) for e in elements[first:last + 1]] + \
          [("S", i - elements[last][1] - 1)]
    cigar = ""
    run_op, run = None, 0
    for op, n in ops + [(None, 0)]:
        if op == run_op:
            run += n
            continue
        if run_op is not None and run > 0:
            cigar += "%d%s" % (run, run_op)
        run_op, run = op, n
    flows = {e[3] for e in elements[first:last + 1]}
    errors = sum(1 for f in flows if read["flows"][f][1] != read["flows"][f][2])
    return cigar, elements[first][2], elements[last][2] + 1, errors


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--truth", required=True)
    parser.add_argument("--info", required=True)
    parser.add_argument("--fasta", required=True)
    parser.add_argument("--key", required=True)
    parser.add_argument("--table")
    parser.add_argument("--fastq")
    parser.add_argument("--untrimmed", action="store_true")
    args = parser.parse_args()
    failures = []

    def check(ok, message):
        if not ok:
            failures.append(message)

    templates = [(r.id, re.sub("[^A-Z]", "", str(r.seq).upper())) for r in SeqIO.parse(args.fasta, "fasta")]
    reads = read_info(args.info)
    check(len(reads) == len(templates), "%d reads in the info file, %d templates" % (len(reads), len(templates)))

    quick = subprocess.run(["samtools", "quickcheck", "-v", args.truth], capture_output=True, text=True)
    check(quick.returncode == 0, "samtools quickcheck: " + quick.stdout + quick.stderr)
    # The templates as the program reads them (letters only, upper case), one
    # line each and the empty ones left out, so that samtools can index them.
    pysam.set_verbosity(0)
    truth = pysam.AlignmentFile(args.truth, "rb" if args.truth.endswith(".bam") else "r", check_sq=False)
    header = truth.header.to_dict()
    sq_names = [sq["SN"] for sq in header.get("SQ", [])]
    check(len(sq_names) == len(templates), "%d @SQ lines for %d templates" % (len(sq_names), len(templates)))
    check(len(set(sq_names)) == len(sq_names), "@SQ names repeat")
    for k, (name, seq) in enumerate(templates[:len(sq_names)]):
        check(sq_names[k] == name or (sq_names[k].startswith(name + ".") and k > 0),
              "@SQ %d is %s for the template %s" % (k, sq_names[k], name))
        check(header["SQ"][k]["LN"] == max(1, len(seq)), "@SQ %d: LN %d for a template of %d bases"
              % (k, header["SQ"][k]["LN"], len(seq)))
    reference = args.truth + ".templates.fa"
    with open(reference, "w") as handle:
        for name, (_, seq) in zip(sq_names, templates):
            if seq:
                handle.write(">%s\n%s\n" % (name, seq))
    calmd = subprocess.run(["samtools", "calmd", args.truth, reference], capture_output=True, text=True)
    check(calmd.returncode == 0, "samtools calmd: " + calmd.stderr)
    recomputed = {}
    for k, line in enumerate(l for l in calmd.stdout.splitlines() if not l.startswith("@")):
        tags = dict((t[:2], t[5:]) for t in line.split("\t")[11:])
        recomputed[k] = (tags.get("NM"), tags.get("MD"))

    records = list(truth)
    check(len(records) == len(reads), "%d truth records for %d reads" % (len(records), len(reads)))

    table = []
    if args.table:
        with open(args.table) as handle:
            columns = handle.readline().rstrip("\n").split("\t")
            table = [dict(zip(columns, line.rstrip("\n").split("\t"))) for line in handle]
        check(len(table) == len(reads), "%d table lines for %d reads" % (len(table), len(reads)))
    fastq = list(SeqIO.parse(args.fastq, "fastq")) if args.fastq else []
    if args.fastq:
        check(len(fastq) == len(reads), "%d FASTQ records for %d reads" % (len(fastq), len(reads)))

    skipped = 0
    for k, (read, record) in enumerate(zip(reads, records)):
        name = read["name"]
        seq, quals = called_read(read)
        check(record.query_name == name, "record %d is %s, the read %s" % (k, record.query_name, name))
        check((record.query_sequence or "") == seq, "%s: SEQ %s, called %s" % (name, record.query_sequence, seq))
        check(list(record.query_qualities or []) == quals, "%s: qualities differ from the info file" % name)
        check((list(record.get_tag("FZ")) if record.has_tag("FZ") else []) == [fl[3] for fl in read["flows"]], "%s: FZ differs" % name)
        template = templates[k][1]
        expected = expected_alignment(read, args.key, template) if re.fullmatch("[ACGT]*", template) else "skip"
        skipped += expected == "skip"
        if expected is None:
            check(record.is_unmapped and record.mapping_quality == 0 and record.cigarstring is None,
                  "%s: expected unmapped, got flag %d CIGAR %s" % (name, record.flag, record.cigarstring))
        elif expected != "skip":
            cigar, pos, end, _ = expected
            check(not record.is_unmapped and record.reference_id == k,
                  "%s: expected mapped to reference %d" % (name, k))
            check(record.cigarstring == cigar and record.reference_start == pos,
                  "%s: CIGAR %s at %s, the flows give %s at %d" % (name, record.cigarstring, record.reference_start, cigar, pos))
        if not record.is_unmapped:
            ours = (str(record.get_tag("NM")), record.get_tag("MD"))
            check(recomputed.get(k) == ours, "%s: NM/MD %s, samtools calmd %s" % (name, ours, recomputed.get(k)))
        lo, hi = read["start"], read["end"]
        if args.table and k < len(table):
            row = table[k]
            ops = {}
            for op, n in record.cigartuples or []:
                ops[op] = ops.get(op, 0) + n
            want = {
                "read": name, "template": templates[k][0], "strand": "+",
                "template_start": str(0 if record.is_unmapped else record.reference_start + 1),
                "template_end": str(0 if record.is_unmapped else record.reference_end),
                "read_length": str(len(seq)), "clip_left": str(lo + 1), "clip_right": str(hi + 1),
                "substitutions": str(ops.get(8, 0)), "insertions": str(ops.get(1, 0)),
                "deletions": str(ops.get(2, 0)), "n_calls": str(seq[lo:hi + 1].count("N")),
            }
            if expected not in (None, "skip"):
                want["homopolymer_errors"] = str(expected[3])
            for column, value in want.items():
                check(row.get(column) == value, "%s: table %s is %s, expected %s" % (name, column, row.get(column), value))
        if args.fastq and k < len(fastq):
            lo2, hi2 = (0, len(seq) - 1) if args.untrimmed else (lo, hi)
            check(fastq[k].id == name and str(fastq[k].seq) == seq[lo2:hi2 + 1]
                  and fastq[k].letter_annotations["phred_quality"] == quals[lo2:hi2 + 1],
                  "%s: FASTQ record differs from the called read" % name)

    for message in failures[:20]:
        sys.stderr.write("FAIL: %s\n" % message)
    if failures:
        sys.stderr.write("%d checks failed\n" % len(failures))
        return 1
    print("checked %d reads (%d of them without the CIGAR rebuilt from the flows)" % (len(reads), skipped))
    return 0


if __name__ == "__main__":
    sys.exit(main())
