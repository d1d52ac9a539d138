#pragma once

#include "database/settings/config.h"
#include "kvdb/kv_database.h"

namespace qx::kv {

// The Workers KV store of the settings; sends no request. Throws KvError.
KvDatabasePtr open_cloudflare_kv_store(const settings::CloudflareKvConfig& config);

}  // namespace qx::kv
