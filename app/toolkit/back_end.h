// What each back end gives the toolkit's shared files; included inside app/toolkit/ only.
#pragma once

#include <cstddef>
#include <string>

namespace toolkit {

// Tells the player the program folder cannot be found, as well as this back end
// can, and ends the program with status 1.
[[noreturn]] void NoProgramFolder();

// The boxes themselves, when no seam answers them.
void ShowMessageBox(const std::string& text, const std::string& title, int style);
std::string AskForText(const std::string& prompt, const std::string& title,
                       const std::string& defaultText, std::size_t maxCharacters);
// `text` cut to at most `maxCharacters` characters as this back end counts them
// (0: no limit).
std::string LimitedText(const std::string& text, std::size_t maxCharacters);

} // namespace toolkit
