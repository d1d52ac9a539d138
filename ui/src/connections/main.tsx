import { startPage } from "../components/page";
import "./connections.css";
import { ConnectionsPage } from "./ConnectionsPage";

startPage(<ConnectionsPage />, { shortcuts: true });
