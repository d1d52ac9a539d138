// The S3 and Workers KV stores until they are built: both refuse to open.

#include "kvdb/cloudflare_kv/cloudflare_kv_store.h"
#include "kvdb/s3/s3_store.h"

namespace qx::kv {

KvDatabasePtr open_s3_store(const settings::S3Config&) {
  throw KvError::custom("S3 is not available in this build");
}

KvDatabasePtr open_cloudflare_kv_store(const settings::CloudflareKvConfig&) {
  throw KvError::custom("Cloudflare Workers KV is not available in this build");
}

}  // namespace qx::kv
