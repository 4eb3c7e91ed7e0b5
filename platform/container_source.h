#pragma once
// Disk-image containers, read through the libyal libraries: EWF (E01 and its split sets), VHD and VHDX,
// VMDK and QCOW2. A container is recognised by its content, never by its name, opened read-only, and
// reads as the raw disk it holds.

#include <memory>
#include <string>
#include <string_view>

#include "platform/source.h"

namespace vqu {

// The container formats, by the name a user knows them under.
enum class ContainerFormat { None, Ewf, Vhd, Vmdk, Qcow };

std::string_view ContainerFormatName(ContainerFormat format);

// The format of the container file at `path`, by its content; None for a plain file.
ContainerFormat DetectContainer(const std::string& path);

// Opens the container at `path` as a source. On failure returns null and sets `problem` to a sentence that
// names the file and says what is wrong with it (a segment file missing, a damaged container).
std::unique_ptr<Source> OpenContainer(const std::string& path, ContainerFormat format, std::string& problem);

// Opens a device, a disk image file or a container read-only. On failure returns null with `error` set to
// the errno of a path that could not be opened (see FileSource::Open), or with `error` 0 and `problem` set
// for a container that cannot be read.
std::shared_ptr<const Source> OpenMedium(const std::string& path, int& error, std::string& problem);

}  // namespace vqu
