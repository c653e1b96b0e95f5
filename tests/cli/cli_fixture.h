// Runs the built program in a fresh folder per test. The program is reached
// through a link in <folder>/bin, so the "gen" beside the executable is only
// there when a test puts it there.
#ifndef FLOWFORGE_TESTS_CLI_FIXTURE_H
#define FLOWFORGE_TESTS_CLI_FIXTURE_H

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

struct run_result {
  int status = -1;      // exit status, or -1 if the program did not exit normally
  std::string out;      // standard output
  std::string err;      // standard error
  std::string command;  // for failure messages
};

inline std::ostream& operator<<(std::ostream& os, const run_result& r) {
  return os << "command: " << r.command << "\nstatus: " << r.status << "\nstdout: " << r.out
            << "\nstderr: " << r.err;
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

inline void write_file(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}

inline bool path_exists(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0;
}

class cli_test : public ::testing::Test {
 protected:
  std::string dir;  // the test's own folder, the program's working folder
  std::string bin;  // the program, as a link in dir/bin

  void SetUp() override {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "." + info->name();
    for (char& c : name) {
      if (c == '/') c = '_';
    }
    char cwd[4096];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    dir = std::string(cwd) + "/cli_tests/" + name;
    ASSERT_EQ(std::system(("rm -rf '" + dir + "' && mkdir -p '" + dir + "/bin'").c_str()), 0);
    bin = dir + "/bin/flowforge";
    ASSERT_EQ(symlink(FLOWFORGE_BIN, bin.c_str()), 0);
  }

  std::string path(const std::string& name) const { return dir + "/" + name; }

  void make_folder(const std::string& name) const { mkdir(path(name).c_str(), 0755); }

  void put(const std::string& name, const std::string& text) const { write_file(path(name), text); }

  // Runs the program with `args` in dir; `input` (if given) is its standard input.
  run_result run(const std::vector<std::string>& args, const std::string* input = nullptr) const {
    run_result r;
    r.command = "cd " + dir + " && " + bin;
    for (const std::string& a : args) r.command += " '" + a + "'";
    std::string in_path = path(".stdin"), out_path = path(".stdout"), err_path = path(".stderr");
    write_file(in_path, input != nullptr ? *input : std::string());
    pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir.c_str()) != 0) _exit(127);
      int in = open(in_path.c_str(), O_RDONLY);
      int out = open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      int err = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      argv.push_back(const_cast<char*>(bin.c_str()));
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(bin.c_str(), argv.data());
      _exit(127);
    }
    int wstatus = 0;
    waitpid(pid, &wstatus, 0);
    r.status = WIFEXITED(wstatus) ? WEXITSTATUS(wstatus) : -1;
    r.out = read_file(out_path);
    r.err = read_file(err_path);
    return r;
  }

  run_result run_with_input(const std::vector<std::string>& args, const std::string& input) const {
    return run(args, &input);
  }
};

#endif  // FLOWFORGE_TESTS_CLI_FIXTURE_H
