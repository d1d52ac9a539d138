// The TCLIService messages as the client writes and reads them, for the independent peer of the codec
// tests. Fields the client never reads (6 and 10 of the operation status, 0x502 of the row set, ...) are
// here so that the peer can send them.

namespace py tcli_test

struct THandleIdentifier { 1: binary guid, 2: binary secret }
struct TSessionHandle { 1: THandleIdentifier sessionId }
struct TOperationHandle {
  1: THandleIdentifier operationId, 2: i32 operationType, 3: bool hasResultSet, 4: optional double modifiedRowCount
}
struct TStatus {
  1: i32 statusCode, 2: optional list<string> infoMessages, 3: optional string sqlState, 4: optional i32 errorCode,
  5: optional string errorMessage, 6: optional string displayMessage
}
struct TNamespace { 1: optional string catalogName, 2: optional string schemaName }
struct TOpenSessionReq {
  1: i32 clientProtocol, 0x502: optional i64 client_protocol_i64, 2: optional string username,
  3: optional string password, 4: optional map<string, string> configuration,
  0x504: optional TNamespace initialNamespace, 0x505: optional bool canUseMultipleCatalogs
}
struct TOpenSessionResp {
  1: TStatus status, 2: i32 serverProtocolVersion, 3: optional TSessionHandle sessionHandle,
  4: optional map<string, string> configuration
}
struct TCloseSessionReq { 1: TSessionHandle sessionHandle }
struct TCloseSessionResp { 1: TStatus status }
struct TSparkGetDirectResults { 1: i64 maxRows, 2: optional i64 maxBytes }
struct TExecuteStatementReq {
  1: TSessionHandle sessionHandle, 2: string statement, 3: optional map<string, string> confOverlay,
  4: optional bool runAsync, 0x501: optional TSparkGetDirectResults getDirectResults, 5: optional i64 queryTimeout
}
struct TProgress { 1: list<string> headerNames, 2: list<list<string>> rows, 3: double progressedPercentage }
struct TGetOperationStatusResp {
  1: TStatus status, 2: optional i32 operationState, 3: optional string sqlState, 4: optional i32 errorCode,
  5: optional string errorMessage, 6: optional string taskStatus, 7: optional i64 operationStarted,
  8: optional i64 operationCompleted, 9: optional bool hasResultSet, 10: optional TProgress progressUpdateResponse,
  11: optional i64 numModifiedRows, 0x501: optional string displayMessage
}
struct TTypeQualifiers { 1: map<string, i32> qualifiers }
struct TPrimitiveTypeEntry { 1: optional i32 type, 2: optional TTypeQualifiers typeQualifiers }
struct TArrayTypeEntry { 1: i32 objectTypePtr }
struct TMapTypeEntry { 1: i32 keyTypePtr, 2: i32 valueTypePtr }
struct TStructTypeEntry { 1: map<string, i32> nameToTypePtr }
union TTypeEntry {
  1: TPrimitiveTypeEntry primitiveEntry, 2: TArrayTypeEntry arrayEntry, 3: TMapTypeEntry mapEntry,
  4: TStructTypeEntry structEntry
}
struct TTypeDesc { 1: list<TTypeEntry> types }
struct TColumnDesc { 1: string columnName, 2: TTypeDesc typeDesc, 3: i32 position, 4: optional string comment }
struct TTableSchema { 1: list<TColumnDesc> columns }
struct TGetResultSetMetadataResp {
  1: TStatus status, 2: optional TTableSchema schema, 3: optional i32 resultFormat, 0x502: optional bool lz4Compressed
}
struct TBoolValue { 1: optional bool value, 2: optional bool isNull }
struct TByteValue { 1: optional i8 value, 2: optional bool isNull }
struct TI16Value { 1: optional i16 value, 2: optional bool isNull }
struct TI32Value { 1: optional i32 value, 2: optional bool isNull }
struct TI64Value { 1: optional i64 value, 2: optional bool isNull }
struct TDoubleValue { 1: optional double value, 2: optional bool isNull }
struct TStringValue { 1: optional string value, 2: optional bool isNull }
union TColumnValue {
  1: TBoolValue boolVal, 2: TByteValue byteVal, 3: TI16Value i16Val, 4: TI32Value i32Val, 5: TI64Value i64Val,
  6: TDoubleValue doubleVal, 7: TStringValue stringVal
}
struct TRow { 1: list<TColumnValue> colVals }
struct TBoolColumn { 1: list<bool> values, 2: binary nulls }
struct TByteColumn { 1: list<i8> values, 2: binary nulls }
struct TI16Column { 1: list<i16> values, 2: binary nulls }
struct TI32Column { 1: list<i32> values, 2: binary nulls }
struct TI64Column { 1: list<i64> values, 2: binary nulls }
struct TDoubleColumn { 1: list<double> values, 2: binary nulls }
struct TStringColumn { 1: list<string> values, 2: binary nulls }
struct TBinaryColumn { 1: list<binary> values, 2: binary nulls }
union TColumn {
  1: TBoolColumn boolVal, 2: TByteColumn byteVal, 3: TI16Column i16Val, 4: TI32Column i32Val, 5: TI64Column i64Val,
  6: TDoubleColumn doubleVal, 7: TStringColumn stringVal, 8: TBinaryColumn binaryVal
}
struct TSparkArrowBatch { 1: binary batch, 2: i64 rowCount }
struct TSparkArrowResultLink { 1: string fileLink, 2: i64 expiryTime }
struct TRowSet {
  1: i64 startRowOffset, 2: list<TRow> rows, 3: optional list<TColumn> columns,
  0x501: optional list<TSparkArrowBatch> arrowBatches, 0x502: optional list<TSparkArrowResultLink> resultLinks
}
struct TFetchResultsReq {
  1: TOperationHandle operationHandle, 2: i32 orientation, 3: i64 maxRows, 4: optional i16 fetchType,
  0x503: optional bool includeResultSetMetadata
}
struct TFetchResultsResp {
  1: TStatus status, 2: optional bool hasMoreRows, 3: optional TRowSet results,
  0x501: optional TGetResultSetMetadataResp resultSetMetadata
}
struct TCloseOperationResp { 1: TStatus status }
struct TSparkDirectResults {
  1: optional TGetOperationStatusResp operationStatus, 2: optional TGetResultSetMetadataResp resultSetMetadata,
  3: optional TFetchResultsResp resultSet, 4: optional TCloseOperationResp closeOperation
}
struct TExecuteStatementResp {
  1: TStatus status, 2: optional TOperationHandle operationHandle, 0x501: optional TSparkDirectResults directResults
}
struct TGetOperationStatusReq { 1: TOperationHandle operationHandle }
struct TGetResultSetMetadataReq { 1: TOperationHandle operationHandle }
struct TCloseOperationReq { 1: TOperationHandle operationHandle }

service TCLIService {
  TOpenSessionResp OpenSession(1: TOpenSessionReq req)
  TCloseSessionResp CloseSession(1: TCloseSessionReq req)
  TExecuteStatementResp ExecuteStatement(1: TExecuteStatementReq req)
  TGetOperationStatusResp GetOperationStatus(1: TGetOperationStatusReq req)
  TGetResultSetMetadataResp GetResultSetMetadata(1: TGetResultSetMetadataReq req)
  TFetchResultsResp FetchResults(1: TFetchResultsReq req)
  TCloseOperationResp CloseOperation(1: TCloseOperationReq req)
}
