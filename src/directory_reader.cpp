#include "directory_reader.h"

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "flowforge.h"

namespace directory_reader {

namespace {

enum { PATH_FILE = 0, PATH_FOLDER = 1, PATH_OTHER = 2 };

bool lower_equal(char a, char b) {
  unsigned char x = static_cast<unsigned char>(a);
  unsigned char y = static_cast<unsigned char>(b);
  if (x >= 'A' && x <= 'Z') x = static_cast<unsigned char>(x - 'A' + 'a');
  if (y >= 'A' && y <= 'Z') y = static_cast<unsigned char>(y - 'A' + 'a');
  return x == y;
}

// A name equal to the suffix does not match: a file called "gen" is not a
// ".gen" file with an empty stem.
bool has_suffix(const std::string& name, const std::string& suffix) {
  if (name.size() <= suffix.size()) return false;
  std::string::size_type offset = name.size() - suffix.size();
  for (std::string::size_type i = 0; i < suffix.size(); ++i) {
    if (!lower_equal(name[offset + i], suffix[i])) return false;
  }
  return true;
}

[[noreturn]] void die_unlistable(const std::string& path) {
  std::fprintf(stderr, "ERROR: Unable to open path: %s for listing.\n", path.c_str());
  std::exit(EXIT_OUTPUT_FAILED);
}

}  // namespace

int get_path_type(const char* path) {
  struct stat status;
  if (stat(path, &status) == 0) {
    if (S_ISREG(status.st_mode)) return PATH_FILE;
    if (S_ISDIR(status.st_mode)) return PATH_FOLDER;
    return PATH_OTHER;
  }
  // stat can fail where opening still works (e.g. an overflowing size field
  // on some file systems), so try both before giving up.
  if (DIR* folder = opendir(path)) {
    closedir(folder);
    return PATH_FOLDER;
  }
  if (FILE* file = std::fopen(path, "r")) {
    std::fclose(file);
    return PATH_FILE;
  }
  return PATH_OTHER;
}

void read_directory(const std::string& path, std::vector<std::string>& list,
                    directory_read_option_type option, const std::string& suffix) {
  int type = get_path_type(path.c_str());
  if (type == PATH_FILE) {
    list.push_back(path);
    return;
  }
  if (type != PATH_FOLDER) die_unlistable(path);
  DIR* folder = opendir(path.c_str());
  if (folder == nullptr) die_unlistable(path);
  const std::string prefix = !path.empty() && path.back() == '/' ? path : path + "/";
  while (struct dirent* entry = readdir(folder)) {
    std::string name = entry->d_name;
    if (name.empty() || name[0] == '.') continue;
    std::string entry_path = prefix + name;
    int entry_type = get_path_type(entry_path.c_str());
    if (entry_type == PATH_FILE) {
      if (has_suffix(name, suffix)) list.push_back(entry_path);
    } else if (entry_type == PATH_FOLDER) {
      if (option == DIRECTORY_READ_RECURSIVE) {
        read_directory(entry_path + "/", list, option, suffix);
      } else if (option == DIRECTORY_READ_WITH_FOLDERS) {
        list.push_back(entry_path + "/");
      }
    }
  }
  closedir(folder);
}

}  // namespace directory_reader
