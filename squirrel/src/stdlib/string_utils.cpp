#include "stdlib/string_utils.h"

#include "stdlib/char_class.h"

namespace sqstd {

std::string_view lstrip(std::string_view text) {
    std::size_t begin = 0;
    while (begin < text.size() && ascii::isSpace(text[begin])) ++begin;
    return text.substr(begin);
}

std::string_view rstrip(std::string_view text) {
    std::size_t end = text.size();
    while (end > 0 && ascii::isSpace(text[end - 1])) --end;
    return text.substr(0, end);
}

std::string_view strip(std::string_view text) { return rstrip(lstrip(text)); }

bool split(std::string_view text, std::string_view separators, bool skipEmpty,
           std::vector<std::string_view>& pieces, const char** error) {
    pieces.clear();
    if (separators.empty()) {
        *error = "empty separators string";
        return false;
    }
    std::size_t start = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (separators.find(text[i]) == std::string_view::npos) continue;
        if (!skipEmpty || i != start) pieces.push_back(text.substr(start, i - start));
        start = i + 1;
    }
    if (start < text.size()) pieces.push_back(text.substr(start));
    return true;
}

std::string escape(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte == 0) {
            out += "\\0";
        } else if (byte > 127) {
            // Characters are signed: a high byte is a negative code, printed as the 32-bit
            // two's complement number it is.
            out += "\\xffffff";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        } else if (!ascii::isPrint(byte)) {
            out += "\\x";
            out.push_back(kHex[byte >> 4]);
            out.push_back(kHex[byte & 15]);
        } else {
            if (c == '\\' || c == '"' || c == '\'') out.push_back('\\');
            out.push_back(c);
        }
    }
    return out;
}

bool startsWith(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool endsWith(std::string_view text, std::string_view suffix) {
    return text.size() >= suffix.size() && text.substr(text.size() - suffix.size()) == suffix;
}

} // namespace sqstd
