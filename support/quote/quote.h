// Go's strconv.Quote (the %q verb for texts), byte for byte.
//
// Namespace korvix::quote. The result is `s` between double quotes with `"` and `\` escaped, the
// short escapes \a \b \f \n \r \t \v, \xNN (lower-case hex) for other control bytes, DEL and every
// byte that is not part of valid UTF-8, and \uXXXX / \UXXXXXXXX for runes that are not printable
// (printable: Unicode categories L, M, N, P, S and U+0020). Printable non-ASCII runes are kept.
#pragma once

#include <string>
#include <string_view>

namespace korvix::quote {

std::string Quote(std::string_view s);
void AppendQuote(std::string& out, std::string_view s);

}  // namespace korvix::quote
