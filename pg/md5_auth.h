#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

namespace qx::pg {

// "md5" followed by hex(md5(hex(md5(password + user)) + salt)): the answer to an MD5Password request.
std::string md5_password_answer(std::string_view user, std::string_view password,
                                const std::array<std::uint8_t, 4>& salt);

}  // namespace qx::pg
