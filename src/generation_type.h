// One 454 instrument generation: flow order, key, adapter, flow count and the
// signal model that turns a homopolymer length into a flow value (hundredths
// of a base) and a called homopolymer into a phred quality (0..40).
// Filled once at start-up (defaults, then a ".gen" file); afterwards read-only
// and shared by all workers through a pointer to const. simulate_peak and
// get_quality keep no state of their own: each caller passes its own random
// state and degradation sums.
#ifndef FLOWFORGE_GENERATION_TYPE_H
#define FLOWFORGE_GENERATION_TYPE_H

#include <cstdio>
#include <string>
#include <vector>

#include "mtwist.h"

extern const std::string NO_GENERATION_KEY;   // "ua": key of a file that names none
extern const std::string DEFAULT_FLOW_ORDER;  // "TACG"

constexpr double ONE_OVER_SQRT_TWO = 0.7071067811865475;
constexpr int MIN_QUAL = 0;
constexpr int MAX_QUAL = 40;

class generation_type {
 public:
  std::string name = "Unnamed";                // display name
  std::string key = NO_GENERATION_KEY;         // selection key
  std::string flow_order = DEFAULT_FLOW_ORDER; // flow f uses flow_order[f % length]
  std::string seq_key = "TCAG";                // key sequence every read starts with
  std::string seq_adapter;                     // adapter between key and template
  std::string seq_tail_adapter;                // 3' adapter read after a sampled template (none)
  int nflows = 400;                            // flows per read
  double negative_mu = 2.5;                    // mean of Y; an empty flow reads exp(Y) bases
  double negative_sigma = 0.2;                 // base deviation of Y
  double positive_mu_skew = 0.0;               // mean of a k-mer: skew + k * scale
  double positive_mu_scale = 1.0;
  double positive_sigma_skew = 0.04;           // deviation of a k-mer: skew + P + k * scale
  double positive_sigma_scale = 0.05;
  double degrade_negative_mu = 0.003;          // per-flow increment DY ~ N(mu, sigma)
  double degrade_negative_sigma = 0.0015;
  double degrade_positive_mu = 0.003;          // per-flow increment DX ~ N(mu, sigma)
  double degrade_positive_sigma = 0.0015;
  bool degrade_negative_force_positive = true; // DY <= 0 counts as 0
  bool degrade_positive_force_positive = true; // DX <= 0 counts as 0
  std::string path;                            // the file loaded last; empty for defaults only
  std::vector<std::string> load_problems;      // values of that file that cannot be used,
                                               // one "line N: ..." text each

  // Defaults only (no file).
  generation_type();
  // Defaults, then load(path).
  explicit generation_type(std::string path);
  virtual ~generation_type();

  const std::string& get_name() const { return name; }
  const std::string& get_key() const { return key; }
  const std::string& get_flow_order() const { return flow_order; }
  const std::string& get_seq_key() const { return seq_key; }
  const std::string& get_seq_adapter() const { return seq_adapter; }
  int get_nflows() const { return nflows; }

  // Draws one flow value in hundredths for a flow meeting `length` bases
  // (0: no matching base). Each non-null degradation sum is advanced by one
  // increment, negative first; then the peak is drawn. A non-null `quality`
  // receives the quality of the value drawn.
  int simulate_peak(mt_generator_state* state, int length, double* negative_degradation,
                    double* positive_degradation, int* quality) const;

  // Quality (MIN_QUAL..MAX_QUAL) of calling `count` bases from `peak`.
  int get_quality(int count, int peak, double negative_degradation,
                  double positive_degradation) const;

  // Overrides the members named in the ".gen" file at `path`; reports an
  // unreadable file, one too large (MAX_GENERATION_FILE_BYTES, or a line of
  // more than MAX_GENERATION_LINE_BYTES: then nothing of it is taken) and
  // unknown keys on stderr and goes on. A trailing carriage return ends a
  // line like '\n'. Flow order, key and adapter are upper-cased. A number
  // that does not parse completely (or is not finite) still sets its member
  // as strtol/strtod read it, and is kept in load_problems: the file stays
  // usable as a list entry, and validate refuses it only once it is selected.
  void load(std::string path);

  // Empty when the run can use this generation; otherwise the reasons, as a
  // first line naming the generation and its file and one indented line per
  // problem (load_problems, then flow order, key and adapter letters).
  std::string validate() const;

  // Six lines describing the model.
  void debug_print(FILE* out) const;
};

// The value of an empty flow whose log-signal is y: 100 exp(y) truncated
// toward zero and limited to 0..90, found in a table for most y (the result
// equals the direct computation for every y).
int empty_flow_value(double y);

constexpr long MAX_GENERATION_FILE_BYTES = 1L << 20;   // load takes no larger file
constexpr long MAX_GENERATION_LINE_BYTES = 256L << 10;  // nor one with a longer line

// Normal cumulative distribution.
double cdf(double x, double mean, double deviation);

// `s` without leading and trailing blanks and tabs.
std::string trim(std::string s);

// "true", "T", "t" and "1" are true; everything else false.
bool str2bool(std::string s);

#endif  // FLOWFORGE_GENERATION_TYPE_H
