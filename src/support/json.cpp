/*
 * Parses JSON text through nlohmann's SAX interface into either key order, using a builder that
 * keeps a stack of open containers. The builder refuses to open a container once kMaxJsonDepth are
 * already open. Following a RepeatRule, it rejects repeated keys either in every object or only in
 * objects tied to a JsonRecord. Each open container gets a frame that learns from its parent's
 * frame and last key whether it is a record or holds records, so the record tree is followed down
 * as the text is read. Every failure comes back as an Error that quotes none of the input.
 */
#include "support/json.h"

#include <optional>

namespace qm {

namespace {

// Which objects refuse a repeated key.
struct RepeatRule {
    // Set for the strict parses: every object, record or not, refuses a repeated key.
    bool every_object = false;
    // The record the top-level object is read as; null when no object is a record.
    const JsonRecord* root = nullptr;
};

// Linear search where the first entry of a listed name wins; an unknown name gives null, so that
// child is read as a plain object or array.
const JsonRecord* named_record(const std::vector<std::pair<std::string, const JsonRecord*>>& named,
                               const std::string& key) {
    for (const auto& [name, record] : named)
        if (name == key) return record;
    return nullptr;
}

// A null record stands for a container that is not a record, whose children are then plain too.
const JsonRecord* list_elements(const JsonRecord* record, const std::string& key) {
    return record ? named_record(record->lists, key) : nullptr;
}

const JsonRecord* member_record(const JsonRecord* record, const std::string& key) {
    return record ? named_record(record->members, key) : nullptr;
}

// The parser's own text quotes the token it stopped at, which may be a secret: keep only the
// position and the kind of error.
std::string describe_parse_error(std::size_t position, const std::string& token, const std::exception& ex) {
    // Removes only the first quoting form found. With token abc, a text holding "; last read:
    // 'abc'" loses exactly that piece.
    std::string text = ex.what();
    bool cut = false;
    for (const std::string& quoted : {"; last read: '" + token + "'", " '" + token + "'"}) {
        if (auto at = text.find(quoted); at != std::string::npos) {
            text.erase(at, quoted.size());
            cut = true;
            break;
        }
    }
    // Should a text quote the token in some other way, none of it is kept.
    if (!cut && (text.find("last read") != std::string::npos || text.find("parsing '") != std::string::npos)) {
        // Falls back to the nlohmann error id, or 0 for an exception of another type.
        const auto* json_error = dynamic_cast<const nlohmann::json::exception*>(&ex);
        return fmt::format("JSON parse error {} at byte {}", json_error ? json_error->id : 0, position);
    }
    // Adds the byte position only when the text carries no line number of its own.
    if (text.find(" at line ") == std::string::npos) text += fmt::format(" at byte {}", position);
    return text;
}

// Builds the value as nlohmann's own DOM reader does, while bounding the depth and checking keys.
template <typename J>
class BoundedBuilder {
public:
    using number_integer_t = typename J::number_integer_t;
    using number_unsigned_t = typename J::number_unsigned_t;
    using number_float_t = typename J::number_float_t;
    using string_t = typename J::string_t;
    using binary_t = typename J::binary_t;

    explicit BoundedBuilder(RepeatRule rule) : rule_(rule) {}

    // Each scalar goes wherever place puts it; place returns where the value landed.
    bool null() { return place(J(nullptr)) != nullptr; }
    bool boolean(bool value) { return place(J(value)) != nullptr; }
    bool number_integer(number_integer_t value) { return place(J(value)) != nullptr; }
    bool number_unsigned(number_unsigned_t value) { return place(J(value)) != nullptr; }
    // The number's source text is dropped; only the parsed value is kept.
    bool number_float(number_float_t value, const string_t& /*text*/) { return place(J(value)) != nullptr; }
    bool string(string_t& value) { return place(J(std::move(value))) != nullptr; }
    bool binary(binary_t& value) { return place(J::binary(std::move(value))) != nullptr; }
    bool start_object(std::size_t /*size*/) { return open(J::object()); }
    bool start_array(std::size_t /*size*/) { return open(J::array()); }
    bool end_object() { return close(); }
    bool end_array() { return close(); }

