// Strict decoding of the settings record from JSON text or from a parsed value.
#include <bitset>
#include <limits>
#include <optional>

#include "settings/fields.hpp"
#include "settings/settings.hpp"

namespace murvik {
namespace {

using settings_detail::Field;
using settings_detail::kFieldCount;
using settings_detail::kFields;

constexpr std::int64_t kIntMin = std::numeric_limits<std::int32_t>::min();
constexpr std::int64_t kIntMax = std::numeric_limits<std::int32_t>::max();

// A scalar JSON value as the decoder needs to see it.
struct Scalar {
    enum class Type { Null, Boolean, Integer, Number, String, Binary } type;
    bool flag = false;
    bool integer_fits = false; // an integer within the signed 32-bit range
    std::int64_t integer = 0;
    std::string text;
    std::string spelling; // how an integer was written, for error texts

    static Scalar of(Type type, bool flag = false) { return {type, flag, false, 0, {}, {}}; }
    static Scalar string(std::string text) {
        return {Type::String, false, false, 0, std::move(text), {}};
    }
};

std::string found_name(Scalar::Type type) {
    switch (type) {
    case Scalar::Type::Null:
        return "null";
    case Scalar::Type::Boolean:
        return "a boolean";
    case Scalar::Type::Integer:
        return "an integer";
    case Scalar::Type::Number:
        return "a floating-point number";
    case Scalar::Type::String:
        return "a string";
    case Scalar::Type::Binary:
        return "binary data";
    }
    return "a value";
}

std::string expected_name(const Field& f) {
    if (f.text) return "a string";
    if (f.flag) return "a boolean";
    return "an integer from -2147483648 to 2147483647";
}

std::string wrong_type(const Field& f, const std::string& found) {
    return "invalid type for `" + std::string(f.key) + "`: found " + found + ", expected " +
           expected_name(f);
}

std::string invalid_length(std::size_t n) {
    return "invalid length " + std::to_string(n) + ", expected a record of 16 elements";
}

// Receives the value's structure as events, in the order of the text, and builds the
// record. Every event answers false once an error has ended decoding.
class Decoder {
  public:
    bool scalar(Scalar v) {
        if (skip_depth_ > 0) return true;
        if (depth_ == 0)
            return fail("invalid type: found " + found_name(v.type) +
                        ", expected a settings object or array");
        if (form_ == Form::Keyed) {
            if (skip_next_) {
                skip_next_ = false;
                return true;
            }
            return assign(kFields[field_], v);
        }
        const std::size_t index = elements_++;
        if (index >= kFieldCount) return true; // too long; counted, reported at the end
        return assign(kFields[index], v);
    }

    bool begin(bool object) {
        if (skip_depth_ > 0) {
            ++skip_depth_;
            return true;
        }
        if (depth_ == 0) {
            form_ = object ? Form::Keyed : Form::Positional;
            depth_ = 1;
            return true;
        }
        const char* found = object ? "an object" : "an array";
        if (form_ == Form::Keyed) {
            if (skip_next_) {
                skip_next_ = false;
                skip_depth_ = 1;
                return true;
            }
            return fail(wrong_type(kFields[field_], found));
        }
        const std::size_t index = elements_++;
        if (index >= kFieldCount) {
            skip_depth_ = 1;
            return true;
        }
        return fail(wrong_type(kFields[index], found));
    }

    bool end() {
        if (skip_depth_ > 0) {
            --skip_depth_;
            return true;
        }
        depth_ = 0;
        complete_ = true;
        return form_ == Form::Keyed ? finish_keyed() : finish_positional();
    }

    bool key(const std::string& name) {
        if (skip_depth_ > 0) return true;
        for (std::size_t i = 0; i < kFieldCount; ++i) {
            if (kFields[i].key != name) continue;
            if (seen_[i]) return fail("duplicate field `" + name + "`");
            seen_[i] = true;
            field_ = i;
            return true;
        }
        skip_next_ = true; // a key of no field: its value is skipped, whatever it is
        return true;
    }

    bool fail(std::string message) {
        if (!error_) error_ = std::move(message);
        return false;
    }

    std::expected<Settings, std::string> result() && {
        if (error_) return std::unexpected(std::move(*error_));
        if (!complete_) return std::unexpected("invalid JSON: unexpected end of input");
        return std::move(record_);
    }

  private:
    enum class Form { Keyed, Positional };

    bool assign(const Field& f, const Scalar& v) {
        if (f.text && v.type == Scalar::Type::String) {
            record_.*f.text = v.text;
            return true;
        }
        if (f.flag && v.type == Scalar::Type::Boolean) {
            record_.*f.flag = v.flag;
            return true;
        }
        if (f.integer && v.type == Scalar::Type::Integer) {
            // Never wrapped: a value outside the range makes the whole record unreadable.
            if (!v.integer_fits)
                return fail("invalid value for `" + std::string(f.key) + "`: " + v.spelling +
                            " is outside -2147483648 to 2147483647");
            record_.*f.integer = static_cast<std::int32_t>(v.integer);
            return true;
        }
        return fail(wrong_type(f, found_name(v.type)));
    }

    bool finish_keyed() {
        for (std::size_t i = 0; i < kFieldCount; ++i)
            if (kFields[i].required && !seen_[i])
                return fail("missing field `" + std::string(kFields[i].key) + "`");
        return true;
    }

