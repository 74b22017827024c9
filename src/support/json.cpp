#include "support/json.h"

#include <set>
#include <vector>

namespace qm {

namespace {

struct DuplicateKey {
    std::string key;
};

template <typename J>
Result<J> parse_strict(std::string_view text) {
    std::vector<std::set<std::string>> keys;
    auto callback = [&keys](int /*depth*/, typename J::parse_event_t event, J& parsed) {
        using E = typename J::parse_event_t;
        if (event == E::object_start) {
            keys.emplace_back();
        } else if (event == E::object_end) {
            if (!keys.empty()) keys.pop_back();
        } else if (event == E::key) {
            auto name = parsed.template get<std::string>();
            if (!keys.empty() && !keys.back().insert(name).second) throw DuplicateKey{name};
        }
        return true;
    };
    try {
        return J::parse(text.begin(), text.end(), callback);
    } catch (const DuplicateKey& dup) {
        return make_error("duplicate field `{}`", dup.key);
    } catch (const typename J::exception& e) {
        return Error(e.what());
    }
}

}  // namespace

Result<Json> parse_json_strict(std::string_view text) { return parse_strict<Json>(text); }
Result<OrderedJson> parse_ordered_json_strict(std::string_view text) { return parse_strict<OrderedJson>(text); }

Result<Json> parse_json(std::string_view text) {
    try {
        return Json::parse(text.begin(), text.end());
    } catch (const Json::exception& e) {
        return Error(e.what());
    }
}

std::string json_type_name(const Json& value) {
    switch (value.type()) {
        case Json::value_t::null: return "null";
        case Json::value_t::boolean: return "boolean";
        case Json::value_t::number_integer:
        case Json::value_t::number_unsigned: return "integer";
        case Json::value_t::number_float: return "floating point";
        case Json::value_t::string: return "string";
        case Json::value_t::array: return "sequence";
        case Json::value_t::object: return "map";
        default: return "value";
    }
}

}  // namespace qm
