#include "common/json.h"

#include <set>
#include <vector>

namespace brivane {
namespace {

// Builds the document like the library's own DOM parser, but refuses a key
// that the object under construction already has.
class StrictBuilder {
public:
    using number_integer_t = Json::number_integer_t;
    using number_unsigned_t = Json::number_unsigned_t;
    using number_float_t = Json::number_float_t;
    using string_t = Json::string_t;
    using binary_t = Json::binary_t;

    // With taint set, a duplicated key does not fail the parse: the top-level
    // key under which it happened is recorded instead.
    explicit StrictBuilder(Json& root, std::set<std::string>* taint = nullptr) : root_(root), taint_(taint) {}

    bool null() { return put(Json(nullptr)); }
    bool boolean(bool v) { return put(Json(v)); }
    bool number_integer(number_integer_t v) { return put(Json(v)); }
    bool number_unsigned(number_unsigned_t v) { return put(Json(v)); }
    bool number_float(number_float_t v, const string_t&) { return put(Json(v)); }
    bool string(string_t& v) { return put(Json(std::move(v))); }
    bool binary(binary_t&) { return false; }

    bool start_object(std::size_t) {
        if (!put(Json::object())) return false;
        stack_.push_back(last_);
        return true;
    }
    bool key(string_t& k) {
        Json* obj = stack_.back();
        if (stack_.size() == 1) top_key_ = k;
        if (obj->contains(k)) {
            if (!taint_) return false;
            taint_->insert(top_key_);
        }
        key_ = std::move(k);
        return true;
    }
    bool end_object() {
        stack_.pop_back();
        return true;
    }
    bool start_array(std::size_t) {
        if (!put(Json::array())) return false;
        stack_.push_back(last_);
        return true;
    }
    bool end_array() {
        stack_.pop_back();
        return true;
    }
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) {
        return false;
    }

private:
    bool put(Json v) {
        if (stack_.empty()) {
            root_ = std::move(v);
            last_ = &root_;
            return true;
        }
        Json* top = stack_.back();
        if (top->is_object()) {
            last_ = &((*top)[key_] = std::move(v));
        } else {
            top->push_back(std::move(v));
            last_ = &top->back();
        }
        return true;
    }

    Json& root_;
    Json* last_ = nullptr;
    std::vector<Json*> stack_;
    string_t key_;
    std::set<std::string>* taint_;
    string_t top_key_;
};

}  // namespace

// The reader stops at a NUL byte as if the text ended there, which would let
// anything after it pass; a NUL is never part of a JSON text anyway.
static bool has_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::optional<Json> parse_json_strict(std::string_view text) {
    if (has_nul(text)) return std::nullopt;
    Json root;
    StrictBuilder builder(root);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    } catch (const Json::exception&) {
        ok = false;
    }
    if (!ok) return std::nullopt;
    return root;
}

std::optional<ArgsParse> parse_json_args(std::string_view text) {
    if (has_nul(text)) return std::nullopt;
    ArgsParse out;
    StrictBuilder builder(out.value, &out.tainted);
    bool ok = false;
    try {
        ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
    } catch (const Json::exception&) {
        ok = false;
    }
    if (!ok || !out.value.is_object()) return std::nullopt;
    return out;
}

std::string to_json_text(const Json& value) {
    return value.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace brivane
