// The string library's strip/lstrip/rstrip, split, escape, startswith and endswith.
//
// All of them work on the whole byte string, zero bytes included. Whitespace is what the C
// library's isspace() accepts in the "C" locale: space, \t, \n, \v, \f, \r.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace sqstd {

// The results are views into `text`.
std::string_view strip(std::string_view text);
std::string_view lstrip(std::string_view text);
std::string_view rstrip(std::string_view text);

// split(str, separators [, skipempty]): cuts `text` at every byte that occurs in
// `separators`. Empty pieces between separators are kept unless `skipEmpty`; a trailing empty
// piece (text ending in a separator, or empty text) is never produced. Returns false with
// "empty separators string" in *error when `separators` is empty. Pieces are views into `text`.
bool split(std::string_view text, std::string_view separators, bool skipEmpty,
           std::vector<std::string_view>& pieces, const char** error);

// escape(str): the text as a string literal body. \a \b \t \n \v \f \r are control bytes and
// become \xNN like every other non-printable byte (two lower-case hex digits), printable
// backslash and quotes get a backslash, a zero byte becomes \0. Characters are signed, so a
// byte above 127 is a negative code and prints as \xffffffNN.
std::string escape(std::string_view text);

bool startsWith(std::string_view text, std::string_view prefix);
bool endsWith(std::string_view text, std::string_view suffix);

} // namespace sqstd