    // The repeat check must come before indexing, since operator[] inserts the name. Without the
    // check, as in parse_json, indexing a known name returns its old slot, and the later value
    // overwrites the earlier one.
    bool key(string_t& name) {
        Frame& frame = stack_.back();
        if ((rule_.every_object || frame.record) && frame.value->contains(name)) {
            error_ = make_error("duplicate field `{}`", name);
            return false;
        }
        frame.slot = &(*frame.value)[name];
        if (frame.record) frame.key = name;
        return true;
    }

    // Called by sax_parse on a syntax error; the message is rebuilt so the token is not kept.
    bool parse_error(std::size_t position, const std::string& token, const nlohmann::detail::exception& ex) {
        error_ = Error(describe_parse_error(position, token, ex));
        return false;
    }

    // The fallback text covers a false result that left no error of the builder's.
    [[nodiscard]] Result<J> take(bool parsed) {
        if (!parsed) return error_ ? std::move(*error_) : Error("unreadable JSON");
        return std::move(root_);
    }

private:
    struct Frame {
        J* value;
        J* slot = nullptr;                  // the member whose key was read last
        const JsonRecord* record = nullptr;  // this object is a record
        const JsonRecord* elements = nullptr;  // this array's objects are records
        std::string key;                       // the last key, kept for records only
    };

    // The first value becomes root_; later ones go to the back of an open array or into the slot
    // of the open object's last key.
    J* place(J value) {
        if (stack_.empty()) {
            root_ = std::move(value);
            return &root_;
        }
        Frame& frame = stack_.back();
        if (frame.value->is_array()) {
            frame.value->push_back(std::move(value));
            return &frame.value->back();
        }
        *frame.slot = std::move(value);
        return frame.slot;
    }

    // With 64 containers already open, the 65th is refused, so at most 64 levels of nesting pass.
    bool open(J container) {
        if (stack_.size() >= kMaxJsonDepth) {
            error_ = make_error("JSON nested deeper than {} levels", kMaxJsonDepth);
            return false;
        }
        const bool is_object = container.is_object();
        Frame frame{nullptr, nullptr, nullptr, nullptr, {}};
        // A root object is rule_.root, an object in an array takes the array's element record, and
        // an object under a key takes that key's member record. An array under a record's key
        // takes the key's list record, while an array in an array stays plain.
        if (stack_.empty()) {
            if (is_object) frame.record = rule_.root;
        } else if (is_object) {
            const Frame& parent = stack_.back();
            frame.record = parent.value->is_array() ? parent.elements : member_record(parent.record, parent.key);
        } else if (stack_.back().record) {
            frame.elements = list_elements(stack_.back().record, stack_.back().key);
        }
        // Placed before the push, so place still sees the parent frame at the back.
        frame.value = place(std::move(container));
        stack_.push_back(std::move(frame));
        return true;
    }

    // The finished container is already in place; this relies on sax_parse pairing each end with
    // its start.
    bool close() {
        stack_.pop_back();
        return true;
    }

    RepeatRule rule_;
    J root_;
    std::vector<Frame> stack_;
    std::optional<Error> error_;
};

template <typename J>
Result<J> parse_bounded(std::string_view text, RepeatRule rule) {
    BoundedBuilder<J> builder(rule);
    bool parsed = false;
    try {
        parsed = J::sax_parse(text.begin(), text.end(), &builder);
    } catch (const typename J::exception& e) {
        return make_error("JSON parse error {}", e.id);
    }
    return builder.take(parsed);
}

}  // namespace

// The strict forms check every object; parse_json checks none, and parse_json_record checks only
// objects reached through the record tree.
Result<Json> parse_json_strict(std::string_view text) { return parse_bounded<Json>(text, {true, nullptr}); }
Result<OrderedJson> parse_ordered_json_strict(std::string_view text) {
    return parse_bounded<OrderedJson>(text, {true, nullptr});
}
Result<Json> parse_json(std::string_view text) { return parse_bounded<Json>(text, {}); }
Result<Json> parse_json_record(std::string_view text, const JsonRecord& root) {
    return parse_bounded<Json>(text, {false, &root});
}

// Signed and unsigned integers share one name, and the default covers the remaining types such as
// binary.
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
