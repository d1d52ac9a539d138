import { bridge } from "../bridge/client";
import { startPage } from "../components/page";
import { BackupPage } from "./BackupPage";
import "./backup.css";

const record = bridge().windowConnection();

startPage(record ? <BackupPage record={record} /> : null, { shortcuts: true });
