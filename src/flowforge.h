// Start-up constants and exit statuses of the flowforge program.
#ifndef FLOWFORGE_FLOWFORGE_H
#define FLOWFORGE_FLOWFORGE_H

#include <string>

extern const int COMPUTER_CPU_COUNT;          // processors in /proc/cpuinfo, at least 1
extern const std::string DEFAULT_GEN_FOLDER;  // "gen"

constexpr int EXIT_OK = 0;
constexpr int EXIT_NO_OUTPUT_FILE = 1;      // no -o; bad --seed; too many flows
constexpr int EXIT_NO_GENERATION = 2;       // -g names no generation; -d yields none
constexpr int EXIT_NO_INPUT_FILE = 5;       // FASTA input cannot be opened
constexpr int EXIT_OUTPUT_FAILED = 6;       // output cannot be opened or written; no generations
constexpr int EXIT_THREAD_FAILED = 13;      // a worker thread cannot be started

#endif  // FLOWFORGE_FLOWFORGE_H
