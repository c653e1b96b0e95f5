// The worker's quality cache against get_quality where its shortcuts end:
// erf arguments of the empty-flow term just below, at and above 3, and sums
// across the band where the quality steps from 40 down (about 1e-4), for every
// count whose neighbours reach the empty flow.
#include <cmath>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "generation_type.h"
#include "worker_type.h"

namespace {

// The negative degradation N at which the empty-flow term of a peak `x` has
// erf argument `a`: (ln x - mu) / sqrt(2) / (sigma + N) = a.
double degradation_for_argument(const generation_type& g, double x, double a) {
  return (std::log(x) - g.negative_mu) * ONE_OVER_SQRT_TWO / a - g.negative_sigma;
}

}  // namespace

TEST(quality_cache, equals_get_quality_at_the_bounds_of_its_shortcuts) {
  std::vector<generation_type> models;
  for (const char* key : {"Ti", "GS20", "FLX"}) {
    models.emplace_back(std::string(FLOWFORGE_SOURCE_DIR) + "/gen/" + key + ".gen");
  }
  models.emplace_back();  // the built-in defaults
  // Arguments 1.5 .. 4.5, finely between 2.4 and 3.2 where the empty-flow
  // term crosses 1e-4, and around 3 by a few units in the last place.
  std::vector<double> arguments;
  for (double a = 1.5; a < 4.5; a += 0.05) arguments.push_back(a);
  for (double a = 2.4; a < 3.2; a += 0.004) arguments.push_back(a);
  for (double a = 3.0, b = 3.0, i = 0; i < 4; ++i) {
    a = std::nextafter(a, 0.0);
    b = std::nextafter(b, 4.0);
    arguments.push_back(a);
    arguments.push_back(b);
  }
  arguments.push_back(3.0);
  const double positive[] = {0.0, 0.004, 0.2, 0.0};  // 0 again: after a degraded one
  long shortcut_40 = 0;  // calls at an argument of 3 or more that give 40
  long below_40 = 0;     // calls near the shortcut that give less
  for (const generation_type& g : models) {
    quality_cache cache(&g);
    for (double P : positive) {
      for (int peak = 50; peak < 350; ++peak) {  // counts 1 to 3
        const int count = (peak + 50) / 100;
        for (double a : arguments) {
          const double N = degradation_for_argument(g, peak / 100.0, a);
          const int expected = g.get_quality(count, peak, N, P);
          ASSERT_EQ(cache.get(count, peak, N, P), expected)
              << g.get_key() << " count " << count << " peak " << peak << " argument " << a << " N " << N
              << " P " << P;
          if (a >= 3.0 && expected == MAX_QUAL) ++shortcut_40;
          if (a >= 2.4 && a < 3.2 && expected < MAX_QUAL) ++below_40;
        }
      }
    }
  }
  EXPECT_GT(shortcut_40, 10000);
  EXPECT_GT(below_40, 10000);
}
