#pragma once
#include <string>
#include <string_view>

namespace qx::shell {

// The path text of a URL handed over to open: for a path beginning "/" with no host or the host
// "localhost", the percent-decoded path (bad UTF-8 replaced by U+FFFD); otherwise the path as it stands,
// still encoded. The scheme is not examined.
std::string url_to_path_text(std::string_view url);

}  // namespace qx::shell
