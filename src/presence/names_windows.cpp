// Lower-casing from the generated Unicode tables: there is no ICU here.
#include "presence/names.h"

#include "common/utf8.h"
#include "presence/text/lower_case.h"

namespace brivane::presence {

std::string comparable_name(std::string_view raw) { return text::lower_case(utf8_lossy(raw)); }

}  // namespace brivane::presence
