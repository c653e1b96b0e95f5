// Path classification and folder listing by file-name suffix. Used once, on
// the main thread at start-up, to find the ".gen" files.
#ifndef FLOWFORGE_DIRECTORY_READER_H
#define FLOWFORGE_DIRECTORY_READER_H

#include <string>
#include <vector>

enum directory_read_option_type {
  DIRECTORY_READ_RECURSIVE = 0,     // descend into sub-folders
  DIRECTORY_READ_WITH_FOLDERS = 1,  // list sub-folders as "path/", do not descend
  DIRECTORY_READ_FILES_ONLY = 2,    // ignore sub-folders
};

namespace directory_reader {
// 0 a regular file, 1 a folder, 2 anything else or nothing.
int get_path_type(const char* path);

// Appends the matching files under `path` (or `path` itself when it names a
// file). A path that cannot be listed prints
// "ERROR: Unable to open path: <path> for listing." and exits with status 6.
void read_directory(const std::string& path, std::vector<std::string>& list,
                    directory_read_option_type option, const std::string& suffix);
}  // namespace directory_reader

#endif  // FLOWFORGE_DIRECTORY_READER_H
