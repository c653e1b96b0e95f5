#include "truth_table.h"

#include <string>

#include <gtest/gtest.h>

#include "read_fixture.h"

TEST(truth_table, header_and_lines_worked_out_by_hand) {
  std::string header;
  append_truth_table_header(header);
  EXPECT_EQ(header,
            "read\ttemplate\tstrand\ttemplate_start\ttemplate_end\tread_length\tclip_left\tclip_right\t"
            "substitutions\tinsertions\tdeletions\thomopolymer_errors\tn_calls\n");

  struct table_case {
    const char* what;
    read_record read;
    const char* line;
  };
  const table_case CASES[] = {
      {"errors, no right clip",
       fixture::make_read("", "TTAGC", {{2, 0, 3}, {1, 2, 0}, {0, -1, 0}, {1, 3, 1}, {0, -1, 0}, {0, -1, 1},
                                        {1, 4, 1}, {0, -1, 0}},
                          5, 0),
       "r1\tr1\t+\t1\t5\t10\t5\t10\t0\t2\t1\t3\t0\n"},
      {"right clip",
       fixture::make_read("", "TTAGC", {{2, 0, 3}, {1, 2, 0}, {0, -1, 0}, {1, 3, 1}, {0, -1, 0}, {0, -1, 1},
                                        {1, 4, 1}, {0, -1, 0}},
                          5, 8),
       "r1\tr1\t+\t1\t4\t10\t5\t8\t0\t1\t1\t2\t0\n"},
      {"an N in place of a missing base",
       fixture::make_read("", "TTAGC", {{2, 0, 2}, {1, 2, 0, 40}, {0, -1, 0, 5}, {1, 3, 0, 20}, {0, -1, 0, 3},
                                        {0, -1, 0}, {1, 4, 1}, {0, -1, 0}},
                          5, 0),
       "r1\tr1\t+\t1\t5\t8\t5\t8\t1\t0\t1\t2\t1\n"},
      {"empty template: nothing aligned, nothing left",
       fixture::make_read("", "", {{0, -1, 0}}, 5, 0), "r1\tr1\t+\t0\t0\t4\t5\t4\t0\t0\t0\t0\t0\n"},
  };
  truth_aligner aligner;
  for (const table_case& c : CASES) {
    truth_alignment a;
    aligner.align(c.read, a);
    std::string line;
    append_truth_table_line(c.read, a, line);
    EXPECT_EQ(line, c.line) << c.what;
  }
}
