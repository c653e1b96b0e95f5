// Normal deviates by the ziggurat method (Marsaglia & Tsang, 128 layers),
// drawn from a caller-owned MT19937 state. The three layer tables are
// read-only after start-up; nrand keeps no other state, so any number of
// threads may call it at once, each with its own state.
#ifndef FLOWFORGE_NRAND_H
#define FLOWFORGE_NRAND_H

#include <cstdint>

#include "mtwist.h"

constexpr int NRAND_LAYERS = 128;

// Layer tables, rounded to 12 significant digits (see nrand.cpp).
extern const double* const ytab;         // boundary heights, ytab[0] == 1, decreasing
extern const std::uint32_t* const ktab;  // 24-bit rectangle thresholds, ktab[0] == 0
extern const double* const wtab;         // x[i] / 2^24

// One normal deviate of the given mean and deviation.
double nrand(mt_generator_state* state, double mean, double deviation);

#endif  // FLOWFORGE_NRAND_H
