#include "template_source.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

namespace {

using long_runs = std::vector<std::pair<std::size_t, std::uint64_t>>;

// Every record of `text` through a source that keeps `reach` runs.
std::vector<template_record> read_all(const std::string& text, std::size_t reach) {
  std::vector<char> bytes(text.begin(), text.end());
  FILE* in = fmemopen(bytes.data(), bytes.size(), "r");
  EXPECT_NE(in, nullptr);
  fasta_template_source source(in, reach);
  std::vector<template_record> all, batch;
  for (std::size_t n; (n = source.next(batch, 3)) > 0;) all.insert(all.end(), batch.begin(), batch.begin() + n);
  EXPECT_STREQ(source.failure(), "");
  std::fclose(in);
  return all;
}

// A record keeps the runs of one letter a read can reach (whole ones, each of
// at most KEPT_RUN_LETTERS letters) and the length of all of it: a record of a
// gigabyte used to be held twice by every worker.
TEST(template_source, issue_12_records_keep_only_the_runs_a_read_can_reach) {
  const std::size_t K = KEPT_RUN_LETTERS;
  const std::string A_long(K + 5, 'A');
  std::string A_lines;  // K + 3000 letters in lines of 60
  for (std::size_t i = 0; i < K + 3000; i += 60) A_lines += std::string(std::min<std::size_t>(60, K + 3000 - i), 'A') + "\n";
  struct reach_case {
    const char* what;
    std::string sequence;  // one record's sequence lines
    std::size_t reach;
    std::string kept;
    std::uint64_t length;
    bool cut;
    long_runs runs;
  };
  const reach_case CASES[] = {
      {"within reach", "ACGT\nTTG\n", 5, "ACGTTTG", 7, false, {}},
      {"exactly the reach", "ACGTTG\n", 5, "ACGTTG", 6, false, {}},
      {"the runs past the reach dropped, lines joined", "ACG\nTTGCAN\n", 4, "ACGTT", 9, true, {}},
      {"lower case and other bytes as the reader gives them", "a-c gg*\n", 3, "ACGG", 4, false, {}},
      {"a long run kept short", "C" + A_long + "G\n", 5, "C" + std::string(K, 'A') + "G", K + 7, true, {{1, K + 5}}},
      {"a run of exactly the kept letters", "C" + std::string(K, 'A') + "\n", 5, "C" + std::string(K, 'A'), K + 1,
       false, {}},
      {"a long last run past the reach", "CC" + A_long + "\n", 1, "CC", K + 7, true, {}},
      // Only the first piece of a long run (here a line) that passes the
      // kept letters may add to them: its length in the info file was off.
      {"a long run over many lines", "C" + A_lines + "G\n", 5, "C" + std::string(K, 'A') + "G", K + 3002, true,
       {{1, K + 3000}}},
      {"whole records", "ACG\nTTGCAN\n" + A_long + "\n", SIZE_MAX, "ACGTTGCAN" + A_long, K + 14, false, {}},
  };
  for (const reach_case& c : CASES) {
    const std::vector<template_record> got = read_all(">r1\n" + c.sequence + ">r2\ngg\n", c.reach);
    ASSERT_EQ(got.size(), 2u) << c.what;
    EXPECT_TRUE(got[0].sequence == c.kept) << c.what << ": kept " << got[0].sequence.size() << " letters";
    EXPECT_EQ(got[0].length(), c.length) << c.what;
    EXPECT_EQ(got[0].cut, c.cut) << c.what;
    EXPECT_EQ(got[0].long_runs, c.runs) << c.what;
    // The next record in the same batch starts afresh.
    EXPECT_EQ(got[1].sequence, "GG") << c.what;
    EXPECT_FALSE(got[1].cut) << c.what;
    EXPECT_EQ(got[1].length(), 2u) << c.what;
    EXPECT_EQ(got[1].index, 1u) << c.what;
  }
}

}  // namespace
