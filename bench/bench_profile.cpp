// What a start-up's load of the table and a save cost on a 100 MB profile, in
// time and in memory. Run one kind at a time to see its own peak, e.g.
//   build/bench/bench_profile --benchmark_filter=Load/BlankLines
#include "game/modSnake.h"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

constexpr std::size_t kFileBytes = std::size_t{100} << 20;

// Lines of one kind up to the size, then the table, written a piece at a time
// so that making the file takes no memory of its own.
std::string MakeProfile(const std::string& kind, const std::string& line) {
    const std::string folder =
        (std::filesystem::temp_directory_path() / "coilrun-bench-profile").string();
    std::filesystem::create_directories(folder);
    const std::string path = folder + "/" + kind + ".ini";
    std::FILE* out = std::fopen(path.c_str(), "wb");
    std::string piece = kind == "OneBigSection" ? "[Big]\n" : "";
    while (piece.size() < (1u << 20)) {
        piece += line;
    }
    for (std::size_t written = 0; written < kFileBytes; written += piece.size()) {
        std::fwrite(piece.data(), 1, piece.size(), out);
    }
    std::string table = "[Top Ten]\n";
    for (int n = 1; n <= 10; ++n) {
        table += "Name" + std::to_string(n) + "=P" + std::to_string(n) + "\nScore" +
                 std::to_string(n) + "=" + std::to_string(110 - 10 * n) + "\n";
    }
    std::fwrite(table.data(), 1, table.size(), out);
    std::fclose(out);
    return path;
}

// A new time makes the next read see a changed file.
void Touch(const std::string& path, long& tick) {
    const timespec times[2] = {{0, UTIME_OMIT}, {1000000 + ++tick, 0}};
    utimensat(AT_FDCWD, path.c_str(), times, 0);
}

void Counters(benchmark::State& state, const std::string& path) {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    const double fileMb = static_cast<double>(std::filesystem::file_size(path)) / (1 << 20);
    state.counters["file_MB"] = fileMb;
    state.counters["peak_rss_MB"] = static_cast<double>(usage.ru_maxrss) / 1024;
    state.counters["peak_per_file_byte"] = static_cast<double>(usage.ru_maxrss) / 1024 / fileMb;
}

// The twenty reads of a start-up, the file read afresh each time.
void BM_Load(benchmark::State& state, const std::string& kind, const std::string& line) {
    const std::string path = MakeProfile(kind, line);
    modSnake::IniPath = path;
    long tick = 0;
    for (auto _ : state) {
        state.PauseTiming();
        Touch(path, tick);
        state.ResumeTiming();
        modSnake::LoadTopTen();
        benchmark::DoNotOptimize(modSnake::TopTen[10].Score);
    }
    if (modSnake::TopTen[1].Name != "P1" || modSnake::TopTen[10].Score != 10) {
        state.SkipWithError("the table was not read");
    }
    Counters(state, path);
    std::filesystem::remove(path);
}

// A save of the table after such a start-up.
void BM_Save(benchmark::State& state, const std::string& kind, const std::string& line) {
    const std::string path = MakeProfile(kind, line);
    modSnake::IniPath = path;
    modSnake::LoadTopTen();
    for (auto _ : state) {
        modSnake::TopTen[1].Score = static_cast<std::int16_t>(modSnake::TopTen[1].Score + 1);
        modSnake::SaveTopTen();
    }
    Counters(state, path);
    std::filesystem::remove(path);
}

} // namespace

BENCHMARK_CAPTURE(BM_Load, BlankLines, std::string("BlankLines"), std::string("\n"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Load, ShortLines, std::string("ShortLines"), std::string("x\n"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
// Lines that end in a lone CR, as old files may.
BENCHMARK_CAPTURE(BM_Load, LoneCrLines, std::string("LoneCrLines"), std::string("\r"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Load, OneBigSection, std::string("OneBigSection"), std::string("k=v\n"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Load, ManySections, std::string("ManySections"), std::string("[s]\n"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Save, BlankLines, std::string("BlankLines"), std::string("\n"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Save, LoneCrLines, std::string("LoneCrLines"), std::string("\r"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);
BENCHMARK_CAPTURE(BM_Save, OneBigSection, std::string("OneBigSection"), std::string("k=v\n"))
    ->Unit(benchmark::kMillisecond)
    ->Iterations(3);

BENCHMARK_MAIN();
