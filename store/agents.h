/*
 * Offers the agent rows through coroutines that list, create, change and delete them, plus a JSON
 * writer for the list. Parameters are taken by value so that they stay alive while a coroutine is
 * suspended.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/client.h"

namespace qx::store {

struct AgentItem {
  std::int64_t id = 0;
  std::string name;
  std::string instructions;
};

// [{"id":...,"name":...,"instructions":...},...]
std::string write_agent_list(const std::vector<AgentItem>& items);

asio::awaitable<std::vector<AgentItem>> agent_list(Client client);
asio::awaitable<std::int64_t> create_agent(Client client, std::string name, std::string instructions);
asio::awaitable<void> update_agent(Client client, std::int64_t id, std::string name,
                                   std::string instructions);
asio::awaitable<void> delete_agent(Client client, std::int64_t id);

}  // namespace qx::store
