// How deeply JSON text nests its arrays and objects, measured on the text before anything is
// built from it: code that copies or writes a document level by level may only meet one whose
// depth was checked first.
#pragma once

#include <cstddef>
#include <string_view>

namespace tarvo::text {

// The deepest nesting of arrays and objects, counted outside strings; stops counting past `limit`.
std::size_t json_nesting_depth(std::string_view text, std::size_t limit);

}  // namespace tarvo::text
