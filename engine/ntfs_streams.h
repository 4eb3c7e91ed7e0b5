#pragma once
// Named data streams ("file:stream"): the named data attributes of a record, found in the base record and
// in the extension records its attribute list names. Each is an item of its own beside its file.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/mft_record.h"
#include "engine/node.h"

namespace vqu {

struct ScanSession;

struct NamedStream {
  std::u16string name;
  std::uint64_t size = 0;
};

// The named data streams of a checked base record that hold data, in record and list order, each name
// once. May throw UserAbort.
std::vector<NamedStream> NamedStreamsOf(ScanSession& s, RecordBytes record);

// The stream a node stands for: empty for a file's own data.
std::u16string StreamNameOf(const NODE& node);

}  // namespace vqu
