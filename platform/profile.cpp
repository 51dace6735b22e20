// The profile functions and the batch that commits several writes as one.
#include "platform/profile.h"

#include "platform/profile_document.h"
#include "platform/profile_encoding.h"
#include "platform/profile_file.h"

#include <cstring>
#include <stdexcept>
#include <string_view>
#include <sys/stat.h>

struct ProfileBatch::Pending {
    std::string fileName;
    bool loaded = false; // the file has been read into `document`
    bool unreadable = false;
    IniDocument document;
    bool ended = false;
    bool result = true;
};

namespace {

ProfileBatch::Pending* currentBatch = nullptr;

ProfileBatch::Pending* BatchFor(const char* fileName) {
    if (currentBatch != nullptr && currentBatch->fileName == fileName) {
        return currentBatch;
    }
    return nullptr;
}

// A name that would break its line or its brackets cannot be stored faithfully.
bool StorableName(std::string_view name, std::string_view forbidden) {
    return !name.empty() && name.find_first_of(forbidden) == std::string_view::npos;
}

} // namespace

DWORD GetPrivateProfileStringA(const char* section, const char* key, const char* defaultText,
                               char* buffer, DWORD size, const char* fileName) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    std::optional<std::string> found;
    if (section != nullptr && key != nullptr && fileName != nullptr) {
        if (const auto* batch = BatchFor(fileName); batch != nullptr && batch->loaded) {
            found = batch->document.Get(section, key);
        } else if (const auto bytes = ReadProfileBytes(fileName)) {
            found = IniDocument(*bytes).Get(section, key);
        }
    }
    const std::string text =
        DecodeProfileText(found ? *found : std::string(defaultText != nullptr ? defaultText : ""));
    const std::string_view copied = FirstCharacters(text, size - 1);
    std::memcpy(buffer, copied.data(), copied.size());
    buffer[copied.size()] = '\0';
    return static_cast<DWORD>(CountCharacters(copied));
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName) {
    if (section == nullptr || key == nullptr || value == nullptr || fileName == nullptr ||
        !StorableName(section, "]\r\n") || !StorableName(key, "=\r\n")) {
        return 0;
    }
    if (auto* batch = BatchFor(fileName)) {
        if (!batch->loaded) {
            const auto bytes = ReadProfileBytes(fileName);
            batch->unreadable = !bytes;
            batch->document = IniDocument(bytes.value_or(std::string()));
            batch->loaded = true;
        }
        if (batch->unreadable) {
            return 0;
        }
        batch->document.Set(section, key, value);
        return 1;
    }
    const auto bytes = ReadProfileBytes(fileName);
    if (!bytes) {
        return 0;
    }
    IniDocument document(*bytes);
    document.Set(section, key, value);
    return ReplaceProfileFile(fileName, document.Bytes()) ? 1 : 0;
}

bool FileExists(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) {
        return false;
    }
    // A leading "." is this system's way of marking a file hidden.
    const auto slash = path.rfind('/');
    const std::string_view name = slash == std::string::npos
                                      ? std::string_view(path)
                                      : std::string_view(path).substr(slash + 1);
    return !name.starts_with('.');
}

ProfileBatch::ProfileBatch(const std::string& fileName) {
    if (currentBatch != nullptr) {
        throw std::logic_error("a profile batch is already open");
    }
    pending_ = std::make_unique<Pending>();
    pending_->fileName = fileName;
    currentBatch = pending_.get();
}

ProfileBatch::~ProfileBatch() {
    if (!pending_->ended) {
        currentBatch = nullptr;
    }
}

bool ProfileBatch::Commit() {
    if (pending_->ended) {
        return pending_->result;
    }
    pending_->ended = true;
    currentBatch = nullptr;
    if (pending_->loaded) {
        pending_->result = !pending_->unreadable &&
                           ReplaceProfileFile(pending_->fileName, pending_->document.Bytes());
    }
    return pending_->result;
}
