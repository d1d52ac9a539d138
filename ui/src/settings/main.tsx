import { startPage } from "../components/page";
import "./settings.css";
import { SettingsPage } from "./SettingsPage";

startPage(<SettingsPage />, { shortcuts: true });
