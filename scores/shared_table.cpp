// modSnake::TableWriterFor and AddThroughWriter: saving through the installed table writer.
#include "scores/shared_table.h"

#include "app/toolkit/toolkit.h"
#include "game/modSnake.h"
#include "platform/profile/profile_document.h"
#include "platform/profile/profile_file.h"
#include "platform/system/child_process.h"
#include "scores/table_writer/table_request.h"
#include "scores/table_writer/table_text.h"

#include <sys/stat.h>

#include <chrono>

namespace modSnake {

namespace {

// Longer than the writer's own wait for its lock, so a busy table is reported
// by the writer in its own words; past this the player is told.
constexpr std::chrono::seconds kWriterBound{10};

// The table as the file holds it now, quietly, read as ReadIni reads it. Read
// afresh: the writer changes the file in place, and two saves within one tick
// of the file clock could leave its size and time as they were. Never more
// than the writer itself would read.
void ReadBackTable() {
    FileIdentity identity;
    if (ProbeProfile(IniPath, identity) != ProfileState::Present ||
        identity.size > static_cast<std::int64_t>(table_writer::kMaxTableBytes)) {
        return;
    }
    const ProfileBytes read = ReadProfileBytes(IniPath);
    if (read.state == ProfileState::Present && read.bytes.size() <= table_writer::kMaxTableBytes) {
        TopTen = table_writer::ReadTable(IniDocument(read.bytes));
    }
}

std::string WhyNot(const std::string& writer, const ChildResult& run) {
    if (!run.started) {
        return "The table writer " + writer + " could not be started.";
    }
    if (run.timedOut) {
        return "The table writer gave no answer within " + std::to_string(kWriterBound.count()) +
               " seconds.";
    }
    std::string said = run.err.substr(0, run.err.find('\n'));
    if (said.starts_with("coilrun-table: ")) {
        said.erase(0, 15);
    }
    if (said.empty()) {
        return "The table writer failed without saying why.";
    }
    return "The table writer says: " + said + ".";
}

} // namespace

std::optional<std::string> TableWriterFor(const std::string& iniPath) {
    // Decided from what root alone can make: a root-owned setgid writer in the
    // game's own folder (found through /proc/self/exe, so a link to the game
    // elsewhere leads here too), which the install makes setgid only when the
    // table its folder was built for is the one Coilrun.ini links to. A copy of
    // the game in a player's folder finds no such writer beside it, and a copy
    // of the writer is no longer root's and setgid. Nothing here is a guard:
    // the game holds no privilege, and the writer changes only its own table.
    const auto slash = iniPath.rfind('/');
    if (slash == std::string::npos) {
        return std::nullopt;
    }
    const std::string writer = iniPath.substr(0, slash) + "/coilrun-table";
    struct stat info {};
    struct stat table {};
    if (::lstat(writer.c_str(), &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != 0 ||
        (info.st_mode & S_ISGID) == 0 || (info.st_mode & S_IXOTH) == 0 ||
        ::lstat(iniPath.c_str(), &table) != 0 || !S_ISLNK(table.st_mode)) {
        return std::nullopt;
    }
    return writer;
}

SharedSave AddThroughWriter(const std::string& writer, const TopTenEntry& entry) {
    const ChildResult run = RunChild(writer, table_writer::FormatRequest(entry),
                                     table_writer::kMaxRequestBytes, kWriterBound);
    const auto placed =
        run.exited && run.status == 0 ? table_writer::ParseAnswer(run.out) : std::nullopt;
    if (!placed) {
        table_writer::Table kept = TopTen;
        table_writer::InsertEntry(kept, entry);
        TopTen = kept;
        toolkit::MsgBox(IniPath + " could not be saved.\n" + WhyNot(writer, run), "File Not Saved",
                        toolkit::MB_ICONERROR);
        return SharedSave::NotSaved;
    }
    ReadBackTable();
    return *placed == 0 ? SharedSave::NoRoom : SharedSave::Placed;
}

} // namespace modSnake
