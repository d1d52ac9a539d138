#pragma once

#include "kv/cloudflare_kv/cloudflare_kv_api.h"
#include "kv/kv_database.h"
#include "settings/config.h"

namespace qx::kv {

// The Workers KV store of the settings, at qx::cloudflare::api_origin(); sends no request. Throws KvError.
KvDatabasePtr open_cloudflare_kv_store(const settings::CloudflareKvConfig& config);

// The same with the API settings given whole (the tests' origin and trusted roots).
KvDatabasePtr open_cloudflare_kv_store(const settings::CloudflareKvConfig& config,
                                       cloudflare::ApiSettings api);

// A value as the write body carries it: the text itself when the bytes are UTF-8, else padded base64.
struct TextOrBase64 {
  std::string text;
  bool base64 = false;
};
TextOrBase64 text_or_base64(std::string bytes);

}  // namespace qx::kv
