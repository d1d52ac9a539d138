/*
 * Builds the menu bar model with and without translated texts and compares its labels as one flat
 * list, where a leading space marks an item below a top-level title.
 */
#include "shell/app/menu.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace qx::shell {
namespace {

std::string label(GMenuModel* model, int i) {
  gchar* text = nullptr;
  // The getter hands over a copy to free, and leaves the pointer null when the item has no label.
  g_menu_model_get_item_attribute(model, i, G_MENU_ATTRIBUTE_LABEL, "s", &text);
  std::string out = text ? text : "";
  g_free(text);
  return out;
}

// Top-level titles, then every item of every submenu in order (sections flattened).
std::vector<std::string> labels(GMenuModel* bar) {
  std::vector<std::string> out;
  for (int i = 0; i < g_menu_model_get_n_items(bar); ++i) {
    out.push_back(label(bar, i));
    GMenuModel* sub = g_menu_model_get_item_link(bar, i, G_MENU_LINK_SUBMENU);
    for (int s = 0; s < g_menu_model_get_n_items(sub); ++s) {
      // The walk relies on every top-level item having a submenu and every submenu entry being a
      // section. Each link returned is a new reference and is released here.
      GMenuModel* section = g_menu_model_get_item_link(sub, s, G_MENU_LINK_SECTION);
      for (int j = 0; j < g_menu_model_get_n_items(section); ++j) out.push_back(" " + label(section, j));
      g_object_unref(section);
    }
    g_object_unref(sub);
  }
  return out;
}

TEST(MenuBar, FollowsTheTextsThePagesSendAndFallsBackToEnglish) {
  GMenu* english = menu_bar_model({});
  EXPECT_EQ(labels(G_MENU_MODEL(english)),
            (std::vector<std::string>{"Quarnetix", " About", " Settings", " Quit", "Edit", " Undo", " Redo",
                                      " Cut", " Copy", " Paste", " Select All", "View", " Full Screen",
                                      "Window", " Minimize", " Maximize"}));
  g_object_unref(english);

  GMenu* german = menu_bar_model(
      {{"settings", "Einstellungen"}, {"edit", "Bearbeiten"}, {"copy", "Kopieren"}, {"quit", ""}});
  // Positions follow the flat English list above: 0 is the application title, 4 is Edit and 8 is
  // Copy.
  const auto got = labels(G_MENU_MODEL(german));
  EXPECT_EQ(got[2], " Einstellungen");
  EXPECT_EQ(got[3], " Quit");  // an empty text keeps the English one
  EXPECT_EQ(got[4], "Bearbeiten");
  EXPECT_EQ(got[8], " Kopieren");
  g_object_unref(german);
}

}  // namespace
}  // namespace qx::shell
