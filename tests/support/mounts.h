#pragma once
// What the tests ask of a mounted found tree.

#include <filesystem>
#include <string>

namespace vqu {

// The file system type /proc/self/mountinfo gives for the mount at `folder` ("fuse.vqu"), empty when
// nothing is mounted there.
std::string MountTypeAt(const std::filesystem::path& folder);
// The value of extended attribute `name` of `path`, empty when it has none.
std::string XattrOf(const std::filesystem::path& path, const char* name);

}  // namespace vqu
