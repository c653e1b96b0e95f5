// flowforge: simulates a 454 pyrosequencing run. The front end parses the
// command line, loads every generation file and settles the run's settings;
// the run opens the streams, writes a provisional SFF common header, runs the
// workers (one on the main thread, the others on threads of their own),
// rewrites the header with the final read count and reports.
#include "flowforge.h"

#include <fcntl.h>
#include <pthread.h>
#include <strings.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "clp.h"
#include "directory_reader.h"
#include "generation_type.h"
#include "sff.h"
#include "threads.h"
#include "time.h"
#include "worker_type.h"

const int COMPUTER_CPU_COUNT = threads::get_cpu_count();
const std::string DEFAULT_GEN_FOLDER = "gen";

namespace {

// The streams get large buffers of their own (glibc ignores the size of a
// buffer it is asked to allocate and takes the 4 KiB block size): fewer system
// calls, and the writer lock is then held for little more than a copy. Static,
// so they outlive the streams whichever way the process ends.
constexpr size_t STREAM_BUFFER_BYTES = 1 << 20;
char input_buffer[STREAM_BUFFER_BYTES];
char sff_buffer[STREAM_BUFFER_BYTES];
char info_buffer[STREAM_BUFFER_BYTES];

// The common header holds 31 + flows + key bytes, padded to 8, in a 16-bit
// length field.
constexpr long MAX_FLOWS_PLUS_KEY = 65535 - 31 - 7;

[[noreturn]] void die(int status, const std::string& message) {
  std::fputs(("ERROR: " + message + "\n").c_str(), stderr);
  std::fflush(stderr);
  std::exit(status);
}

// A run seed given as plain decimal digits, 0 to 2^64 - 1.
bool parse_seed(const std::string& text, std::uint64_t& seed) {
  if (text.empty() || text.size() > 20) return false;
  std::uint64_t value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return false;
    std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (value > (UINT64_MAX - digit) / 10) return false;
    value = value * 10 + digit;
  }
  seed = value;
  return true;
}

// 8 bytes from the random device, else the time of day.
std::uint64_t random_run_seed() {
  std::uint64_t seed = 0;
  int fd = open("/dev/urandom", O_RDONLY | O_CLOEXEC);
  if (fd >= 0) {
    unsigned char bytes[8];
    size_t have = 0;
    while (have < sizeof bytes) {
      ssize_t got = read(fd, bytes + have, sizeof bytes - have);
      if (got < 0 && errno == EINTR) continue;
      if (got <= 0) break;
      have += static_cast<size_t>(got);
    }
    close(fd);
    if (have == sizeof bytes) {
      std::memcpy(&seed, bytes, sizeof seed);
      return seed;
    }
  }
  timeval now{};
  gettimeofday(&now, nullptr);
  return static_cast<std::uint64_t>(now.tv_sec) * 1000000u + static_cast<std::uint64_t>(now.tv_usec);
}

