// Settings texts as the core writes them, one per connection kind: every field, declaration order, null for
// absent. settingsTexts.test.ts has the core itself write them again.
const tls = '{"cert":null,"key":"-----BEGIN KEY-----\\nabc\\n","ca":null}';
const ssh = (auth: string) => `{"type":"ssh","options":{"host":"bastion","port":2222,"user":"ops","auth":${auth}}}`;

export const CORE_TEXTS: Record<string, string> = {
  SQLite: '{"type":"SQLite","options":{"path":"/data/app.db","readonly":false,"initial":"PRAGMA foreign_keys=ON"}}',
  SQLCipher: '{"type":"SQLCipher","options":{"path":"/data/s.db","readonly":true,"key":"k\\"ey","initial":null}}',
  PostgreSQL: `{"type":"PostgreSQL","options":{"host":"db","port":5432,"user":"u","password":"p","database":"app","readonly":false,"initial":null,"tls":{"mode":"VerifyFull","config":${tls}},"proxy":${ssh('{"type":"password","options":{"password":"pw"}}')}}}`,
  CockroachDB:
    '{"type":"CockroachDB","options":{"host":null,"port":null,"user":"root","password":"","database":"defaultdb","readonly":true,"initial":null,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null}}',
  QuestDB:
    '{"type":"QuestDB","options":{"protocol":"pgwire","host":"q","port":8812,"user":"admin","password":"quest","readonly":false,"tls":{"mode":"Preferred","config":{"cert":null,"key":null,"ca":null}},"proxy":null}}',
  MySQL: `{"type":"MySQL","options":{"host":"m","port":3306,"user":"root","password":null,"database":null,"readonly":false,"initial":null,"tls":{"mode":"RequiredVerify","config":${tls}},"proxy":${ssh('{"type":"key","options":{"key":"PRIVATE","password":null}}')}}}`,
  MariaDB:
    '{"type":"MariaDB","options":{"host":null,"port":null,"user":"root","password":"x","database":"shop","readonly":false,"initial":null,"tls":{"mode":"Disabled","config":{"cert":null,"key":null,"ca":null}},"proxy":null}}',
  "Manticore Search": `{"type":"Manticore Search","options":{"host":"ms","port":9306,"readonly":false,"initial":null,"tls":{"mode":"Required","config":{"cert":null,"key":null,"ca":null}},"proxy":${ssh('{"type":"agent","options":{"agent_endpoint":null}}')}}}`,
  MSSQL:
    '{"type":"MSSQL","options":{"host":"sql","port":1433,"auth":{"type":"integrated"},"database":"master","readonly":false,"initial":null}}',
  ClickHouse:
    '{"type":"ClickHouse","options":{"protocol":"http","host":"ch","port":8123,"user":"default","password":"","database":"default","readonly":false,"proxy":null}}',
  Databend:
    '{"type":"Databend","options":{"protocol":"https","host":"","port":null,"user":"root","password":"p","database":"","readonly":true,"proxy":null}}',
  BigQuery:
    '{"type":"BigQuery","options":{"project_id":null,"dataset":"ds","auth":{"type":"jsonkey","options":{"content":"{\\"project_id\\":\\"p\\"}"}},"readonly":false}}',
  Trino:
    '{"type":"Trino","options":{"protocol":"https","host":"t","port":null,"user":"me","auth":{"type":"none"},"catalog":"hive","schema":"","allow_invalid_certs":false,"readonly":false,"proxy":null}}',
  Presto:
    '{"type":"Presto","options":{"protocol":"http","host":"p","port":8080,"user":"me","auth":{"type":"jwt","options":{"token":"t"}},"catalog":"","schema":"","allow_invalid_certs":true,"readonly":false,"proxy":null}}',
  Databricks:
    '{"type":"Databricks","options":{"protocol":"https","host":"dbc.example","port":null,"http_path":"/sql/1.0/warehouses/abc","auth":{"type":"token","options":{"token":"dapi"}},"catalog":null,"schema":"main","allow_invalid_certs":false,"readonly":false,"proxy":null}}',
  DuckDB: '{"type":"DuckDB","options":{"path":"/data/a.duckdb","readonly":false,"initial":null}}',
  Turso:
    '{"type":"Turso","options":{"database":{"type":"turso","options":{"path":"/data/t.db","encryption":{"cipher":"aegis256","key":"s3cr3t"}}},"readonly":false,"initial":null}}',
  Rqlite:
    '{"type":"Rqlite","options":{"https":false,"host":null,"port":4001,"user":"u","password":null,"allow_invalid_certs":false,"readonly":false,"proxy":null}}',
  Kestrune:
    '{"type":"Kestrune","options":{"host":null,"port":null,"path":"/srv/k.db","password":"pw","readonly":false,"initial":null,"proxy":null}}',
  "Cloudflare D1":
    '{"type":"Cloudflare D1","options":{"account_id":"acc","database_id":"db","api_token":"tok","api_origin":null,"readonly":false}}',
  "Workers Analytics Engine": '{"type":"Workers Analytics Engine","options":{"account_id":"acc","api_token":"tok","readonly":true}}',
  "R2 SQL": '{"type":"R2 SQL","options":{"account_id":"acc","bucket_name":"b","api_token":"tok","readonly":false}}',
  "Cloudflare Workers KV":
    '{"type":"Cloudflare Workers KV","options":{"account_id":"acc","api_token":"tok","default_namespace":"ns","readonly":false}}',
  Redis: `{"type":"Redis","options":{"host":"r","port":6379,"username":null,"password":"p","readonly":false,"tls":{"enabled":true,"insecure":false,"config":${tls}},"proxy":null}}`,
  S3: '{"type":"S3","options":{"access_key":"ak","secret_key":"sk","endpoint":"http://127.0.0.1:9000","region":"","default_bucket":"b","list_all_buckets":true,"readonly":false}}',
};
