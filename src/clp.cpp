#include "clp.h"

#include <cstdio>
#include <string>

namespace CLI {

std::string CLP::int_to_str(int n) { return std::to_string(n); }

int CLP::int_to_str_width(int n) { return static_cast<int>(int_to_str(n).size()); }

std::string CLP::bool_to_str(bool b) { return b ? "true" : "false"; }

std::string CLP::float_to_str(double x, int precision) {
  std::string format = precision < 0 ? "%f" : "%." + std::to_string(precision) + "f";
  int length = std::snprintf(nullptr, 0, format.c_str(), x);
  std::string text(static_cast<size_t>(length) + 1, '\0');
  std::snprintf(&text[0], text.size(), format.c_str(), x);
  text.resize(static_cast<size_t>(length));
  return text;
}

std::string CLP::float_to_str(float x, int precision) {
  return float_to_str(static_cast<double>(x), precision);
}

}  // namespace CLI
