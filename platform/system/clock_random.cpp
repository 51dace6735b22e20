// The clock reading and the reseedable random generator.
#include "platform/system/clock_random.h"

#include <bit>
#include <chrono>
#include <ctime>
#include <utility>

namespace {

std::uint64_t generatorState = 0x853C49E6748FEA9Bull;
ClockSeam clockSeam;

// splitmix64's finaliser: every bit of the input affects every bit of the output.
std::uint64_t Mix(std::uint64_t z) {
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    return z ^ (z >> 31);
}

} // namespace

float SecondsSinceMidnight() {
    if (clockSeam.secondsSinceMidnight) {
        return clockSeam.secondsSinceMidnight();
    }
    using namespace std::chrono;
    const auto now = system_clock::now();
    const std::time_t t = system_clock::to_time_t(now);
    std::tm local{};
    localtime_r(&t, &local);
    const double micros =
        static_cast<double>(duration_cast<microseconds>(now.time_since_epoch()).count() % 1000000);
    const double seconds =
        local.tm_hour * 3600.0 + local.tm_min * 60.0 + local.tm_sec + micros / 1e6;
    return static_cast<float>(seconds);
}

void SetClockSeam(ClockSeam seam) {
    clockSeam = std::move(seam);
}

void Randomize(float seed) {
    generatorState =
        Mix(generatorState + 0x9E3779B97F4A7C15ull + std::bit_cast<std::uint32_t>(seed));
}

float Rnd() {
    generatorState += 0x9E3779B97F4A7C15ull;
    // 24 random bits fill a float's mantissa exactly, so the result is below 1.
    return static_cast<float>(Mix(generatorState) >> 40) * 0x1.0p-24f;
}

void SeedGenerator(std::uint64_t state) {
    generatorState = state;
}
