// End-to-end: FASTA input at its edges. An input that fails part way is
// reported with status 5, the reads before the failure in a complete SFF
// file; read names that no reader could decode are mended with one warning.
#include <string>

#include <gtest/gtest.h>

#include "../support/test_support.h"

namespace {

class fasta_input_test : public cli_test {
 protected:
  void SetUp() override {
    cli_test::SetUp();
    make_folder("gen");
    put("gen/Ti.gen", read_file(FLOWFORGE_SOURCE_DIR "/gen/Ti.gen"));
  }
};

// A header line past the cap used to be read whole (or, out of memory, taken
// for the end of the input with status 0).
TEST_F(fasta_input_test, issue_12_header_past_the_cap_ends_the_run_with_status_5) {
  put("big.fa", ">r1\nACGTACGTAC\n>r2\nGGTTAC\n>" + std::string((64u << 20) + 1, 'h') + "\nACGT\n>r4\nAC\n");
  for (const char* threads : {"1", "3"}) {
    run_result r = run({"--quiet", "--seed", "3", "-a", threads, "-n", "20", "-o", "out.sff", "big.fa"});
    EXPECT_EQ(r.status, 5) << r;
    EXPECT_EQ(r.err,
              "ERROR: Reading big.fa failed (a header line is longer than 64 MiB): only the reads before the "
              "failure were simulated.\n")
        << r;
    parsed_sff sff;
    std::string error;
    ASSERT_TRUE(parse_sff(read_file(path("out.sff")), sff, &error)) << error;
    ASSERT_EQ(sff.reads.size(), 2u) << threads;
    EXPECT_EQ(sff.reads[0].name, "r1");
    EXPECT_EQ(sff.reads[1].name, "r2");
  }
}

// Bytes outside printable ASCII in names become '_', with one warning for
// the run however many names hold them; blanks after '>' are skipped.
TEST_F(fasta_input_test, issue_12_read_names_are_printable_with_one_warning) {
  put("names.fa", ">r\x01" "1\nACGTACGT\n>  r2 text\nACGT\n>r\xc3\xa9" "3\nGGCA\n");
  run_result r = run({"--quiet", "--seed", "3", "-a", "2", "-n", "40", "-o", "out.sff", "names.fa"});
  EXPECT_EQ(r.status, 0) << r;
  EXPECT_EQ(r.err, "WARNING: Some read names hold bytes outside printable ASCII (read 1 is one); such bytes are "
                   "written as '_'.\n") << r;
  parsed_sff sff;
  std::string error;
  ASSERT_TRUE(parse_sff(read_file(path("out.sff")), sff, &error)) << error;
  ASSERT_EQ(sff.reads.size(), 3u);
  EXPECT_EQ(sff.reads[0].name, "r_1");
  EXPECT_EQ(sff.reads[1].name, "r2");
  EXPECT_EQ(sff.reads[2].name, "r__3");
}

}  // namespace
