import { bridge } from "../bridge/client";
import { startPage } from "../components/page";
import { DatabasePage } from "./DatabasePage";
import { KvPage } from "./kv/KvPage";
import { storeKindOf } from "./kv/store";
import "./database.css";

// One window page for every connection: key-value stores get their own browser.
const record = bridge().windowConnection();
if (record)
  startPage(storeKindOf(record.config.type) ? <KvPage record={record} /> : <DatabasePage record={record} />, { shortcuts: false });
