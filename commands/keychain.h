#pragma once
// Passwords in the desktop's Secret Service (libsecret): one item per account, service "Quarnetix".
// Each call goes to the service; nothing is cached. Failures throw CommandError with the user's text.

#include <string>

namespace qx::commands {

void keychain_set(const std::string& account, const std::string& password);
std::string keychain_get(const std::string& account);
void keychain_delete(const std::string& account);

}  // namespace qx::commands
