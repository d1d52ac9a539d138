/*
 * Each setting starts from its built-in default and is replaced separately; an environment
 * variable set to empty text still replaces it.
 */
#include "shell/config.h"

#include <cstdlib>

namespace qx::shell {

UpdateSettings update_settings() {
  UpdateSettings settings{QX_UPDATE_ENDPOINT, QX_UPDATE_PUBKEY};
  if (const char* endpoint = std::getenv("QX_UPDATE_ENDPOINT")) settings.endpoint = endpoint;
  if (const char* key = std::getenv("QX_UPDATE_PUBKEY")) settings.public_key = key;
  return settings;
}

}  // namespace qx::shell
