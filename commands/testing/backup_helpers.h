#pragma once
// Running backups through the router in tests: argument texts, tool scripts, and the events of a run.

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "commands/testing/harness.h"

namespace qx::commands::testing {

inline std::string start_args(const nlohmann::json& config, const std::string& path) {
  return nlohmann::json{{"config", config}, {"path", path}}.dump();
}

inline nlohmann::json sqlite_config(const std::string& program, const std::string& database,
                                    const std::vector<std::string>& tables = {}) {
  return {{"type", "SQLite"},
          {"options", {{"sqlite3_path", program}, {"database_path", database}, {"tables", tables}}}};
}

inline std::string tool_script(const Harness& h, const std::string& body,
                               const std::string& name = "tool.sh") {
  const auto path = h.folder.path() / name;
  std::ofstream(path) << "#!/bin/sh\n" << body << "\n";
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
  return path.string();
}

// The window events of one backup, in order, once `done` holds for them (at most 60 s).
template <class Done>
std::vector<std::string> backup_events(Harness& h, const std::string& label, std::uint32_t id, Done done) {
  const std::string prefix = "emit_to " + label + " backup-task-" + std::to_string(id) + " ";
  std::vector<std::string> events;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (std::chrono::steady_clock::now() < deadline) {
    h.main.poll();
    events.clear();
    for (const auto& call : h.windows.calls())
      if (call.starts_with(prefix)) events.push_back(call.substr(prefix.size()));
    if (done(events)) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the forwarder drops its entry after the last
  return events;
}

inline bool has(const std::vector<std::string>& events, std::string_view part) {
  return std::any_of(events.begin(), events.end(), [&](const auto& e) { return e.find(part) != e.npos; });
}

// Ended: the tool's end is reported and, for a tool that writes output, the output's end too (the two come
// from separate activities, in either order). A failed write ends the run alone: the tool killed for it
// is no cancel to report.
inline std::vector<std::string> finished_events(Harness& h, const std::string& label, std::uint32_t id,
                                                bool writes_output = true) {
  return backup_events(h, label, id, [&](const std::vector<std::string>& events) {
    if (has(events, "ioerror")) return true;
    const bool ended =
        has(events, R"("exit")") || has(events, "exitwithkill") || has(events, "exitwithsignal");
    return ended && (!writes_output || has(events, "stdoutcompleted"));
  });
}

}  // namespace qx::commands::testing
