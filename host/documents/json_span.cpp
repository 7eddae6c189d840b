/*
 * Walks the text of a JSON object once and cuts out each member's value byte for byte, with its
 * name decoded by json-c. object_member_texts drives a Scanner whose position only moves forward,
 * and takes each piece between two readings of that position. The scanner finds where values end
 * but does not check that they are valid JSON. When it gives up, the members found so far stay in
 * the caller's vector.
 */
#include "documents/json_span.h"

#include <json-c/json.h>

#include <cstring>

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

class Scanner {
public:
    explicit Scanner(const std::string& text) : text_(text) {}

    void skip_blanks()
    {
        while (pos_ < text_.size() && is_blank(text_[pos_]))
            ++pos_;
    }

    bool take(char c)
    {
        skip_blanks();
        if (pos_ < text_.size() && text_[pos_] == c) {
            ++pos_;
            return true;
        }
        return false;
    }

    bool at(char c)
    {
        skip_blanks();
        return pos_ < text_.size() && text_[pos_] == c;
    }

    // A string, from its opening quote to after its closing one.
    bool skip_string()
    {
        if (!at('"'))
            return false;
        for (++pos_; pos_ < text_.size(); ++pos_) {
            if (text_[pos_] == '\\')
                ++pos_;
            else if (text_[pos_] == '"') {
                ++pos_;
                return true;
            }
        }
        return false;
    }

    // Any value. Brackets are only counted, not matched: the text has
    // already been parsed as JSON when this runs.
    bool skip_value()
    {
        skip_blanks();
        if (pos_ >= text_.size())
            return false;
        char first = text_[pos_];
        if (first == '"')
            return skip_string();
        if (first == '{' || first == '[') {
            size_t depth = 0;
            while (pos_ < text_.size()) {
                char c = text_[pos_];
                // Strings are stepped over whole, so the brace inside {"a":"}"} does not count and
                // the value ends at the last one.
                if (c == '"') {
                    if (!skip_string())
                        return false;
                    continue;
                }
                ++pos_;
                if (c == '{' || c == '[')
                    ++depth;
                else if ((c == '}' || c == ']') && --depth == 0)
                    return true;
            }
            return false;
        }
        size_t start = pos_; // a number or a literal
        // strchr also finds the terminator of its list, so a NUL byte ends the token as well.
        while (pos_ < text_.size() && !is_blank(text_[pos_]) && std::strchr(",}]", text_[pos_]) == nullptr)
            ++pos_;
        return pos_ > start;
    }

    size_t pos() const { return pos_; }

private:
    const std::string& text_;
    size_t pos_ = 0;
};

// json-c decodes the escapes of a quoted name.
bool decode_name(const std::string& quoted, std::string& name)
{
    json_object* decoded = json_tokener_parse(quoted.c_str());
    bool ok = json_object_is_type(decoded, json_type_string);
    // Assigned by length, so that a name holding a decoded NUL is kept whole.
    if (ok)
        name.assign(json_object_get_string(decoded), static_cast<size_t>(json_object_get_string_len(decoded)));
    json_object_put(decoded);
    return ok;
}

} // namespace

bool object_member_texts(const std::string& text, std::vector<std::pair<std::string, std::string>>& members)
{
    Scanner scanner(text);
    if (!scanner.take('{'))
        return false;
    if (scanner.take('}'))
        return true;
    do {
        scanner.skip_blanks();
        size_t nameStart = scanner.pos();
        if (!scanner.skip_string())
            return false;
        std::string name;
        if (!decode_name(text.substr(nameStart, scanner.pos() - nameStart), name) || !scanner.take(':'))
            return false;
        scanner.skip_blanks();
        size_t valueStart = scanner.pos();
        if (!scanner.skip_value())
            return false;
        members.emplace_back(name, text.substr(valueStart, scanner.pos() - valueStart));
    } while (scanner.take(','));
    // What follows the closing brace is not looked at.
    return scanner.take('}');
}
