#!/usr/bin/env bash
# An amplicon community of two samples and three templates through mothur's
# 454 workflow: the run writes community.sff and community.oligos; mothur
# splits the reads by barcode (trim.flows), denoises them (shhh.flows, with
# AmpliconNoise's Titanium lookup table), trims barcode and primer and keeps
# the unique sequences. The unique sequences printed last are prefixes of the
# templates in examples/community_templates.fa (360 flows each), counted in
# the samples that hold them. Run from the repository after building:
#   bash examples/community_mothur.sh [OUTPUT_FOLDER]
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
out="${1:-build/community_mothur}"
mkdir -p "$out"
cp "$here/community_templates.fa" "$here/community.tsv" "$out/"
cd "$out"
"$here/../build/flowforge" --seed 1 --quiet --community community.tsv --sample-reads 150 --primer AGAGTTTGATYMTGGCTCAG \
  -o community.sff community_templates.fa
mothur "#sffinfo(sff=community.sff, flow=T);
  trim.flows(flow=community.flow, oligos=community.oligos, minflows=360, maxflows=360, processors=2);
  shhh.flows(file=community.flow.files, lookup=/usr/share/ampliconnoise/Data/LookUp_Titanium.dat);
  trim.seqs(fasta=community.shhh.fasta, name=community.shhh.names, oligos=community.oligos, pdiffs=2, bdiffs=1, processors=2);
  unique.seqs(fasta=community.shhh.trim.fasta, count=community.shhh.trim.count_table)" > mothur.log
cat community.shhh.trim.unique.count_table
