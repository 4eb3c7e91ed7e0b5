#pragma once
// The excluded-types filter: before a save, marked files whose extension is on the list lose their mark.
// The list is built one extension at a time on the saving options pages, or from a command-line text.

#include <cstdint>
#include <forward_list>
#include <string>
#include <string_view>
#include <vector>

#include "engine/node.h"

namespace vqu {

struct SelectionTotals;

struct ExcludedTypes {
  // 1 while "Ignore these file types before saving" is ticked; the workers then run the filter.
  int active = 0;
  // The extensions to leave out, as entered (without "."); a new entry goes in front.
  std::forward_list<std::u16string> list;
};

inline constexpr std::string_view TEXT_EXTENSION_BAD_CHARACTER =
    "A file extension cannot contain following characters:\n\\/ : * ? \" < > |";
inline constexpr std::string_view TEXT_EXTENSION_TOO_LONG =
    "Please enter file extension length less then or equals to 219 characters";
inline constexpr std::string_view TEXT_EXTENSION_REFUSED = "Text box is empty or entered file type already exists";
// An extension box holding this many characters or more is refused when left.
inline constexpr std::size_t EXTENSION_TOO_LONG = 220;

// True when the last character of the extension box's text is one a file name cannot hold:
// " * / : < > ? \ | (a space is allowed). The box then shows TEXT_EXTENSION_BAD_CHARACTER; the character
// stays.
bool EndsWithBadExtensionCharacter(std::u16string_view text);
// True when the extension box holds EXTENSION_TOO_LONG characters or more (TEXT_EXTENSION_TOO_LONG).
bool ExtensionTooLong(std::u16string_view text);

// "Add to list": puts `text` in front of `types.list` and returns true, or refuses it (false: the
// caller shows TEXT_EXTENSION_REFUSED) when it is empty, already listed with exactly the same text (case
// counts), or holds a space while `allowSpace` is false (the local drive page; the burning page allows
// spaces). One leading "." is not part of the extension: ".doc" adds doc.
bool AddExcludedType(ExcludedTypes& types, std::u16string_view text, bool allowSpace);
// The command line's list: entries separated by "," are added in order with AddExcludedType under the
// local drive page's rules. Returns the entries refused, in order.
std::vector<std::u16string> AddExcludedTypesFromText(ExcludedTypes& types, std::u16string_view text);

// Releases every entry of the list and leaves it empty.
void ClearExcludedTypes(ExcludedTypes& types);

// The extension of a file name: the text after its last "." (empty when it has none).
std::u16string_view FileExtension(std::u16string_view name);

// The filter, over the chain from `first` along `next` and below: an unmarked item is passed over with
// everything below it; a marked folder is gone into; a marked file whose extension equals a listed entry
// without regard to letter case loses its mark, and is taken off the selected files and bytes of
// `totals` so the totals stay those of the marks. Folder marks are left as they are. Returns the files unmarked;
// with `unmarked` given, they are also added to it, so that the save can report them as skipped.
std::uint32_t ApplyExcludedTypes(const ExcludedTypes& types, NODE* first, SelectionTotals& totals,
                                 std::vector<const NODE*>* unmarked = nullptr);

}  // namespace vqu
