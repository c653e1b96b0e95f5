// BGZF compression in memory: a run of bytes becomes whole BGZF blocks (each
// a gzip member of at most 64 KiB, so the concatenation is a valid gzip
// stream that indexers can also use). Stateless and thread-safe: workers
// compress their own bytes with no lock held; the file's writer appends the
// blocks in order and ends the file with END_OF_FILE.
#ifndef FLOWFORGE_BGZF_BLOCKS_H
#define FLOWFORGE_BGZF_BLOCKS_H

#include <cstddef>
#include <string>

namespace bgzf_blocks {

// zlib level of every block: fast, and within a few percent of the default
// level's size on reads and their qualities.
constexpr int COMPRESSION_LEVEL = 1;

// The empty block that ends a BGZF file.
constexpr std::size_t END_OF_FILE_SIZE = 28;
extern const char END_OF_FILE[END_OF_FILE_SIZE];

// Appends to `out` the blocks holding `data[0 .. size)`; nothing for size 0.
// False if compression fails (then `out` is left as it was).
bool append_compressed(const char* data, std::size_t size, std::string& out,
                       int level = COMPRESSION_LEVEL);

// Replaces `bytes` by its blocks. False (bytes unchanged) on failure.
bool compress_in_place(std::string& bytes, std::string& scratch, int level = COMPRESSION_LEVEL);

}  // namespace bgzf_blocks

#endif  // FLOWFORGE_BGZF_BLOCKS_H
