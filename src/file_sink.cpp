#include "file_sink.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <vector>

namespace {
constexpr std::size_t BUFFER_SIZE = 1 << 20;
// A write of at least this many bytes goes to the file descriptor straight
// from the caller's buffer (after what the stream holds), not through the
// stream's buffer: one copy less, and no reason to batch it.
constexpr std::size_t DIRECT_WRITE_BYTES = std::size_t{64} << 10;
}  // namespace

file_sink::~file_sink() {
  if (file_ != nullptr) std::fclose(file_);
}

bool file_sink::open(std::string* error) {
  file_ = std::fopen(path_.c_str(), "wb");
  if (file_ == nullptr) {
    *error = "Unable to open " + path_ + " for output!\n";
    return false;
  }
  std::setvbuf(file_, nullptr, _IOFBF, BUFFER_SIZE);
  return true;
}

bool file_sink::write(const char* data, std::size_t size) {
  if (failed_ || file_ == nullptr) {
    failed_ = true;
    return false;
  }
  if (size >= DIRECT_WRITE_BYTES) return write_direct(data, size);
  errno = 0;
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) fail_with(errno);
  return !failed_;
}

bool file_sink::write_direct(const char* data, std::size_t size) {
  errno = 0;
  if (std::fflush(file_) != 0) {
    fail_with(errno);
    return false;
  }
  const int fd = fileno(file_);
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_with(errno);
      return false;
    }
    if (n == 0) return fail("nothing more could be written");
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  return true;
}

bool file_sink::close() {
  if (file_ == nullptr) return !failed_;
  errno = 0;
  const bool flushed = std::fflush(file_) == 0 && !std::ferror(file_);
  const int flush_error = errno;
  errno = 0;
  const bool closed = std::fclose(file_) == 0;
  const int close_error = errno;
  file_ = nullptr;
  if (!flushed) fail_with(flush_error);
  if (!closed) fail_with(close_error);
  if (failed_) report_failure();
  return !failed_;
}

void file_sink::report_failure() { fail(""); }

bool file_sink::fail(const std::string& reason) {
  failed_ = true;
  if (reported_) return false;
  reported_ = true;
  const std::string because = reason.empty() ? "" : reason + "; ";
  std::fputs(("ERROR: Writing " + path_ + " failed: " + because + "the " + what_ + " file is incomplete.\n").c_str(),
             stderr);
  std::fflush(stderr);
  return false;
}

void file_sink::fail_with(int error) { fail(error != 0 ? std::strerror(error) : ""); }

bool file_sink::append_file(FILE* from) {
  if (failed_ || file_ == nullptr) return false;
  // In the kernel when it can (no copy through user space; a reflink on
  // file systems that share blocks), else through a buffer.
  if (std::fflush(file_) != 0) {
    fail_with(errno);
    return false;
  }
  const int in = fileno(from);
  const int out = fileno(file_);
  for (;;) {
    const ssize_t n = copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
    if (n == 0) return true;
    if (n < 0) break;
  }
  if (errno != EXDEV && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != EBADF) {
    fail_with(errno);
    return false;
  }
  return copy_stream(from, *this);
}

bool copy_stream(FILE* from, file_sink& to) {
  std::vector<char> buffer(BUFFER_SIZE);
  for (;;) {
    const std::size_t n = std::fread(buffer.data(), 1, buffer.size(), from);
    if (n > 0 && !to.write(buffer.data(), n)) return false;
    if (n < buffer.size()) return std::ferror(from) == 0;
  }
}
