#pragma once

#include "database/settings/config.h"
#include "kvdb/kv_database.h"

namespace qx::kv {

// The S3 store of the settings; sends no request. Throws KvError.
KvDatabasePtr open_s3_store(const settings::S3Config& config);

}  // namespace qx::kv
