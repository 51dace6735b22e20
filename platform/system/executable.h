// The folder of the running executable, as the file system names it.
#pragma once

#include <optional>
#include <string>

// The real executable's folder, byte for byte whatever its name (a link on the
// PATH leads here too): "" for the root folder, so "/" + a name still follows.
// Nothing when the system cannot say.
std::optional<std::string> ExecutableFolder();
