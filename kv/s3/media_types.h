#pragma once
// The media type of a file by its name's extension, from the system's table of media types
// (/etc/mime.types): the first type listed for the extension, compared without regard to letter case.

#include <string>
#include <string_view>

namespace qx::kv::s3 {

// "application/octet-stream" for a name without extension, an extension that is not UTF-8 or one the
// table does not list. Only the final path component counts; a leading dot does not start an extension.
std::string media_type_of_path(std::string_view path);

}  // namespace qx::kv::s3