// Flushes and closes an output; false if anything written to it was lost.
bool finish_output(FILE* out) {
  bool ok = std::fflush(out) == 0 && !std::ferror(out);
  return std::fclose(out) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
  // ---- Front end: command line, generations, settings.
  CLI::CLP clp(argc, argv);
  clp.add_key_only_parameter("quiet", true);

  std::string folder = clp.get_value("d", DEFAULT_GEN_FOLDER);
  int folder_type = directory_reader::get_path_type(folder.c_str());
  if (folder_type == 2 && !clp.get_isset("d") && !clp.get_bin_folder().empty()) {
    std::string beside = clp.get_bin_folder() + "/" + DEFAULT_GEN_FOLDER;
    int beside_type = directory_reader::get_path_type(beside.c_str());
    if (beside_type != 2) {
      folder = beside;
      folder_type = beside_type;
    }
  }
  std::vector<std::string> paths;
  if (folder_type != 2) {
    directory_reader::read_directory(folder, paths, DIRECTORY_READ_FILES_ONLY, ".gen");
    std::sort(paths.begin(), paths.end());
  }

  // Every generation lives until the process ends; workers share the
  // selected one.
  std::vector<std::unique_ptr<generation_type>> generations;
  for (const std::string& path : paths) generations.push_back(std::make_unique<generation_type>(path));

  std::string available;
  if (generations.empty()) {
    available = "none available";
  } else {
    bool first = true;
    for (const auto& g : generations) {
      if (g->key == NO_GENERATION_KEY) continue;
      if (!first) available += ",";
      available += g->key;
      first = false;
    }
  }

  std::string generation_value = clp.get_value("g", "Ti");
  generation_type* selected = nullptr;
  if (!generations.empty()) {
    for (const auto& g : generations) {
      if (strcasecmp(g->key.c_str(), generation_value.c_str()) == 0 ||
          strcasecmp(g->name.c_str(), generation_value.c_str()) == 0) {
        selected = g.get();
        break;
      }
    }
    if (selected == nullptr) {
      std::string origin = folder_type == 1 ? "files in '" + folder + "'" : "'" + folder + "' file";
      die(EXIT_NO_GENERATION, generation_value + " is not a valid generation, available generations are: '" +
                                  available + "' as specified by the " + origin);
    }
    generation_value = selected->key;
  } else if (clp.get_isset("d")) {
    die(EXIT_NO_GENERATION, "No valid generations found in supplied folder/file: '" + folder + "'");
  }

  int nflows = clp.get_value_as_int("n", selected != nullptr ? selected->nflows : 800);
  if (nflows < 0) nflows = 0;
  int thread_count = clp.get_value_as_int("a", COMPUTER_CPU_COUNT);
  if (thread_count < 1) thread_count = 1;
  std::string output_value = clp.get_value("o", "");
  if (!clp.get_isset("o")) {
    output_value = clp.get_param_count() > 0
                       ? CLI::CLP::file_base(clp.get_value(0u, ""), true) + ".sff"
                       : "none specified";
  }
  std::string info_value = clp.get_value("i", "none written");
  std::string seed_value = clp.get_value("seed", "random");

  clp.set_summary("Usage: " + CLI::APPLICATION_NAME + " OPTIONS [FASTA_FILE] \n" + "Try `" +
                  CLI::APPLICATION_NAME + " --help` for more information.\n");
  clp.set_help(
      "Usage: " + CLI::APPLICATION_NAME + " OPTIONS [FASTA_FILE] \n\n" +
      "Simulates a 454 sequencing run producing a SFF (Standard Flowgram Format) file \n" +
      "as output. If FASTA_FILE is not supplied standard in will be used.\n\n" +
      "A 454 data-model is used to simulate flow peak values. Positive flows are \n" +
      "modeled with a normal distribution and negative flows are modeled using a \n" +
      "log-normal distribution.\n" + "\n" + "Example: " + CLI::APPLICATION_NAME +
      " -o samples.sff samples.fa \n" + "\n" + "General options:\n" +
      "-a   Processors to use count (" + clp.get_isset_as_string("a") + "=" +
      CLI::CLP::int_to_str(thread_count) + ")\n" +
      "-n   Number of flows to simulate per sample (" + clp.get_isset_as_string("n") + "=" +
      CLI::CLP::int_to_str(nflows) + ")\n" + "-g   generation to simulate (available=" + available +
      ", " + clp.get_isset_as_string("g") + "=" + generation_value + ")\n" +
      "-d   directory with generations (" + clp.get_isset_as_string("d") + "=" + folder + ")\n" +
      "Output options:\n" + "-o   output file (" + clp.get_isset_as_string("o") + "=" + output_value +
      ")\n" + "-i   simulation info file (" + clp.get_isset_as_string("i") + "=" + info_value + ")\n" +
      "\n" + " Define \"--quiet\" to disable all progress logging to stdout\n" +
      " Define \"--seed N\" (0 to 18446744073709551615) to repeat a run exactly (" +
      clp.get_isset_as_string("seed") + "=" + seed_value + ")\n");

  if (clp.has_flag("settings") || clp.has_flag("help")) clp.die_help(stderr, EXIT_OK);
  if (selected == nullptr) {
    std::fputs((clp.get_help() + "\n").c_str(), stderr);
    die(EXIT_OUTPUT_FAILED,
        "No valid generations found, supplied by generation folder (-d parameter), see help above.\n");
  }
  if (!clp.get_isset("o")) {
    die(EXIT_NO_OUTPUT_FILE,
        "You need to supply an out file name by the -o parameter (supply --help for parameter listing).\n");
  }
  std::uint64_t run_seed = 0;
  if (clp.get_isset("seed")) {
    if (!parse_seed(clp.get_value("seed", ""), run_seed)) {
      die(EXIT_NO_OUTPUT_FILE, "Invalid --seed value '" + clp.get_value("seed", "") +
                                   "': expected a whole number from 0 to 18446744073709551615.");
    }
  } else {
    run_seed = random_run_seed();
  }
  if (selected->flow_order.empty()) {
    die(EXIT_NO_GENERATION, "The generation " + selected->key + " has an empty flow order.");
  }
  if (static_cast<long>(nflows) + static_cast<long>(selected->seq_key.size()) > MAX_FLOWS_PLUS_KEY) {
    die(EXIT_NO_OUTPUT_FILE, CLI::CLP::int_to_str(nflows) + " flows with a key of " +
                                 std::to_string(selected->seq_key.size()) +
                                 " letters do not fit an SFF file (flows + key length must not exceed " +
                                 std::to_string(MAX_FLOWS_PLUS_KEY) + ").");
  }
  const bool quiet = clp.has_flag("quiet");

  // ---- The run.
  const bool from_stdin = clp.get_param_count() == 0;
  const std::string input_path = clp.get_value(0u, "");
  FILE* input = stdin;
  if (!from_stdin) {
    input = std::fopen(input_path.c_str(), "r");
    if (input == nullptr) die(EXIT_NO_INPUT_FILE, "Unable to open " + input_path + " for input!\n");
  }
  std::setvbuf(input, input_buffer, _IOFBF, sizeof input_buffer);
  const std::string output_path = clp.get_value("o", "");
  FILE* sff_output = std::fopen(output_path.c_str(), "wb");
  if (sff_output == nullptr) die(EXIT_OUTPUT_FAILED, "Unable to open " + output_path + " for output!\n");
  std::setvbuf(sff_output, sff_buffer, _IOFBF, sizeof sff_buffer);
  FILE* info_output = nullptr;
  const std::string info_path = clp.get_value("i", "");
  if (clp.get_isset("i")) {
    info_output = std::fopen(info_path.c_str(), "w");
    if (info_output == nullptr) die(EXIT_OUTPUT_FAILED, "Unable to open " + info_path + " for output!\n");
    std::setvbuf(info_output, info_buffer, _IOFBF, sizeof info_buffer);
  }

  // Every worker takes its flow count from the generation, so every read
  // carries exactly as many flowgram values as the header announces.
  selected->nflows = nflows;

  sff_file_header header(nullptr);
  header.magic_number = SFF_FILE_IDENTIFIER_INT;
  header.index_offset = 0;
  header.index_length = 0;
  header.number_of_reads = 1;
  header.header_length = 0;
  header.key_length = static_cast<std::uint16_t>(selected->seq_key.size());
  if (!selected->seq_key.empty()) {
    header.key_sequence = new char[selected->seq_key.size()];
    std::memcpy(header.key_sequence, selected->seq_key.data(), selected->seq_key.size());
  }
  header.number_of_flows = static_cast<std::uint16_t>(nflows);
  header.flowgram_format_code = 1;
  header.flow_chars = new char[static_cast<size_t>(nflows) + 1];
  const std::string& flow_order = selected->flow_order;
  for (int i = 0; i < nflows; ++i) header.flow_chars[i] = flow_order[static_cast<size_t>(i) % flow_order.size()];
  bool output_ok = header.write(sff_output);
  // The provisional header reaches the disk at once: an interrupted run
  // leaves a file that announces one read.
  output_ok = std::fflush(sff_output) == 0 && output_ok;

  const long t0 = flowforge::time::get_raw_time();
  if (!quiet) {
    std::printf("INFO: Processing FASTA %s at %s\n",
                from_stdin ? "on standard in" : ("from " + input_path).c_str(),
                flowforge::time::get_date_time(t0).c_str());
    std::fflush(stdout);
  }

  worker_progress_type* progress = new worker_progress_type();
  progress->run_seed = run_seed;
  worker_type* main_worker = new worker_type(selected, input, sff_output, info_output, progress, !quiet);

  std::vector<pthread_t> thread_table;
  for (int k = 1; k < thread_count; ++k) {
    worker_type* worker = new worker_type(selected, input, sff_output, info_output, progress, !quiet);
    pthread_t handle;
    if (pthread_create(&handle, nullptr, threads::run_worker_thread, worker) != 0) {
      std::fprintf(stderr,
                   "ERROR: Unable to create thread no. %d, try execute flowforge again, potentially "
                   "using less threads (-a parameter).\n",
                   k);
      std::fflush(stderr);
      std::_Exit(EXIT_THREAD_FAILED);
    }
    thread_table.push_back(handle);
  }
  main_worker->work();
  for (pthread_t handle : thread_table) pthread_join(handle, nullptr);
  delete main_worker;

  const std::int64_t processed = progress->processed;
  output_ok = output_ok && !progress->sff_write_failed;
  const bool info_ok = !progress->info_write_failed;
  delete progress;

  std::fseek(sff_output, 0, SEEK_SET);
  header.number_of_reads = static_cast<std::uint32_t>(processed);
  output_ok = header.write(sff_output) && output_ok;
  header.clear();

  const bool input_failed = std::ferror(input) != 0;
  output_ok = finish_output(sff_output) && output_ok;
  bool info_written = info_output == nullptr || (finish_output(info_output) && info_ok);
  if (!output_ok) die(EXIT_OUTPUT_FAILED, "Writing " + output_path + " failed: the SFF file is incomplete.");
  if (!info_written) die(EXIT_OUTPUT_FAILED, "Writing " + info_path + " failed: the info file is incomplete.");
  if (input_failed) {
    die(EXIT_NO_INPUT_FILE, "Reading " + (from_stdin ? std::string("standard in") : input_path) +
                                " failed: only the reads before the failure were simulated.");
  }

  if (!quiet) {
    const long t1 = flowforge::time::get_raw_time();
    std::printf("\rINFO: Finished simulating %lld reads at %s, working for %s\n",
                static_cast<long long>(processed), flowforge::time::get_date_time(t1).c_str(),
                flowforge::time::get_duration(t0, t1).c_str());
    std::printf("DONE: All done, good bye.\n");
  }
  return EXIT_OK;
}
