import { bridge } from "../bridge/client";
import { startPage } from "../components/page";
import { DatabasePage } from "./DatabasePage";
import "../connections/connections.css";
import "./database.css";

const record = bridge().windowConnection();
if (record) startPage(<DatabasePage record={record} />, { shortcuts: false });
