// The program's whole state, shared by both windows and read and written in place.
#pragma once

#include "game/cell.h"
#include "scores/top_ten_entry.h"

#include <array>
#include <cstdint>
#include <string>
#include <vector>

class frmTopTen;

namespace modSnake {

// Positions 1 to 10 are TopTen[1] to TopTen[10]; TopTen[0] is never used.
inline std::array<TopTenEntry, 11> TopTen{};
inline TopTenEntry NewEntry{};
inline TopTenEntry SwapEntry{};
// Index 0 is the tail, the last index the head. Empty before the first game.
inline std::vector<Cell> Snake{};
inline Cell Food{};
inline Cell NextHead{};
inline std::uint8_t Direction = 0;
inline std::int16_t Score = 0;
inline bool Alive = false;
inline bool KeyReady = false;
inline bool MadeTopTen = false;
inline std::string IniPath{};

// Puts every variable back to its value before start-up.
void ResetState();

// A uniform whole number from low to high inclusive; reseeds from the clock first.
std::int32_t RandomBetween(const std::int32_t& low, const std::int32_t& high);

std::string ReadIni(std::string fileName, std::string section, std::string key);
// ReadIni without the existence test and its message.
std::string ReadStoredValue(const std::string& fileName, const std::string& section,
                            const std::string& key);
void WriteIni(std::string fileName, std::string section, std::string key, std::string value);

void LoadTopTen();
void SaveTopTen();
// Takes the file's table in place of the one in memory when another copy has
// saved since this one last loaded or saved it. Run with a ProfileLock held.
void TakeNewerTable();
void FillTopTen(frmTopTen& form);

} // namespace modSnake
