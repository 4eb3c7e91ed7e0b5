#pragma once
// The find dialog's name pattern: "*" stands for any run of characters, "?" for any one character.
// Unlike the usual wildcard rule, once a "*" has been passed the pattern need only match up to its own
// end: "*.doc" matches "a.doc", "a.docx" and "a.doc.bak", and "report*" matches "report2009.txt". A
// pattern without "*" must match the whole name ("a?c" matches "abc", not "abcd").

#include <string_view>

namespace vqu {

// True when `name` matches `pattern`. Both are compared code unit by code unit, any value allowed
// (unpaired surrogates included). Unless `matchCase`, every code unit of both is OR-ed with 0x20 before
// two of them are compared (ASCII letters then compare without case; so do a few punctuation pairs such
// as "[" and "{"). "*" and "?" are wildcards only as typed in the pattern.
bool NameMatchesPattern(std::u16string_view pattern, std::u16string_view name, bool matchCase);

}  // namespace vqu
