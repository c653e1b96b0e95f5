// End-to-end: a FASTA input that fails part way is reported with status 5,
// and the reads before the failure are in a complete SFF file.
#include <string>

#include <gtest/gtest.h>

#include "cli_fixture.h"

namespace {

std::uint32_t be32(const std::string& bytes, std::size_t at) {
  std::uint32_t v = 0;
  for (std::size_t i = 0; i < 4; ++i) v = (v << 8) | static_cast<unsigned char>(bytes[at + i]);
  return v;
}

class input_failures_test : public cli_test {
 protected:
  void SetUp() override {
    cli_test::SetUp();
    make_folder("gen");
    put("gen/Ti.gen", read_file(FLOWFORGE_SOURCE_DIR "/gen/Ti.gen"));
  }
};

// A header line past the cap used to be read whole (or, out of memory, taken
// for the end of the input with status 0).
TEST_F(input_failures_test, issue_12_header_past_the_cap_ends_the_run_with_status_5) {
  put("big.fa", ">r1\nACGTACGTAC\n>r2\nGGTTAC\n>" + std::string((64u << 20) + 1, 'h') + "\nACGT\n>r4\nAC\n");
  for (const char* threads : {"1", "3"}) {
    run_result r = run({"--quiet", "--seed", "3", "-a", threads, "-n", "20", "-o", "out.sff", "big.fa"});
    EXPECT_EQ(r.status, 5) << r;
    EXPECT_EQ(r.err,
              "ERROR: Reading big.fa failed (a header line is longer than 64 MiB): only the reads before the "
              "failure were simulated.\n")
        << r;
    const std::string sff = read_file(path("out.sff"));
    ASSERT_GE(sff.size(), 24u);
    EXPECT_EQ(be32(sff, 20), 2u) << "reads in the header";
    EXPECT_NE(sff.find("r1"), std::string::npos);
    EXPECT_NE(sff.find("r2"), std::string::npos);
  }
}

}  // namespace
