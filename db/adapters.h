#pragma once
// Every engine family's adapter, for the tables that visit them all (dispatch.cpp, batch_insert.cpp).

#include "db/drivers/connection.h"
#include "db/drivers/turso_connection.h"
#include "db/engines/bigquery.h"
#include "db/engines/databricks.h"
#include "db/engines/http_engines.h"
#include "db/kestrune/kestrune.h"
#include "db/kv.h"
#include "db/mssql/mssql.h"
#include "db/mysql/connection.h"
#include "db/postgres/postgres.h"
#include "db/services/http_services.h"
#include "db/sqlite/connection.h"
