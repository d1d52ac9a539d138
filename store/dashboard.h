/*
 * Declares the dashboard widget record and the operations that list, create, change and delete
 * widgets in the local store. Listing and creating work per connection through its cid; the later
 * changes need just the wid that creation returned.
 */
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "store/client.h"
#include "store/widget_config.h"

namespace qx::store {

// One widget as listed; the cid is left out because the caller supplied it.
struct WidgetItem {
  std::string wid;
  std::uint32_t width = 0, height = 0, x = 0, y = 0;
  WidgetConfig config;
};

// [{"wid":...,"width":...,"height":...,"x":...,"y":...,"config":{...}},...]
std::string write_widget_list(const std::vector<WidgetItem>& items);

// Nearest the origin first; an unreadable stored config lists as the default configuration.
asio::awaitable<std::vector<WidgetItem>> widget_list(Client client, std::string cid);
// Answers the new wid.
asio::awaitable<std::string> create_widget(Client client, std::string cid, std::uint32_t width,
                                           std::uint32_t height, std::uint32_t x, std::uint32_t y,
                                           WidgetConfig config);
// Leaves size and configuration unchanged.
asio::awaitable<void> update_widget_position(Client client, std::string wid, std::uint32_t x,
                                             std::uint32_t y);
asio::awaitable<void> update_widget_size(Client client, std::string wid, std::uint32_t width,
                                         std::uint32_t height);
// Replaces the whole configuration, so pass the complete one.
asio::awaitable<void> update_widget_config(Client client, std::string wid, WidgetConfig config);
// Deleting a wid that has no row changes nothing.
asio::awaitable<void> delete_widget(Client client, std::string wid);

}  // namespace qx::store
