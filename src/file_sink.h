// An output file written in order by one caller at a time: opened when the
// run starts (so a path that cannot be written fails before any work), given
// a large buffer, and checked on every write and on close. The first failure
// is reported once on stderr with the path; later calls only return false.
#ifndef FLOWFORGE_FILE_SINK_H
#define FLOWFORGE_FILE_SINK_H

#include <cstddef>
#include <cstdio>
#include <string>

class file_sink {
 public:
  // `what` names the file in messages, e.g. "FASTQ" for "the FASTQ file".
  file_sink(std::string path, std::string what) : path_(std::move(path)), what_(std::move(what)) {}
  ~file_sink();
  file_sink(const file_sink&) = delete;
  file_sink& operator=(const file_sink&) = delete;

  // Creates or truncates the file. False (and `error` set to the message,
  // without "ERROR: ") if it cannot be opened.
  bool open(std::string* error);
  // False once any write failed.
  bool write(const char* data, std::size_t size);
  bool write(const std::string& bytes) { return write(bytes.data(), bytes.size()); }
  // Flushes and closes; false if anything written was lost.
  bool close();

  const std::string& path() const { return path_; }
  // Reports a failure of this file once (later calls print nothing).
  void report_failure();

 private:
  std::string path_;
  std::string what_;
  FILE* file_ = nullptr;
  bool failed_ = false;
  bool reported_ = false;
};

// Copies the rest of `from` (opened for reading) to `to`; false on a read or
// write error.
bool copy_stream(FILE* from, file_sink& to);

#endif  // FLOWFORGE_FILE_SINK_H
