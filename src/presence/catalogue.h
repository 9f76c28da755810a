// The activities the companion can recognise, in the order that decides
// which one is primary, with the executable names of each.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brivane::presence {

struct CatalogueEntry {
    std::string id;
    std::vector<std::string> processes;  // lower case
};

// The built-in catalogue as a JSON array of {"id", "processes"} objects.
std::string_view catalogue_text();

// Reads a catalogue in the built-in form, keeping its order. Text that is not
// such an array gives an empty catalogue; a malformed entry is left out.
std::vector<CatalogueEntry> read_catalogue(std::string_view text);

}  // namespace brivane::presence
