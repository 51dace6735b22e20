// The names of a save's temporary files, as both platforms' file calls make and find them.
#include "platform/profile/profile_file_shared.h"

namespace {

// Makes the name of a save's temporary file and recognises such names later; both sides share one
// prefix and one digit count, so whatever is made is also found.
constexpr std::size_t kDigits = 16;

std::string Prefix(const std::string& name) {
    return "." + name + std::string(kTemporaryMarker);
}

} // namespace

std::string TemporaryName(const std::string& name, std::uint64_t random) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string digits(kDigits, '0');
    for (std::size_t i = 0; i < kDigits; ++i) {
        // The lowest four bits come first: 0x1F gives "f1" and then fourteen zeros.
        digits[i] = kHex[(random >> (4 * i)) & 0xF];
    }
    return Prefix(name) + digits;
}

bool IsTemporaryName(std::string_view entry, const std::string& name) {
    const std::string prefix = Prefix(name);
    if (!entry.starts_with(prefix) || entry.size() != prefix.size() + kDigits) {
        return false;
    }
    for (char c : entry.substr(prefix.size())) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) {
            return false;
        }
    }
    return true;
}
