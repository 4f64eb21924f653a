// The hand-written scanners of the sanitiser. Matching is case-insensitive where noted, with the
// folds a Unicode-aware matcher applies to ASCII letters: "k" also matches U+212A KELVIN SIGN and
// "s" also matches U+017F LATIN SMALL LETTER LONG S, so that no such spelling slips through.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvix::diagnostics::scan {

// The length of the text at `pos` that matches `pattern` ignoring case, or npos.
std::size_t FoldMatchAt(std::string_view text, std::size_t pos, std::string_view pattern);
// Whether the whole of `text` matches `pattern` ignoring case.
bool FoldMatchWhole(std::string_view text, std::string_view pattern);

// Every URL (a letter, then letters, digits, "+", "." or "-", then "://", then one or more
// characters other than blank, tab, CR, LF, form feed, "<", ">", '"' and "'") replaced by
// `replace` of it, left to right.
std::string ReplaceUrls(std::string_view text,
                        const std::function<std::string(std::string_view)>& replace);

// Every occurrence of a secret (literal, case-sensitive; at each position the longest secret
// that starts there) replaced by `replacement`. `by_first_byte` lists the secrets by their
// first byte, longest first.
std::string ReplaceSecrets(
    std::string_view text,
    const std::unordered_map<unsigned char, std::vector<std::string>>& by_first_byte,
    std::string_view replacement);

// Every UUID (8-4-4-4-12 hexadecimal digits, any case, anywhere) replaced by `replacement`.
std::string ReplaceUuids(std::string_view text, std::string_view replacement);

// Every key-value secret replaced by `replacement`: one of the secret keys (any case, also
// inside longer words), optional white space, "=" or ":", optional white space and the rest of
// the line; the match includes the key.
std::string ReplaceKeyValues(std::string_view text, std::string_view replacement);

// The value of every JSON member whose name `is_secret` (after its escapes are read) replaced by
// the JSON string `replacement`, whatever kind the value is; the text around it stays. Members are
// also found in JSON that is itself escaped inside a JSON string (quotes written as \").
std::string ReplaceJsonSecretMembers(std::string_view text,
                                     const std::function<bool(std::string_view)>& is_secret,
                                     std::string_view replacement);

// Every run of at least `min_length` Base64 characters (letters, digits, "+", "/", "-", "_",
// then up to two "=") that holds an upper-case letter, a lower-case letter and a digit, as
// encoded text does and words, numbers and hexadecimal identifiers do not, replaced by
// `replacement`.
std::string ReplaceBase64Runs(std::string_view text, std::size_t min_length,
                              std::string_view replacement);

// Whether `name` is one of the key-value rule's secret keys (the whole name, ignoring case).
bool IsSecretKey(std::string_view name);

// Each run of bytes that are not valid UTF-8 replaced by `replacement`.
std::string ToValidUtf8(std::string_view text, std::string_view replacement);
// CR as a backslash and "r", LF as a backslash and "n".
std::string EscapeLineBreaks(std::string_view text);

}  // namespace korvix::diagnostics::scan
