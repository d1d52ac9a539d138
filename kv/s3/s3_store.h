#pragma once

#include <string>

#include "kv/kv_database.h"
#include "kv/s3/s3_client.h"
#include "settings/config.h"

namespace qx::kv {

// The S3 store of the settings; sends no request. Throws KvError.
KvDatabasePtr open_s3_store(const settings::S3Config& config);

// The same with the client's settings given whole (the tests' trusted roots).
KvDatabasePtr open_s3_store(s3::S3ClientConfig client, bool list_all_buckets, std::string default_bucket);

// The content type a console `set` sends: the file name's media type for a file, "text/plain" for a text.
std::string s3_content_type(const InputValue& value);

}  // namespace qx::kv