    bool finish_positional() {
        if (elements_ > kFieldCount) return fail(invalid_length(elements_));
        for (std::size_t i = elements_; i < kFieldCount; ++i)
            if (kFields[i].required) return fail(invalid_length(elements_));
        return true;
    }

    Settings record_ = default_settings();
    Form form_ = Form::Keyed;
    int depth_ = 0;            // 1 inside the top-level container
    int skip_depth_ = 0;       // > 0 inside the containers of a skipped value
    bool skip_next_ = false;   // the next value belongs to a key of no field
    std::size_t field_ = 0;    // the field that the next keyed value fills
    std::size_t elements_ = 0; // elements of the positional form met so far
    std::bitset<kFieldCount> seen_;
    bool complete_ = false;
    std::optional<std::string> error_;
};

Scalar integer_scalar(std::int64_t value) {
    return {Scalar::Type::Integer, false, value >= kIntMin && value <= kIntMax, value, {},
            std::to_string(value)};
}

Scalar unsigned_scalar(std::uint64_t value) {
    const bool fits = value <= static_cast<std::uint64_t>(kIntMax);
    return {Scalar::Type::Integer, false, fits, fits ? static_cast<std::int64_t>(value) : 0, {},
            std::to_string(value)};
}

// nlohmann's SAX interface over the decoder; duplicate keys reach it one by one, which the
// DOM parser would silently fold into one.
struct SaxAdapter {
    Decoder& d;

    bool null() { return d.scalar(Scalar::of(Scalar::Type::Null)); }
    bool boolean(bool b) { return d.scalar(Scalar::of(Scalar::Type::Boolean, b)); }
    bool number_integer(std::int64_t v) { return d.scalar(integer_scalar(v)); }
    bool number_unsigned(std::uint64_t v) { return d.scalar(unsigned_scalar(v)); }
    bool number_float(double, const std::string&) {
        return d.scalar(Scalar::of(Scalar::Type::Number));
    }
    bool string(std::string& s) { return d.scalar(Scalar::string(std::move(s))); }
    bool binary(nlohmann::json::binary_t&) { return d.scalar(Scalar::of(Scalar::Type::Binary)); }
    bool start_object(std::size_t) { return d.begin(true); }
    bool key(std::string& k) { return d.key(k); }
    bool end_object() { return d.end(); }
    bool start_array(std::size_t) { return d.begin(false); }
    bool end_array() { return d.end(); }
    bool parse_error(std::size_t, const std::string&, const nlohmann::json::exception& ex) {
        std::string_view what = ex.what();
        // Drop nlohmann's "[json.exception.parse_error.101] " tag.
        if (auto close = what.find("] "); !what.empty() && what[0] == '[' && close != what.npos)
            what.remove_prefix(close + 2);
        return d.fail("invalid JSON: " + std::string(what));
    }
};

// Below the top level a container is either skipped or of the wrong type, so its content
// is never visited: however deep a value is nested, the walk goes two levels only.
template <typename Json> bool walk(const Json& v, Decoder& d, bool top = true) {
    using T = nlohmann::json::value_t;
    switch (v.type()) {
    case T::object:
        if (!d.begin(true)) return false;
        if (top)
            for (const auto& [k, item] : v.items())
                if (!d.key(k) || !walk(item, d, false)) return false;
        return d.end();
    case T::array:
        if (!d.begin(false)) return false;
        if (top)
            for (const auto& item : v)
                if (!walk(item, d, false)) return false;
        return d.end();
    case T::null:
    case T::discarded:
        return d.scalar(Scalar::of(Scalar::Type::Null));
    case T::boolean:
        return d.scalar(Scalar::of(Scalar::Type::Boolean, v.template get<bool>()));
    case T::number_integer:
        return d.scalar(integer_scalar(v.template get<std::int64_t>()));
    case T::number_unsigned:
        return d.scalar(unsigned_scalar(v.template get<std::uint64_t>()));
    case T::number_float:
        return d.scalar(Scalar::of(Scalar::Type::Number));
    case T::string:
        return d.scalar(Scalar::string(v.template get<std::string>()));
    case T::binary:
        return d.scalar(Scalar::of(Scalar::Type::Binary));
    }
    return d.fail("invalid JSON value");
}

} // namespace

Settings default_settings() {
    return Settings{};
}

std::expected<Settings, std::string> settings_from_json(std::string_view text) {
    Decoder decoder;
    // The parser would skip a byte-order mark on its own; strict JSON has none.
    if (text.starts_with("\xEF\xBB\xBF"))
        return std::unexpected("invalid JSON: a byte-order mark is not allowed");
    SaxAdapter sax{decoder};
    // Strict: nothing but white space may follow the value; comments are not JSON.
    nlohmann::json::sax_parse(text.begin(), text.end(), &sax, nlohmann::json::input_format_t::json,
                              true, false);
    auto decoded = std::move(decoder).result();
    // The parser takes a NUL byte for the end of the text. Inside the value one is an error
    // already, so one that is left stands behind the value: trailing text like any other.
    if (decoded && text.find('\0') != std::string_view::npos)
        return std::unexpected("invalid JSON: a NUL byte after the value");
    return decoded;
}

std::expected<Settings, std::string> settings_from_json(const nlohmann::ordered_json& value) {
    Decoder decoder;
    walk(value, decoder);
    return std::move(decoder).result();
}

} // namespace murvik
