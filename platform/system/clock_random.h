// Stand-in for the clock and the random generator: seconds since local midnight,
// and one generator that a reseed mixes into rather than restarts.
#pragma once

#include <cstdint>
#include <functional>

// Seconds since local midnight, with their fraction.
float SecondsSinceMidnight();

// Lets a test set the time of day. An unset member falls back to the real clock.
struct ClockSeam {
    std::function<float()> secondsSinceMidnight;
};
void SetClockSeam(ClockSeam seam);

// Mixes `seed` into the generator's state. The state before the reseed takes part,
// so two reseeds with the same number still lead to different draws.
void Randomize(float seed);

// The next draw, uniform in [0, 1).
float Rnd();

// Puts the generator into a known state, so a run can be repeated.
void SeedGenerator(std::uint64_t state);
