import { bridge } from "../bridge/client";
import { startPage } from "../components/page";
import "../database/database.css";
import { BackupPage } from "./BackupPage";
import "./backup.css";

const record = bridge().windowConnection();

startPage(record ? <BackupPage record={record} /> : null, { shortcuts: true });
