#!/usr/bin/env python3
"""The reference side of bench/databricks: the Thrift library's own client (accelerated binary protocol,
classes generated from the same IDL as the codec tests) making the calls our client makes, and keeping every
row as a tuple of values as a user of it would.
usage: reference_client.py <generated-classes-dir> <port>"""

import sys

sys.path.insert(0, sys.argv[1])
from thrift.protocol import TBinaryProtocol  # noqa: E402
from thrift.transport import THttpClient  # noqa: E402
from tcli_test import TCLIService  # noqa: E402
from tcli_test.ttypes import *  # noqa: E402,F403

transport = THttpClient.THttpClient(f"http://127.0.0.1:{sys.argv[2]}/sql/1.0/warehouses/w")
transport.setCustomHeaders({"Authorization": "Bearer dapi", "Content-Type": "application/x-thrift"})
client = TCLIService.Client(TBinaryProtocol.TBinaryProtocolAccelerated(transport))

opened = client.OpenSession(TOpenSessionReq(clientProtocol=0xA508, client_protocol_i64=0xA508,
                                            canUseMultipleCatalogs=True))
executed = client.ExecuteStatement(TExecuteStatementReq(opened.sessionHandle, "SELECT bench", runAsync=True,
                                                        getDirectResults=TSparkGetDirectResults(100000)))
handle = executed.operationHandle
rows = []
orientation = 4
while True:
    page = client.FetchResults(TFetchResultsReq(handle, orientation, 100000))
    orientation = 0
    columns = []
    for column in page.results.columns:
        values = next(v for v in (column.boolVal, column.byteVal, column.i16Val, column.i32Val, column.i64Val,
                                  column.doubleVal, column.stringVal, column.binaryVal) if v is not None)
        nulls = values.nulls or b""
        columns.append([None if i // 8 < len(nulls) and nulls[i // 8] >> (i % 8) & 1 else v
                        for i, v in enumerate(values.values)])
    rows.extend(zip(*columns))
    if not page.hasMoreRows:
        break
client.CloseOperation(TCloseOperationReq(handle))
client.CloseSession(TCloseSessionReq(opened.sessionHandle))
print(len(rows))
