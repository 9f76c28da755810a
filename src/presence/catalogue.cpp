#include "presence/catalogue.h"

#include "common/json.h"

namespace brivane::presence {

std::vector<CatalogueEntry> read_catalogue(std::string_view text) {
    std::vector<CatalogueEntry> out;
    auto doc = parse_json_strict(text);
    if (!doc || !doc->is_array()) return out;
    for (const auto& item : *doc) {
        if (!item.is_object()) continue;
        auto id = item.find("id");
        auto processes = item.find("processes");
        if (id == item.end() || !id->is_string() || processes == item.end() || !processes->is_array()) continue;
        CatalogueEntry entry;
        entry.id = id->get<std::string>();
        for (const auto& name : *processes)
            if (name.is_string()) entry.processes.push_back(name.get<std::string>());
        out.push_back(std::move(entry));
    }
    return out;
}

}  // namespace brivane::presence
