// The profile functions over the document, the file and a cache of the last file read.
#include "platform/profile/profile.h"

#include "platform/profile/profile_document.h"
#include "platform/profile/profile_encoding.h"
#include "platform/profile/profile_file.h"
#include "platform/system/file_kind.h"

#include <cerrno>
#include <cstring>
#include <memory>
#include <new>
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
    int error = 0;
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
    int error = 0;                               // why, when Unusable
};

Loaded Load(const std::string& fileName) {
    const std::string target = FinalTarget(fileName);
    if (target.empty()) {
        return {ProfileState::Unusable, nullptr, ELOOP};
    }
    FileIdentity now;
    const ProfileState state = ProbeProfile(target, now);
    if (state != ProfileState::Present) {
        return {state, nullptr, errno};
    }
    if (cache.document != nullptr && cache.target == target && cache.identity == now) {
        return {state, cache.document};
    }
    cache = {}; // a changed file's old text need not stay while the new one is read
    try {
        ProfileBytes read = ReadProfileBytes(target);
        if (read.state != ProfileState::Present) {
            return {read.state, nullptr, errno};
        }
        auto document = std::make_shared<const IniDocument>(std::move(read.bytes), kNewFileLineEnd);
        cache = {target, read.identity, std::move(document)};
    } catch (const std::bad_alloc&) {
        // As with a file over the limit: the file is left alone, not half read.
        return {ProfileState::Unusable, nullptr, ENOMEM};
    }
    return {ProfileState::Present, cache.document};
}

// Anything bigger the next start could not read back.
bool Store(const std::string& fileName, const IniDocument& document, int& error) {
    std::optional<FileIdentity> identity;
    try {
        const std::string bytes = document.Bytes();
        if (static_cast<std::int64_t>(bytes.size()) > kMaxProfileBytes) {
            error = EFBIG;
            return false;
        }
        errno = 0; // a replacement that gives no reason leaves none
        identity = ReplaceProfileFile(fileName, bytes);
    } catch (const std::bad_alloc&) {
        error = ENOMEM;
        return false;
    }
    if (!identity) {
        error = errno;
        return false;
    }
    // The document reads as the file now does; a copy shares its text.
    cache = {FinalTarget(fileName), *identity, std::make_shared<const IniDocument>(document)};
    return true;
}

// The document a write changes: the file's, or an empty one where there is none.
std::optional<IniDocument> DocumentToChange(const std::string& fileName, int& error) {
    const Loaded loaded = Load(fileName);
    switch (loaded.state) {
    case ProfileState::Absent:
        return IniDocument(std::string(), kNewFileLineEnd);
    case ProfileState::Present:
        return *loaded.document;
    case ProfileState::Unusable:
        break;
    }
    error = loaded.error;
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
            auto document = DocumentToChange(fileName, batch->error);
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
    int error = 0;
    auto document = DocumentToChange(fileName, error);
    if (!document) {
        errno = error;
        return 0;
    }
    document->Set(section, key, value);
    const bool stored = Store(fileName, *document, error);
    errno = error;
    return stored ? 1 : 0;
}

bool ProfileReadable(const std::string& fileName) {
    return Load(fileName).state != ProfileState::Unusable;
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

int ProfileBatch::Error() const {
    return pending_->result ? 0 : pending_->error;
}

bool ProfileBatch::Commit() {
    if (pending_->ended) {
        return pending_->result;
    }
    pending_->ended = true;
    currentBatch = nullptr;
    if (pending_->loaded) {
        pending_->result =
            !pending_->unusable && Store(pending_->fileName, pending_->document, pending_->error);
    }
    return pending_->result;
}
