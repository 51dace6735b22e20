// The profile functions over the document, the file and a cache of the last file read.
#include "platform/profile.h"

#include "platform/file_kind.h"
#include "platform/profile_document.h"
#include "platform/profile_encoding.h"
#include "platform/profile_file.h"

#include <cstring>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

struct ProfileBatch::Pending {
    std::string fileName;
    bool loaded = false; // the file has been read into `document`
    bool unusable = false;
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

// The last file read or written, parsed, while it stays as it was: a start-up
// reads twenty keys and must not read a big file twenty times.
struct Cached {
    std::string target;
    FileIdentity identity;
    std::shared_ptr<const IniDocument> document;
};
Cached cache;

struct Loaded {
    ProfileState state = ProfileState::Absent;
    std::shared_ptr<const IniDocument> document; // set when Present
};

Loaded Load(const std::string& fileName) {
    const std::string target = FinalTarget(fileName);
    if (target.empty()) {
        return {ProfileState::Unusable, nullptr};
    }
    FileIdentity now;
    const ProfileState state = ProbeProfile(target, now);
    if (state != ProfileState::Present) {
        return {state, nullptr};
    }
    if (cache.document != nullptr && cache.target == target && cache.identity == now) {
        return {state, cache.document};
    }
    cache = {}; // a changed file's old text need not stay while the new one is read
    ProfileBytes read = ReadProfileBytes(target);
    if (read.state != ProfileState::Present) {
        return {read.state, nullptr};
    }
    cache = {target, read.identity, std::make_shared<const IniDocument>(std::move(read.bytes))};
    return {ProfileState::Present, cache.document};
}

bool Store(const std::string& fileName, const IniDocument& document) {
    const auto identity = ReplaceProfileFile(fileName, document.Bytes());
    if (!identity) {
        return false;
    }
    // The document reads as the file now does; a copy shares its text.
    cache = {FinalTarget(fileName), *identity, std::make_shared<const IniDocument>(document)};
    return true;
}

// The document a write changes: the file's, or an empty one where there is none.
std::optional<IniDocument> DocumentToChange(const std::string& fileName) {
    const Loaded loaded = Load(fileName);
    switch (loaded.state) {
    case ProfileState::Absent:
        return IniDocument();
    case ProfileState::Present:
        return *loaded.document;
    case ProfileState::Unusable:
        break;
    }
    return std::nullopt;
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
        } else if (const Loaded loaded = Load(fileName); loaded.document != nullptr) {
            found = loaded.document->Get(section, key);
        }
    }
    // The platform drops blanks that end the default, though never its first
    // character: "   " gives " ".
    std::string_view fallback = defaultText != nullptr ? defaultText : "";
    while (fallback.size() > 1 && fallback.back() == ' ') {
        fallback.remove_suffix(1);
    }
    const std::string text = DecodeProfileText(found ? *found : std::string(fallback));
    const std::string_view copied = FirstCharacters(text, size - 1);
    std::memcpy(buffer, copied.data(), copied.size());
    buffer[copied.size()] = '\0';
    return static_cast<DWORD>(CountCharacters(copied));
}

BOOL WritePrivateProfileStringA(const char* section, const char* key, const char* value,
                                const char* fileName) {
    // A name the file could not give back as it was given is refused whole.
    if (section == nullptr || key == nullptr || value == nullptr || fileName == nullptr ||
        !StorableSection(section) || !StorableKey(key)) {
        return 0;
    }
    if (auto* batch = BatchFor(fileName)) {
        if (!batch->loaded) {
            auto document = DocumentToChange(fileName);
            batch->unusable = !document;
            batch->document = std::move(document).value_or(IniDocument());
            batch->loaded = true;
        }
        if (batch->unusable) {
            return 0;
        }
        batch->document.Set(section, key, value);
        return 1;
    }
    auto document = DocumentToChange(fileName);
    if (!document) {
        return 0;
    }
    document->Set(section, key, value);
    return Store(fileName, *document) ? 1 : 0;
}

bool FileExists(const std::string& path) {
    if (!IsRegularFile(path)) {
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
        pending_->result = !pending_->unusable && Store(pending_->fileName, pending_->document);
    }
    return pending_->result;
}
